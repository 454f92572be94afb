/* The playback engine: opens tracks through libvelk-audio's decoders, fills
 * the sound output's buffers from the sound output's own thread, keeps the
 * position and moves on through the current playlist at the end of a track
 * (in the same sound buffer, without a gap, when the next track has the same
 * rate and channel count).
 * Called from the sound output thread (callback), the main thread (screens)
 * and the library update's starter (play_end); everything under play_lock.
 *
 * play_lock is initialised statically and never destroyed: the sound output
 * starts calling back before play_init and is closed only after play_exit,
 * so the callback may lock it at any time of the run. */
#include "player/playback/play.h"

#include <stdio.h>

#include <new>

#include "platform/clock.h"
#include "platform/sound.h"
#include "player/lists/list_cur_playlist.h"
#include "player/shell/program.h"

pthread_mutex_t play_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;  /* all threads */
const decoder *play_decoder;          /* all threads, under play_lock */
decoder_handle *play_handle;          /* all threads, under play_lock */
int32_t play_pos;                     /* written by the sound thread, read by main */
uint8_t play_paused = 1;              /* written by main without the lock */
char play_fpath[512];                 /* all threads, under play_lock */
uint32_t play_handle_id = 0xFFFFFFFF; /* all threads, under play_lock */
/* play_pos and play_handle_id are written under play_lock with atomic
 * stores, so that the screen may look at them without the lock to see
 * whether anything changed before it takes the lock to draw. */

/* Set on the sound output's thread while it starts the track that follows
 * one that ended: the audio still queued is the end of that track and must
 * play out, so play_begin leaves the sound output alone. */
static thread_local uint8_t play_track_ended;

/* Set when play_begin dropped the queued audio and opened a track that has
 * not been decoded from yet (under play_lock). A sound output call already
 * under way at that reset belongs to the dropped audio: the output throws
 * away what it brings. The first fill from the new track therefore resets
 * the output again from its own thread, which keeps what it then writes,
 * so that the track's first buffer is not lost with the dropped audio. */
static uint8_t play_fresh;

int play_init(void)
{
    /* The lock is already a usable recursive mutex (the callback may hold
     * it); initialising it again here would race with the sound thread. */
    return 0;
}

int play_exit(void)
{
    return play_end();
}

static void close_handle(void)
{
    if (play_handle != nullptr) {
        play_decoder->close(play_handle);
        __atomic_store_n(&play_handle_id, play_handle_id + 1, __ATOMIC_RELEASE);
        play_decoder = nullptr;
        play_handle = nullptr;
    }
}

int play_begin(const char *path)
{
    pthread_mutex_lock(&play_lock);
    close_handle();
    __atomic_store_n(&play_pos, 0, __ATOMIC_RELAXED);
    play_paused = 1;
    pthread_mutex_unlock(&play_lock);

    uint8_t reset = !play_track_ended;
    if (reset)
        sound_reset();

    PlayLock guard;
    play_decoder = audio_get_decoder(path);
    if (play_decoder == nullptr)
        return -1;
    play_handle = play_decoder->open(path);
    if (play_handle == nullptr)
        return -1;
    __atomic_store_n(&play_handle_id, play_handle_id + 1, __ATOMIC_RELEASE);
    if (path != play_fpath)
        snprintf(play_fpath, sizeof play_fpath, "%s", path);
    play_fresh = reset;
    play_paused = 0;
    return 0;
}

int play_end(void)
{
    pthread_mutex_lock(&play_lock);
    close_handle();
    play_paused = 1;
    __atomic_store_n(&play_pos, 0, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&play_lock);
    return 0;
}

/* What one fill of a buffer came to. */
struct PlayFill {
    unsigned int bytes;   /* bytes written at the start of the buffer */
    int32_t rate;         /* format of the track that wrote them */
    int32_t channels;
};

/* Decodes into buffer under play_lock and keeps play_pos: 0 filled, 1 end
 * of stream (fill->bytes valid bytes), -1 error or stopped, 2 paused. */
