/* The playback engine: opens tracks through libvelk-audio's decoders, fills
 * the sound output's buffers from the sound output's own thread, keeps the
 * position and moves on through the current playlist at the end of a track
 * (in the same sound buffer, without a gap, when the next track has the same
 * rate and channel count).
 *
 * Nothing that may take time runs under play_lock or on the sound output's
 * thread. A track the user starts is opened, and sought to where it is to
 * start, before it is put in place under the lock. A seek runs with the
 * handle lent to the main thread. The entry that follows the playing track
 * is chosen and opened by the engine's ahead thread a little into the track
 * (and again after a change of the playlist), so that at the end of the
 * track the callback only swaps it in, within the one hold of the lock in
 * which it fills the buffer. When nothing was opened in time, the track
 * stops and the ahead thread starts the next entry once it is open.
 * play_lock is thus held at most for the decoding of one sound buffer, with
 * at the end of a track the swap and the close of the ended handle; every
 * other hold is a few assignments.
 *
 * Threads: the sound output (callback), the main thread (screens), the ahead
 * thread, and the library update's starter (play_end); the map of all
 * threads and the lock order: docs/threads.md.
 *
 * play_lock is made when the program is loaded and never destroyed: the
 * sound output starts calling back before play_init and is closed only
 * after play_exit, so the callback may lock it at any time of the run. */
#include "player/playback/play.h"
#include "player/playback/play_test.h"

#include <stdio.h>

#include <new>
#include <string>

#include "platform/clock.h"
#include "platform/input.h"
#include "platform/sound.h"
#include "player/lists/list_cur_playlist.h"
#include "player/shell/config.h"
#include "player/shell/program.h"

pthread_mutex_t play_lock;            /* all threads; made at load time */
const decoder *play_decoder;          /* all threads, under play_lock */
decoder_handle *play_handle;          /* all threads, under play_lock */
int32_t play_pos;                     /* all threads, written under play_lock */
uint8_t play_paused = 1;              /* all threads, written under play_lock */
char play_fpath[512];                 /* all threads, under play_lock */
uint32_t play_handle_id = 0xFFFFFFFF; /* all threads, under play_lock */
/* play_pos, play_paused and play_handle_id are written under play_lock with
 * atomic stores, so that the screen may look at them without the lock to
 * see whether anything changed before it takes the lock to draw. play_pos
 * is written by the sound thread at each buffer, and set to 0 by whichever
 * thread puts a track in place or stops it: the main thread (play_begin,
 * play_end), the sound thread (the end of a track) and the ahead thread
 * (the next entry started after a stop). */

#ifdef ORVO_PLAY_TEST_SEAM
void (*play_test_point)(int point);   /* tests only; see play_test.h */
#endif

void play_lock_make_recursive(pthread_mutex_t *m)
{
    /* Cannot fail on Linux for a mutex of the default process-private
     * kind: it allocates nothing. */
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
}

/* Only glibc has a static initialiser for a recursive mutex (musl, the
 * console's C library, has none), so play_lock becomes recursive at load
 * time, before main and before anything can take it. */
__attribute__((constructor)) static void play_lock_create(void)
{
    play_lock_make_recursive(&play_lock);
}

/* Set when play_begin dropped the queued audio and opened a track that has
 * not been decoded from yet (under play_lock). A sound output call already
 * under way at that reset belongs to the dropped audio: the output throws
 * away what it brings. The first fill from the new track therefore resets
 * the output again from its own thread, which keeps what it then writes,
 * so that the track's first buffer is not lost with the dropped audio. Only
 * ever at the start of a buffer: a track joined behind another in the same
 * buffer never carries it. */
static uint8_t play_fresh;

/* The main thread seeks the open handle without play_lock (play_seek): the
 * callback leaves the handle alone meanwhile. Under play_lock. */
static uint8_t play_seeking;

/* {==== the entry opened ahead (under play_lock) */

/* The entry after a track is opened once the track has played this long:
 * by then its cover and lyrics have been read, so that their memory and
 * that of the next open (an MP3's tag of up to 4 MiB) do not add up, and a
 * track skipped at once costs no open... */
#define PLAY_AHEAD_AFTER_MS 2000
/* ...or once this little of it is left, at once for a shorter track. */
#define PLAY_AHEAD_BEFORE_MS 3000

