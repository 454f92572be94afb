/* A track that exists only in the test, installed in the playback engine as
 * its open track: a decoder handle of a chosen rate, length and tag, behind
 * a decoder whose reads give what the test says (sound of silence, the end,
 * an error, or running out of memory), whose position is a frame the test
 * sets, and which records its seeks and closes. Taken out again when the
 * record goes, if the engine still has it. One record serves one test at a
 * time; tests that do not decode may leave the reads alone. */
#ifndef ORVO_TEST_FAKE_TRACK_H
#define ORVO_TEST_FAKE_TRACK_H

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "libs/audio/audio.h"
#include "player/playback/play.h"

namespace orvo_test {

struct FakeTrack {
    enum Read { END, ERROR, OUT_OF_MEMORY };

    decoder_handle handle = {};
    Read read = END;             /* what every read does */
    int64_t frame = 0;           /* what tell answers; seek moves it */
    std::vector<int64_t> seeks;  /* every frame seek was asked for */
    int closes = 0;

    FakeTrack() = default;
    FakeTrack(const FakeTrack &) = delete;
    FakeTrack &operator=(const FakeTrack &) = delete;
    ~FakeTrack() { remove(); }

    /* Installs the track as the engine's open one, with path, at pos ms,
     * paused or playing; a new handle id, as for every track the engine
     * opens. The handle starts anew: rate and length (frames) as given. */
    void open(const std::string &path, int32_t pos, uint8_t paused, int32_t rate = 44100,
              int64_t length = 44100LL * 100, decoder_tag *tag = nullptr)
    {
        handle = decoder_handle{};
        handle.state = this;
        handle.rate = rate;
        handle.length = length;
        handle.channels = 2;
        handle.tag = tag;
        handle.fd = -1;
        pthread_mutex_lock(&play_lock);
        snprintf(play_fpath, sizeof play_fpath, "%s", path.c_str());
        play_decoder = &ops;
        play_handle = &handle;
        __atomic_store_n(&play_handle_id, play_handle_id + 1, __ATOMIC_RELEASE);
        play_pos = pos;
        play_paused = paused;
        pthread_mutex_unlock(&play_lock);
    }

    /* Takes the track out of the engine, stopped, unless the engine let it
     * go already. */
    void remove()
    {
        pthread_mutex_lock(&play_lock);
        if (play_handle == &handle) {
            play_handle = nullptr;
            play_decoder = nullptr;
            play_pos = 0;
            play_paused = 1;
            __atomic_store_n(&play_handle_id, play_handle_id + 1, __ATOMIC_RELEASE);
        }
        pthread_mutex_unlock(&play_lock);
    }

    static FakeTrack *of(decoder_handle *h) { return static_cast<FakeTrack *>(h->state); }
    static int op_close(decoder_handle *h)
    {
        of(h)->closes++;
        return 0;
    }
    static int op_read(decoder_handle *h, void *, unsigned int)
    {
        switch (of(h)->read) {
        case ERROR:
            return -1;
        case OUT_OF_MEMORY:
            throw std::bad_alloc();
        case END:
            break;
        }
        return 0;
    }
    static int op_seek(decoder_handle *h, int64_t frame)
    {
        of(h)->seeks.push_back(frame);
        of(h)->frame = frame;
        return 0;
    }
    static int64_t op_tell(decoder_handle *h) { return of(h)->frame; }

    static inline const decoder ops = {nullptr, 0,       nullptr, nullptr, nullptr,
                                       op_close, op_read, op_seek, op_tell};
};

}  // namespace orvo_test

#endif
