/* The playback engine: track ids, opening failures, restart, pause, the
 * 3000 ms rule of a decoding error (through a fake decoder installed in
 * play_decoder / play_handle), and a track started while the sound output
 * is inside its callback. */
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/sound.h"
#include "player/playback/play_test.h"
#include "tests/common/decode.h"
#include "tests/common/fake_track.h"
#include "tests/common/test_util.h"
#include "tests/playback/playback_test_util.h"

using orvo_test::playback_fixture;
using orvo_test::wait_for;
using playback_test::PlaybackTest;

namespace {

class Engine : public PlaybackTest {};

TEST_F(Engine, HandleIdChangesTwiceOnASwitchAndOnceOnAStop)
{
    ASSERT_EQ(play_begin(playback_fixture("tone-1k.mp3").c_str()), 0);
    uint32_t id = play_handle_id;
    EXPECT_EQ(play_paused, 0);
    ASSERT_EQ(play_begin(playback_fixture("low.mp3").c_str()), 0);
    EXPECT_EQ(play_handle_id, id + 2);
    EXPECT_STREQ(play_fpath, playback_fixture("low.mp3").c_str());
    play_end();
    EXPECT_EQ(play_handle_id, id + 3);
    EXPECT_EQ(play_handle, nullptr);
    EXPECT_EQ(play_paused, 1);
    /* The path stays for "play" and for the playlist. */
    EXPECT_STREQ(play_fpath, playback_fixture("low.mp3").c_str());
}

TEST_F(Engine, FailedOpenKeepsThePathAndStops)
{
    ASSERT_EQ(play_begin(playback_fixture("tone-1k.mp3").c_str()), 0);
    const std::string missing = dir / "missing.mp3";
    const char *cases[] = {"song.xyz", "noext", missing.c_str()};
    for (const char *path : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(play_begin(path), -1);
        EXPECT_STREQ(play_fpath, playback_fixture("tone-1k.mp3").c_str());
        EXPECT_EQ(play_handle, nullptr);
        EXPECT_EQ(play_paused, 1);
    }
}

TEST_F(Engine, BeginWithItsOwnPathRestarts)
{
    ASSERT_EQ(play_begin(playback_fixture("tone-1k.mp3").c_str()), 0);
    std::vector<char> buf(4096);
    ASSERT_EQ(play_next(buf.data(), (unsigned int)buf.size()), 0);
    EXPECT_GT(play_decoder->tell(play_handle), 0);
    uint32_t id = play_handle_id;
    ASSERT_EQ(play_begin(play_fpath), 0);
    EXPECT_EQ(play_handle_id, id + 2);
    EXPECT_EQ(play_decoder->tell(play_handle), 0);
    EXPECT_STREQ(play_fpath, playback_fixture("tone-1k.mp3").c_str());
}

TEST_F(Engine, PausedCallbackLeavesTheBufferAndKeepsThePosition)
{
    ASSERT_EQ(play_begin(playback_fixture("tone-1k.mp3").c_str()), 0);
    ASSERT_EQ(play_decoder->seek(play_handle, 22050), 0);
    play_paused = 1;
    std::vector<unsigned char> buf(4096, 0xAA);
    EXPECT_EQ(play_sound_callback(nullptr, buf.data(), (unsigned int)buf.size()), 0);
    for (unsigned char b : buf)
        ASSERT_EQ(b, 0xAA);
    EXPECT_EQ(play_pos, 500);
    EXPECT_NE(play_handle, nullptr);
    /* Playing again decodes into the buffer. */
    play_paused = 0;
    EXPECT_EQ(play_sound_callback(nullptr, buf.data(), (unsigned int)buf.size()), 0);
    bool written = false;
    for (unsigned char b : buf)
        written = written || b != 0xAA;
    EXPECT_TRUE(written);
}

TEST_F(Engine, StoppedCallbackWritesNothing)
{
    std::vector<unsigned char> buf(256, 0x55);
    EXPECT_EQ(play_sound_callback(nullptr, buf.data(), (unsigned int)buf.size()), 0);
    EXPECT_EQ(std::vector<unsigned char>(256, 0x55), buf);
    EXPECT_EQ(play_next(buf.data(), (unsigned int)buf.size()), -1);
}

/* The engine's callback behind a gate: the call the test asks for waits at
 * its start, before it looks at the engine, until the test lets it go. */
struct Gate {
    std::atomic<int> calls{0};
    std::atomic<bool> hold{false};
    std::atomic<bool> held{false};
    std::atomic<bool> go{false};
};

int gated_callback(void *user, void *buffer, unsigned int size)
{
    Gate *g = (Gate *)user;
    if (g->hold.exchange(false)) {
        g->held = true;
        while (!g->go)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        g->go = false;
    }
    int r = play_sound_callback(nullptr, buffer, size);
    g->calls++;
    return r;
}

TEST_F(Engine, TrackStartedDuringACallbackKeepsItsFirstBuffer)
{
    /* The sound output is inside a call, stopped, when the track starts: the
     * reset of the start drops what that call brings, and the track's first
     * buffer, decoded by that very call, must not go with it. */
    const std::string track = playback_fixture("part1.flac");
    const std::string wav = dir / "out.wav";
    std::vector<int16_t> want = orvo_test::decode_file(track);
    ASSERT_GT(want.size(), 2u * 4096u);
    setenv("VELK_AUDIO", ("wav:" + wav).c_str(), 1);
    Gate g;
    ASSERT_EQ(sound_open(gated_callback, &g), 0);
    g.hold = true;
    bool held = wait_for([&] { return g.held.load(); });
    int begun = held ? play_begin(track.c_str()) : -1;
    g.go = true;
    /* The output runs at most 100 ms ahead of what it wrote: after 20 more
     * calls, well over 4096 frames of the track are in the file. */
    int calls = g.calls;
    bool ran = wait_for([&] { return g.calls >= calls + 20; });
    EXPECT_EQ(sound_close(), 0);
    unsetenv("VELK_AUDIO");
    ASSERT_TRUE(held);
    ASSERT_EQ(begun, 0);
    ASSERT_TRUE(ran);

    std::vector<int16_t> out = orvo_test::wav_samples(wav);
    auto first = want.begin(), last = want.begin() + 2 * 4096;
    EXPECT_NE(std::search(out.begin(), out.end(), first, last), out.end())
        << "the first 4096 frames of the track are not in the output in one piece";
}

TEST_F(Engine, DecodingErrorStopsBeforeThreeSecondsAndMovesOnAfter)
{
    const std::string broken = dir / "broken.mp3";
    const std::string next = playback_fixture("tone-1k.mp3");
    ASSERT_EQ(list_cur_playlist_add(broken.c_str(), "b", "x"), 0);
    ASSERT_EQ(list_cur_playlist_add(next.c_str(), "t", "x"), 0);
    struct Case {
        int64_t frame;
        bool moves_on;
    };
    const Case cases[] = {{44100 * 29 / 10, false}, {44100 * 3, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        play_end();
        /* A track whose every read fails, at the case's frame. */
        orvo_test::FakeTrack fake;
        fake.read = orvo_test::FakeTrack::ERROR;
        fake.frame = c.frame;
        fake.open(broken, 0, 0, 44100, 44100 * 10);

        std::vector<char> buf(4096);
        play_sound_callback(nullptr, buf.data(), (unsigned int)buf.size());
        EXPECT_EQ(fake.closes, 1);
        if (c.moves_on) {
            /* Nothing was opened ahead of the fake track: the engine's
             * ahead thread opens the next entry and starts it. */
            ASSERT_TRUE(wait_for([] {
                Lock guard(&play_lock);
                return play_handle != nullptr;
            }));
            Lock guard(&play_lock);
            EXPECT_STREQ(play_fpath, next.c_str());
        } else {
            /* Stopped for good: nothing starts later either. */
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            Lock guard(&play_lock);
            EXPECT_EQ(play_handle, nullptr);
            EXPECT_STREQ(play_fpath, broken.c_str());
        }
    }
}

TEST_F(Engine, EndOfTrackStartsTheNextEntryOrStops)
{
    const std::string a = playback_fixture("first.mp3"), b = playback_fixture("second.mp3");
    ASSERT_EQ(play_begin(a.c_str()), 0);
    std::vector<char> buf(4096);
    /* Not queued: the track ends and nothing follows. */
    int guard = 0;
    while (play_handle != nullptr && guard++ < 100000)
        play_sound_callback(nullptr, buf.data(), (unsigned int)buf.size());
    EXPECT_EQ(play_handle, nullptr);
    EXPECT_STREQ(play_fpath, a.c_str());

    ASSERT_EQ(list_cur_playlist_add(a.c_str(), "a", "x"), 0);
    ASSERT_EQ(list_cur_playlist_add(b.c_str(), "b", "x"), 0);
    list_cur_playlist_changed();
    ASSERT_EQ(play_begin(a.c_str()), 0);
    ASSERT_TRUE(wait_for([] { return play_test_ahead_ready() != 0; }));
    guard = 0;
    while (strcmp(play_fpath, a.c_str()) == 0 && guard++ < 100000)
        play_sound_callback(nullptr, buf.data(), (unsigned int)buf.size());
    EXPECT_STREQ(play_fpath, b.c_str());
    EXPECT_NE(play_handle, nullptr);
}

}  // namespace