enum {
    AHEAD_IDLE,     /* nothing asked */
    AHEAD_LATER,    /* the playing track is to reach the time for opening the next */
    AHEAD_WANTED,   /* the ahead thread is to open the entry after the playing track */
    AHEAD_READY,    /* it did: play_ahead_handle (none: no entry follows, or it would not open) */
    AHEAD_START     /* the track ended without one: the thread is to open and start the next */
};

static int play_ahead_state;
static unsigned int play_ahead_gen;        /* +1 whenever what was asked is asked no more */
static uint32_t play_ahead_for;            /* play_handle_id of the track it follows */
static const decoder *play_ahead_decoder;
static decoder_handle *play_ahead_handle;
static char play_ahead_path[sizeof play_fpath];

/* The ahead thread sleeps on play_ahead_cond. play_ahead_wake_lock is taken
 * inside play_lock, never around it. */
static pthread_mutex_t play_ahead_wake_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t play_ahead_cond = PTHREAD_COND_INITIALIZER;
static bool play_ahead_poked;              /* under play_ahead_wake_lock */
static bool play_ahead_quit;               /* under play_ahead_wake_lock */
static bool play_ahead_running;            /* under play_ahead_wake_lock */
static pthread_t play_ahead_thread;

/* }==== */

#ifdef ORVO_PLAY_TEST_SEAM
static void point(int which)
{
    void (*hook)(int) = __atomic_load_n(&play_test_point, __ATOMIC_ACQUIRE);
    if (hook)
        hook(which);
}
#else
/* The program's build has no test points. */
static inline void point(int which)
{
    (void)which;
}
#endif

static void set_paused(uint8_t paused)
{
    __atomic_store_n(&play_paused, paused, __ATOMIC_RELEASE);
}