static int fill_buffer(void *buffer, unsigned int size, PlayFill *fill)
{
    PlayLock guard;
    fill->bytes = 0;
    if (play_handle == nullptr)
        return -1;
    fill->rate = play_handle->rate;
    fill->channels = play_handle->channels;
    int queued = play_paused ? 0 : sound_get_buffer_remaining();
    int64_t pos = 0;
    if (play_handle->rate > 0)
        pos = play_decoder->tell(play_handle) * 1000 / play_handle->rate;
    pos -= queued;
    __atomic_store_n(&play_pos, pos < 0 ? 0 : (int32_t)pos, __ATOMIC_RELAXED);
    if (play_paused)
        return 2;
    if (size == 0)
        return -1;
    if (play_fresh) {
        play_fresh = 0;
        sound_reset();
    }
    unsigned int filled = 0;
    int r;
    do {
        r = play_decoder->read(play_handle, (char *)buffer + filled, size - filled);
        if (r > 0)
            filled += (unsigned int)r;
    } while (r > 0 && filled < size);
    fill->bytes = filled;
    if (filled >= size)
        return 0;
    if (r == -1)
        return -1;
    if (r == 0)
        return 1;
    return 0;
}

/* play_next with what the fill came to. */
static int next_part(void *buffer, unsigned int size, PlayFill *fill)
{
    int r = fill_buffer(buffer, size, fill);
    if (r == 2) {
        /* Paused: the lock is free while the thread sleeps. */
        clock_msleep(1);
        return 0;
    }
    return r;
}

int play_next(void *buffer, unsigned int size)
{
    PlayFill fill;
    return next_part(buffer, size, &fill);
}

/* Ends the track and starts the next entry without dropping its last audio. */
static int next_track(void)
{
    play_end();
    play_track_ended = 1;
    int r = list_cur_playlist_go(+1);
    play_track_ended = 0;
    return r;
}

/* Whether the track now playing goes on in the same sound format as the one
 * that wrote fill, so that its audio may follow in the same buffer. */
static bool play_joins(const PlayFill *fill)
{
    PlayLock guard;
    if (play_handle == nullptr || play_paused || fill->channels <= 0)
        return false;
    if (play_handle->rate != fill->rate || play_handle->channels != fill->channels)
        return false;
    /* Whole sample frames only, so that the channels stay in step. */
    return fill->bytes % (2u * (unsigned int)fill->channels) == 0;
}

static int fill_or_move_on(void *buffer, unsigned int size)
{
    pthread_mutex_lock(&play_lock);
    decoder_handle *handle = play_handle;
    pthread_mutex_unlock(&play_lock);
    if (handle == nullptr) {
        clock_msleep(1);
        return 0;
    }
    /* A track that ends by itself is followed by the next entry in the same
     * buffer when both play in the same format: the sound output gets one
     * unbroken stream. Everything else about the change is as at any track
     * change: play_end, then list_cur_playlist_go opens the next entry (here
     * on the sound output's thread, as the end of a track always did; an
     * open reads no more than a file's first blocks, well within the audio
     * the sound output keeps queued). */
    for (unsigned int joins = 0;; joins++) {
        PlayFill fill;
        int r = next_part(buffer, size, &fill);
        if (r == 0)
            return 0;
        if (r == 1) {
            int moved = next_track();
            if (moved != 0 || joins + 1 >= PLAY_JOINS_MAX || !play_joins(&fill))
                return moved;
            buffer = (char *)buffer + fill.bytes;
            size -= fill.bytes;
            continue;
        }
        if (r == -1) {
            if (play_pos < 3000) {
                play_end();
                return 0;
            }
            return next_track();
        }
        play_end();
        return 0;
    }
}

int play_sound_callback(void *user, void *buffer, unsigned int size)
{
    (void)user;
    /* Nothing may leave the sound output's thread by an exception: memory
     * that runs out while a track is decoded or the next one is started
     * stops playback with a message instead of ending the program. */
    try {
        return fill_or_move_on(buffer, size);
    } catch (const std::bad_alloc &) {
        play_track_ended = 0;
        play_end();
        program_out_of_memory("playback");
        return 0;
    }
}