static void set_pos(int32_t pos)
{
    __atomic_store_n(&play_pos, pos, __ATOMIC_RELAXED);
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

#ifdef ORVO_PLAY_TEST_SEAM
static int ahead_start_locked(void);
#endif

static void ahead_poke(void)
{
    pthread_mutex_lock(&play_ahead_wake_lock);
    play_ahead_poked = true;
#ifdef ORVO_PLAY_TEST_SEAM
    /* play_init starts the thread; a test that plays without it gets it at
     * the first need, once. The program's build starts it in play_init
     * alone, so that nothing starts it again after play_exit. */
    if (!play_ahead_running)
        ahead_start_locked();
#endif
    pthread_cond_signal(&play_ahead_cond);
    pthread_mutex_unlock(&play_ahead_wake_lock);
}

/* Forgets what was asked of the ahead thread and what it opened. */
static void ahead_drop(void)
{
    if (play_ahead_handle != nullptr)
        play_ahead_decoder->close(play_ahead_handle);
    play_ahead_handle = nullptr;
    play_ahead_decoder = nullptr;
    play_ahead_path[0] = '\0';
    play_ahead_state = AHEAD_IDLE;
    play_ahead_gen++;
}

static void ahead_ask(int state)
{
    ahead_drop();
    play_ahead_state = state;
    ahead_poke();
}

/* Whether the playing track, decoded to ms, is far enough for the entry
 * after it to be opened. */
static bool ahead_due(int64_t ms)
{
    const decoder_handle *h = play_handle;
    if (ms >= PLAY_AHEAD_AFTER_MS || h->length < 0 || h->rate <= 0)
        return true;
    return h->length * 1000 / h->rate - ms <= PLAY_AHEAD_BEFORE_MS;
}

/* Makes h, just opened on path, the playing track (no track is open). */
static void install(const decoder *d, decoder_handle *h, const char *path, uint8_t fresh)
{
    play_decoder = d;
    play_handle = h;
    __atomic_store_n(&play_handle_id, play_handle_id + 1, __ATOMIC_RELEASE);
    if (path != play_fpath)
        snprintf(play_fpath, sizeof play_fpath, "%s", path);
    play_fresh = fresh;
    set_pos(0);
    set_paused(0);
    ahead_drop();
    if (ahead_due(0))
        ahead_ask(AHEAD_WANTED);
    else
        play_ahead_state = AHEAD_LATER;
    program_wake();
}

/* The playing track stops: closed, paused, at 0. */
static void stop_track(void)
{
    close_handle();
    ahead_drop();
    set_paused(1);
    set_pos(0);
}

/* {==== the ahead thread */

/* Keeps h, opened on path for what was asked in generation gen, or starts
 * it; false when it was asked for no more (whoever changed that asked
 * again) or cannot be started: the caller closes it. */
static bool ahead_keep(const decoder *d, decoder_handle *h, const char *path, unsigned int gen,
                       int state, uint32_t after)
{
    Lock guard(&play_lock);
    if (play_ahead_gen != gen || play_ahead_state != state)
        return false;
    if (state == AHEAD_START) {
        play_ahead_state = AHEAD_IDLE;
        if (h == nullptr)
            play_decoder = d;   /* the next entry does not open: playback stays stopped */
        if (h == nullptr || play_handle != nullptr)
            return false;
        /* The end of the last track is still queued: no reset. */
        install(d, h, path, 0);
        return true;
    }
    play_ahead_state = AHEAD_READY;
    play_ahead_for = after;
    play_ahead_decoder = d;
    play_ahead_handle = h;
    snprintf(play_ahead_path, sizeof play_ahead_path, "%s", path);
    return true;
}

/* Chooses the entry after the playing track (or after the one that ended,
 * to start it), opens it without the lock, and keeps it or starts it unless
 * it was asked for no more meanwhile. */
static void ahead_work(void)
{
    std::string path;
    unsigned int gen;
    int state;
    uint32_t after;
    {
        Lock guard(&play_lock);
        state = play_ahead_state;
        if (state != AHEAD_WANTED && state != AHEAD_START)
            return;
        gen = play_ahead_gen;
        after = play_handle_id;
        char next[sizeof play_fpath];
        if (list_cur_playlist_choose(+1, next, sizeof next) != 0) {
            /* Nothing follows: the track will stop at its end. */
            play_ahead_state = state == AHEAD_WANTED ? AHEAD_READY : AHEAD_IDLE;
            play_ahead_for = after;
            return;
        }
        path = next;
    }
    const decoder *d = audio_get_decoder(path.c_str());
    decoder_handle *h = d != nullptr ? d->open(path.c_str()) : nullptr;
    if (!ahead_keep(d, h, path.c_str(), gen, state, after) && h != nullptr)
        d->close(h);
}

static void *ahead_main(void *)
{
    for (;;) {
        pthread_mutex_lock(&play_ahead_wake_lock);
        while (!play_ahead_poked && !play_ahead_quit)
            pthread_cond_wait(&play_ahead_cond, &play_ahead_wake_lock);
        bool quit = play_ahead_quit;
        play_ahead_poked = false;
        pthread_mutex_unlock(&play_ahead_wake_lock);
        if (quit)
            break;
        try {
            ahead_work();
        } catch (const std::bad_alloc &) {
            program_out_of_memory("playback");
        }
    }
    return nullptr;
}

/* Starts the ahead thread unless it runs; 0 or -1. Under
 * play_ahead_wake_lock. */
static int ahead_start_locked(void)
{
    if (play_ahead_running)
        return 0;
    play_ahead_quit = false;
    play_ahead_running = pthread_create(&play_ahead_thread, nullptr, ahead_main, nullptr) == 0;
    return play_ahead_running ? 0 : -1;
}

static int ahead_start(void)
{
    pthread_mutex_lock(&play_ahead_wake_lock);
    int r = ahead_start_locked();
    pthread_mutex_unlock(&play_ahead_wake_lock);
    return r;
}

static void ahead_stop(void)
{
    pthread_mutex_lock(&play_ahead_wake_lock);
    bool running = play_ahead_running;
    play_ahead_quit = true;
    pthread_cond_signal(&play_ahead_cond);
    pthread_mutex_unlock(&play_ahead_wake_lock);
    if (running)
        pthread_join(play_ahead_thread, nullptr);
    pthread_mutex_lock(&play_ahead_wake_lock);
    play_ahead_running = false;
    play_ahead_quit = false;
    pthread_mutex_unlock(&play_ahead_wake_lock);
}

/* }==== */

int play_init(void)
{
    /* The lock is already a usable recursive mutex (the callback may hold
     * it); initialising it again here would race with the sound thread. */
    return ahead_start();
}

int play_exit(void)
{
    play_end();
    ahead_stop();
    return 0;
}

/* Moves a handle just opened to ms into its track, as far as it can. */
static void seek_to(const decoder *d, decoder_handle *h, int32_t ms)
{
    if (ms <= 0 || h->rate <= 0)
        return;
    int64_t frame = (int64_t)ms * h->rate / 1000;
    if (h->length >= 0 && frame >= h->length)
        return;
    if (d->seek(h, frame) != 0)
        d->seek(h, 0);
}

int play_begin_at(const char *path, int32_t ms)
{
    /* path may be play_fpath itself, which other threads write. */
    std::string file;
    {
        Lock guard(&play_lock);
        file = path;
        stop_track();
    }
    sound_reset();
    const decoder *d = audio_get_decoder(file.c_str());
    decoder_handle *h = d != nullptr ? d->open(file.c_str()) : nullptr;
    if (h != nullptr)
        seek_to(d, h, ms);
    Lock guard(&play_lock);
    play_decoder = d;
    if (h == nullptr)
        return -1;
    /* Only the main thread starts a track while none plays; one started by
     * the ahead thread meanwhile was asked before and gives way. */
    stop_track();
    install(d, h, file.c_str(), 1);
    return 0;
}

int play_begin(const char *path)
{
    return play_begin_at(path, 0);
}

int play_end(void)
{
    Lock guard(&play_lock);
    stop_track();
    return 0;
}

int play_pause(int paused)
{
    Lock guard(&play_lock);
    if (play_handle == nullptr)
        return -1;
    set_paused(paused ? 1 : 0);
    return 0;
}

int play_toggle_pause(void)
{
    Lock guard(&play_lock);
    if (play_handle == nullptr)
        return -1;
    uint8_t paused = play_paused ? 0 : 1;
    point(PLAY_POINT_PAUSE);
    set_paused(paused);
    return paused;
}

int play_seek(int64_t frame)
{
    const decoder *d;
    decoder_handle *h;
    {
        Lock guard(&play_lock);
        if (play_handle == nullptr || play_seeking)
            return -1;
        d = play_decoder;
        h = play_handle;
        play_seeking = 1;
    }
    /* Only this thread closes the track meanwhile (play_begin, play_end):
     * the handle stays valid. */
    int r = d->seek(h, frame);
    Lock guard(&play_lock);
    play_seeking = 0;
    return r;
}

void play_forget_next(void)
{
    Lock guard(&play_lock);
    int state = play_ahead_state;
    if (state == AHEAD_START || state == AHEAD_WANTED || state == AHEAD_READY)
        ahead_ask(state == AHEAD_START ? AHEAD_START : AHEAD_WANTED);
}

/* {==== the sound output's thread */

/* What one fill of a buffer came to. */
struct PlayFill {
    unsigned int bytes;   /* bytes written from the offset on */
    int32_t rate;         /* format of the track that wrote them */
    int32_t channels;
};

enum { FILL_FULL, FILL_END, FILL_ERROR, FILL_IDLE };

/* Decodes into buffer from offset on and keeps play_pos, under play_lock:
 * FILL_FULL filled (or a read gave an unknown result), FILL_END end of
 * stream (fill->bytes valid bytes), FILL_ERROR decoding error or stopped,
 * FILL_IDLE paused or lent to a seek (nothing written). */
static int fill_buffer(char *buffer, unsigned int size, unsigned int offset, PlayFill *fill)
{
    fill->bytes = 0;
    if (play_handle == nullptr)
        return FILL_ERROR;
    fill->rate = play_handle->rate;
    fill->channels = play_handle->channels;
    if (play_seeking)
        return FILL_IDLE;
    int queued = play_paused ? 0 : sound_get_buffer_remaining();
    int64_t pos = 0;
    if (play_handle->rate > 0)
        pos = play_decoder->tell(play_handle) * 1000 / play_handle->rate;   /* once per buffer */
    if (play_ahead_state == AHEAD_LATER && ahead_due(pos))
        ahead_ask(AHEAD_WANTED);
    pos -= queued;
    int32_t was = play_pos;
    set_pos(pos < 0 ? 0 : (int32_t)pos);
    /* The screens show the position to the second. */
    if (play_pos / 1000 != was / 1000)
        program_wake();
    if (play_paused)
        return FILL_IDLE;
    if (size <= offset)
        return FILL_ERROR;
    if (offset == 0) {
        if (play_fresh) {
            play_fresh = 0;
            sound_reset();
        }
        /* The buffer plays in the format of the track that fills it. */
        sound_set_channels(play_handle->channels);
        sound_set_rate(play_handle->rate);
    }
    unsigned int filled = offset;
    int r;
    /* A stream whose format changes (the links of a chained Ogg file) says
     * so on its handle between two reads: the buffer ends there, and the
     * next one plays in the new format. */
    do {
        r = play_decoder->read(play_handle, buffer + filled, size - filled);
        if (r > 0)
            filled += (unsigned int)r;
    } while (r > 0 && filled < size && play_handle->rate == fill->rate &&
             play_handle->channels == fill->channels);
    fill->bytes = filled - offset;
    if (filled >= size)
        return FILL_FULL;
    if (r == -1)
        return FILL_ERROR;
    if (r == 0)
        return FILL_END;
    return FILL_FULL;
}

#ifdef ORVO_PLAY_TEST_SEAM
int play_next(void *buffer, unsigned int size)
{
    PlayFill fill;
    int r;
    {
        Lock guard(&play_lock);
        r = fill_buffer((char *)buffer, size, 0, &fill);
    }
    if (r == FILL_IDLE) {
        /* Paused: the lock is free while the thread sleeps. */
        clock_msleep(1);
        return 0;
    }
    return r == FILL_FULL ? 0 : r == FILL_END ? 1 : -1;
}
#endif

/* The playing track ended by itself (or failed late): it stops (play_end,
 * as at every end of a track), and the entry opened ahead takes its place.
 * When none was opened in time, or the entry would not open when it was
 * tried (a file still being copied onto the card), the ahead thread opens
 * the next one now and starts it: once, so that an entry that still fails
 * leaves playback stopped. Whether a track plays now. */
static bool move_on(void)
{
    bool ready = play_ahead_state == AHEAD_READY && play_ahead_for == play_handle_id;
    if (!ready || (play_ahead_handle == nullptr && play_ahead_path[0] != '\0')) {
        play_end();
        ahead_ask(AHEAD_START);
        program_wake();
        return false;
    }
    const decoder *d = play_ahead_decoder;
    decoder_handle *h = play_ahead_handle;
    char path[sizeof play_ahead_path];
    snprintf(path, sizeof path, "%s", play_ahead_path);
    play_ahead_handle = nullptr;
    play_end();
    if (h == nullptr) {
        /* No entry follows: playback stays stopped. */
        program_wake();
        return false;
    }
    install(d, h, path, 0);
    return true;
}

/* Whether the track now playing goes on in the same sound format as the one
 * that wrote fill, so that its audio may follow in the same buffer. */
static bool play_joins(const PlayFill *fill)
{
    if (play_handle == nullptr || play_paused || play_fresh || play_seeking || fill->channels <= 0)
        return false;
    if (play_handle->rate != fill->rate || play_handle->channels != fill->channels)
        return false;
    /* Whole sample frames only, so that the channels stay in step. */
    return fill->bytes % (2u * (unsigned int)fill->channels) == 0;
}

/* Fills one buffer under one hold of play_lock, moving on at the end of a
 * track; *idle when nothing was written because nothing plays. */
static int fill_or_move_on(char *buffer, unsigned int size, bool *idle)
{
    *idle = false;
    if (play_handle == nullptr) {
        *idle = true;
        return 0;
    }
    unsigned int offset = 0;
    for (;;) {
        PlayFill fill;
        int r = fill_buffer(buffer, size, offset, &fill);
        if (r == FILL_FULL)
            return 0;
        if (r == FILL_IDLE) {
            *idle = true;
            return 0;
        }
        /* A file that fails before it has begun stops playback; one that
         * fails later counts as finished. */
        if (r == FILL_ERROR && play_pos < PLAY_BEGUN_MS) {
            play_end();
            program_wake();
            return 0;
        }
        point(PLAY_POINT_TRACK_END);
        input_note("ended");
        if (!move_on() || !play_joins(&fill))
            return 0;
        point(PLAY_POINT_TRACK_JOINED);
        offset += fill.bytes;
    }
}

int play_sound_callback(void *user, void *buffer, unsigned int size)
{
    (void)user;
    bool idle = true;
    int r = 0;
    /* Nothing may leave the sound output's thread by an exception: memory
     * that runs out while a track is decoded stops playback with a message
     * instead of ending the program. */
    try {
        Lock guard(&play_lock);
        r = fill_or_move_on((char *)buffer, size, &idle);
    } catch (const std::bad_alloc &) {
        play_end();
        program_out_of_memory("playback");
        return 0;
    }
    /* Nothing to decode: the lock is free while the thread sleeps. */
    if (idle)
        clock_msleep(1);
    return r;
}

/* }==== */

#ifdef ORVO_PLAY_TEST_SEAM
int play_test_ahead_ready(void)
{
    Lock guard(&play_lock);
    return play_ahead_state == AHEAD_READY && play_ahead_for == play_handle_id;
}
#endif
