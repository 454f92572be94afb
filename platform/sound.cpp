/* Sound output. A producer thread calls the player's callback for 4096 bytes
 * whenever less than about 100 ms of audio is queued and appends what it
 * gets, as stereo 16-bit frames at the output's rate, to a ring. A consumer
 * takes the ring at real-time pace through one of the back-ends, each a
 * table of operations in a file of its own (sound_backend.h): the SDL
 * audio device, which pulls from its own thread (volume applied there); the
 * console's OSS and ALSA devices, to which a writer thread of this file
 * pushes one period at a time (volume applied here) while their blocking
 * writes pace it; or a pacing thread of this file that discards (null) or
 * writes a WAV file (wav:PATH, before the volume). VELK_AUDIO chooses; by
 * default, on the desktop, sdl when the screen uses SDL and the device
 * opens, else null; on the console oss, else alsa, else null.
 *
 * Every buffer carries its own format: the channel count and rate set
 * before its call began, or set from inside the call before the callback
 * wrote audio in them. A change of format takes effect at the buffer that
 * brings it, after the audio of the old format: the converter's last frames
 * go into the ring first, and where the output's own rate changes with it,
 * the queued audio plays out before the device is reopened at the new rate.
 * The output's rate follows the audio where it can (the SDL device when it
 * takes the rate, the null consumer always, the console's devices for the
 * nine rates of their codec), so equal rates pass straight through; where
 * it cannot (a device that keeps a rate of its own, the WAV file's
 * 44100 Hz, the codec's other rates), speexdsp's resampler converts:
 * integers in and out, no floating point in this file (the console has no
 * floating-point unit; its build of speexdsp is the fixed-point one).
 *
 * A consumer that needs more frames than are queued, while the producer had
 * kept the ring filled since the last reset, counts an underrun: the
 * callback did not deliver in time.
 *
 * The public calls come from any thread; sound_reset and the format calls
 * also from inside the callback, which is why the callback never runs under
 * sound_lock. A reset from another thread drops the buffer being filled as
 * well; one from the callback keeps the buffer, which the callback fills
 * after it. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <speex/speex_resampler.h>

#include "platform/internal.h"
#include "platform/sound_backend.h"
#include "platform/sound.h"
#include "platform/velk_test.h"

int sound_rate = 44100;
int sound_chans = 2;

#define SOUND_FIRST_RATE 44100     /* the output's rate before any audio */
#define SOUND_RATE_MIN 8000
#define SOUND_RATE_MAX 192000
#define SOUND_CB_BYTES 4096
#define SOUND_QUEUE_DIV 10                         /* the callback runs below rate / 10 frames */
#define SOUND_RING_FRAMES 65536                    /* > queue at the highest rate + one converted buffer */
#define SOUND_CONV_FRAMES 2048                     /* frames the converter writes at a time */
#define SOUND_PACE_MS 20   /* a period of the paced consumers, like a device's */

/* Guarded by sound_lock: the ring, the formats, the converter, the reset
 * generation and the underrun state. The producer, the consumers and every
 * caller take it, but never around the callback. */
static std::mutex sound_lock;
static std::condition_variable sound_wake;   /* room in the ring, frames taken, or stopping */
static int16_t sound_ring[SOUND_RING_FRAMES * 2];
static unsigned int sound_ring_head;         /* oldest frame */
static unsigned int sound_ring_count;        /* frames queued */
static unsigned int sound_gen;               /* increases at every sound_reset */
static unsigned int sound_call_gen;          /* generation the buffer in the callback belongs to */
static int sound_next_chans = 2;             /* format of the next buffer */
static int sound_next_rate = SOUND_FIRST_RATE;
static int sound_call_chans = 2;             /* format of the buffer in the callback */
static int sound_call_rate = SOUND_FIRST_RATE;
static int sound_play_chans = 2;             /* format of the audio last queued */
static int sound_play_rate = SOUND_FIRST_RATE;
static int sound_out_rate = SOUND_FIRST_RATE;   /* rate of the ring and the consumer */
static SpeexResamplerState *sound_conv;      /* play rate -> out rate; none when equal */
static uint64_t sound_conv_in;               /* frames fed since the converter started */
static uint64_t sound_conv_out;              /* frames it gave */
static bool sound_armed;                     /* the producer has kept up since the last reset */
static bool sound_running;

static std::atomic<unsigned int> sound_underrun_count{0};

/* Set on the producer thread: a reset or a format set made there comes from
 * the callback. */
static thread_local bool sound_in_producer;

/* Owned by the thread that opens and closes the output (and, for the
 * device's reopening at a new rate, the producer while it holds no lock;
 * the two never overlap, since sound_stop joins the producer first). */
static int sound_is_open;
static const sound_ops *sound_backend;       /* while the output is open */
static sound_callback sound_cb;
static void *sound_user;
static std::thread sound_producer;
static std::thread sound_pacer;              /* SOUND_PACED */
static std::thread sound_writer;             /* SOUND_PUSHED */
static std::atomic<bool> sound_writing{false};   /* the writer runs */
static std::atomic<int> sound_device_frames_held{0};   /* the device's own buffer */
static std::atomic<int> sound_device_fills{0};    /* takes of the device's thread or the writer */

static std::atomic<int> sound_vol_left{100};
static std::atomic<int> sound_vol_right{100};

/* {==== ring and converter (under sound_lock) */

static unsigned int queue_frames(void)
{
    return (unsigned int)sound_out_rate / SOUND_QUEUE_DIV;
}

/* Appends frames of stereo input as they are. */
static void ring_put_stereo(const int16_t *in, unsigned int frames)
{
    unsigned int room = SOUND_RING_FRAMES - sound_ring_count;
    if (frames > room)
        frames = room;   /* cannot happen: the producer waits below the queue size */
    unsigned int at = (sound_ring_head + sound_ring_count) % SOUND_RING_FRAMES;
    unsigned int first = SOUND_RING_FRAMES - at;
    if (first > frames)
        first = frames;
    memcpy(&sound_ring[at * 2], in, first * 4u);
    memcpy(&sound_ring[0], in + first * 2, (frames - first) * 4u);
    sound_ring_count += frames;
}

/* Appends frames of mono input, each on both sides. */
static void ring_put_mono(const int16_t *in, unsigned int frames)
{
    unsigned int room = SOUND_RING_FRAMES - sound_ring_count;
    if (frames > room)
        frames = room;
    unsigned int at = (sound_ring_head + sound_ring_count) % SOUND_RING_FRAMES;
    for (unsigned int f = 0; f < frames; f++) {
        sound_ring[at * 2] = in[f];
        sound_ring[at * 2 + 1] = in[f];
        if (++at == SOUND_RING_FRAMES)
            at = 0;
    }
    sound_ring_count += frames;
}

static void ring_put(const int16_t *in, unsigned int frames, int chans)
{
    if (chans == 2)
        ring_put_stereo(in, frames);
    else
        ring_put_mono(in, frames);
}

/* Takes up to frames frames into out (or drops them when out is none). */
static unsigned int ring_take(int16_t *out, unsigned int frames)
{
    if (frames > sound_ring_count)
        frames = sound_ring_count;
    if (out) {
        unsigned int first = SOUND_RING_FRAMES - sound_ring_head;
        if (first > frames)
            first = frames;
        memcpy(out, &sound_ring[sound_ring_head * 2], first * 4u);
        memcpy(out + first * 2, &sound_ring[0], (frames - first) * 4u);
    }
    sound_ring_head = (sound_ring_head + frames) % SOUND_RING_FRAMES;
    sound_ring_count -= frames;
    return frames;
}

static void conv_free(void)
{
    if (sound_conv)
        speex_resampler_destroy(sound_conv);
    sound_conv = nullptr;
    sound_conv_in = 0;
    sound_conv_out = 0;
}

/* A converter from the play rate to the output's rate, when they differ.
 * Its first output frame is the input's first frame (no leading delay). An
 * allocation that fails leaves none: that format then plays unconverted. */
static void conv_start(void)
{
    conv_free();
    if (sound_play_rate == sound_out_rate)
        return;
    int err = 0;
    sound_conv = speex_resampler_init((spx_uint32_t)sound_play_chans, (spx_uint32_t)sound_play_rate,
                                      (spx_uint32_t)sound_out_rate, SOUND_RESAMPLE_QUALITY, &err);
    if (sound_conv)
        speex_resampler_skip_zeros(sound_conv);
    else
        fprintf(stderr, "sound: no converter from %d to %d Hz: %s\n", sound_play_rate,
                sound_out_rate, speex_resampler_strerror(err));
}

/* Converts frames of the play format into the ring; in none feeds
 * silence. At most limit output frames are kept (the rest is the filter's
 * tail beyond the end of the audio). */
static void conv_feed(const int16_t *in, unsigned int frames, uint64_t limit)
{
    static const int16_t zeros[SOUND_CONV_FRAMES * 2] = {0};
    int16_t out[SOUND_CONV_FRAMES * 2];
    unsigned int chans = (unsigned int)sound_play_chans;
    while (frames > 0) {
        spx_uint32_t in_len = frames, out_len = SOUND_CONV_FRAMES;
        if (!in && in_len > SOUND_CONV_FRAMES)
            in_len = SOUND_CONV_FRAMES;
        speex_resampler_process_interleaved_int(sound_conv, in ? in : zeros, &in_len, out, &out_len);
        if (in_len == 0 && out_len == 0)
            break;   /* cannot happen: room for output was given */
        sound_conv_in += in_len;
        uint64_t keep = out_len;
        if (sound_conv_out + keep > limit)
            keep = limit > sound_conv_out ? limit - sound_conv_out : 0;
        ring_put(out, (unsigned int)keep, (int)chans);
        sound_conv_out += out_len;
        frames -= in_len;
        if (in)
            in += in_len * chans;
    }
}

/* Queues one buffer of the play format. */
static void queue_audio(const int16_t *in, unsigned int bytes)
{
    unsigned int frames = bytes / (2u * (unsigned int)sound_play_chans);
    if (sound_conv)
        conv_feed(in, frames, UINT64_MAX);
    else
        ring_put(in, frames, sound_play_chans);
}

/* The end of the audio of the play format: what the converter still holds
 * goes into the ring, as many frames as the audio it was given makes at
 * the output's rate. */
static void conv_finish(void)
{
    if (!sound_conv)
        return;
    /* Once per change of format, not per sample. */
    uint64_t want = (sound_conv_in * (uint64_t)sound_out_rate + (uint64_t)sound_play_rate / 2) /
                    (uint64_t)sound_play_rate;
    unsigned int tail = (unsigned int)speex_resampler_get_input_latency(sound_conv) + 1;
    if (sound_conv_out < want)
        conv_feed(nullptr, tail, want);
    conv_free();
}

/* Drops the queued audio and the converter's memory of it. */
static void ring_clear(void)
{
    sound_ring_head = 0;
    sound_ring_count = 0;
    if (sound_conv) {
        speex_resampler_reset_mem(sound_conv);
        speex_resampler_skip_zeros(sound_conv);
    }
    sound_conv_in = 0;
    sound_conv_out = 0;
    sound_armed = false;
}

/* }==== */

/* {==== threads */

static int device_reopen(int rate);

/* The output's rate for audio of rate, as the back-end plays it. */
static int wanted_out_rate(int rate)
{
    return sound_backend ? sound_backend->out_rate(rate) : rate;
}

/* Makes chans and rate the play format before a buffer of it is queued.
 * The audio of the old format is finished first; where the output's rate
 * changes, it plays out before the device is opened at the new rate.
 * Returns false when a reset or the end of the output came meanwhile: the
 * buffer is then dropped. */
static bool switch_format(std::unique_lock<std::mutex> &lock, int chans, int rate)
{
    conv_finish();
    sound_play_chans = chans;
    sound_play_rate = rate;
    int out = wanted_out_rate(rate);
    if (out != sound_out_rate) {
        /* Waiting for the queue to run dry is no underrun. */
        sound_armed = false;
        unsigned int gen = sound_call_gen;
        sound_wake.wait(lock, [&] { return !sound_running || sound_gen != gen || sound_ring_count == 0; });
        if (!sound_running || sound_gen != gen)
            return false;
        if (sound_backend->set_rate) {
            /* The device's own buffer holds the last frames: two of its
             * takes later they have been handed on. */
            int fills = sound_device_fills.load();
            sound_wake.wait_for(lock, std::chrono::milliseconds(500), [&] {
                return !sound_running || sound_device_fills.load() - fills >= 2;
            });
            lock.unlock();
            int got = device_reopen(out);
            lock.lock();
            out = got > 0 ? got : sound_out_rate;
        }
        sound_out_rate = out;
        sound_ring_head = 0;
        sound_ring_count = 0;
        if (sound_gen != gen)
            return false;
    }
    conv_start();
    return true;
}

static void producer_main(void)
{
    std::vector<int16_t> buf(SOUND_CB_BYTES / 2);
    sound_in_producer = true;
    std::unique_lock<std::mutex> lock(sound_lock);
    while (sound_running) {
        if (sound_ring_count >= queue_frames()) {
            sound_wake.wait_for(lock, std::chrono::milliseconds(50));
            continue;
        }
        sound_call_gen = sound_gen;
        sound_call_chans = sound_next_chans;
        sound_call_rate = sound_next_rate;
        lock.unlock();
        memset(buf.data(), 0, SOUND_CB_BYTES);
        sound_cb(sound_user, buf.data(), SOUND_CB_BYTES);
        lock.lock();
        /* A reset from another thread during the call (a switch of tracks)
         * may have made this buffer belong to the audio it dropped. A reset
         * from the callback itself moved sound_call_gen along: what the
         * callback wrote after it is new audio and stays. */
        if (sound_call_gen != sound_gen)
            continue;
        if ((sound_call_chans != sound_play_chans || sound_call_rate != sound_play_rate) &&
            !switch_format(lock, sound_call_chans, sound_call_rate))
            continue;
        queue_audio(buf.data(), SOUND_CB_BYTES);
        sound_armed = true;
    }
}

static void count_underrun(void)
{
    if (sound_armed)
        sound_underrun_count++;
}

/* Consumes the ring at real-time pace, at the output's rate of the moment.
 * When the producer falls behind it takes what there is and forgives the
 * rest: no silence is made up. */
static void pacer_main(void)
{
    std::vector<int16_t> out(SOUND_RING_FRAMES * 2);
    auto last = std::chrono::steady_clock::now();
    int64_t owed = 0;   /* frames * 1000000 not yet consumed */
    std::unique_lock<std::mutex> lock(sound_lock);
    while (sound_running) {
        sound_wake.wait_for(lock, std::chrono::milliseconds(SOUND_PACE_MS));
        if (!sound_running)
            break;
        auto now = std::chrono::steady_clock::now();
        int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(now - last).count();
        last = now;
        if (us < 0)
            us = 0;
        if (us > 1000000)
            us = 1000000;
        /* Once per period, not per sample. */
        owed += us * sound_out_rate;
        unsigned int want = (unsigned int)(owed / 1000000);
        owed %= 1000000;
        const sound_ops *ops = sound_backend;
        unsigned int got = ring_take(ops->write ? out.data() : nullptr, want);
        if (got < want) {
            count_underrun();
            owed = 0;
        }
        if (got == 0)
            continue;
        /* The producer has work once the queue has room for it, and a
         * change of rate waits for the queue to run dry. */
        if (sound_ring_count < queue_frames())
            sound_wake.notify_all();
        if (ops->write) {
            lock.unlock();
            ops->write(out.data(), got);
            lock.lock();
        }
    }
}

void velk_sound_fill(int16_t *out, unsigned int frames, int volume)
{
    unsigned int got;
    {
        std::lock_guard<std::mutex> guard(sound_lock);
        got = ring_take(out, frames);
        if (got < frames)
            count_underrun();
        sound_device_fills++;
    }
    sound_wake.notify_all();
    int vl = sound_vol_left.load(), vr = sound_vol_right.load();
    if (volume && (vl != 100 || vr != 100)) {
        for (unsigned int i = 0; i < got; i++) {
            out[i * 2] = (int16_t)(out[i * 2] * vl / 100);
            out[i * 2 + 1] = (int16_t)(out[i * 2 + 1] * vr / 100);
        }
    }
    memset(out + got * 2, 0, (size_t)(frames - got) * 4);
}

void velk_sound_device_frames(int frames)
{
    sound_device_frames_held.store(frames > 0 ? frames : 0);
}

/* Hands the ring to a pushed device one period at a time; its blocking
 * writes pace the output. A device that fails is left alone for the time
 * the period would have played, so that the producer does not spin. */
static void writer_main(void)
{
    const sound_ops *ops = sound_backend;
    int16_t out[SOUND_WRITE_MAX * 2];
    unsigned int period = ops->period < SOUND_WRITE_MAX ? ops->period : SOUND_WRITE_MAX;
    while (sound_writing.load()) {
        velk_sound_fill(out, period, ops->volume);
        if (ops->write(out, period) != 0) {
            int rate = sound_out_rate > 0 ? sound_out_rate : SOUND_FIRST_RATE;
            std::this_thread::sleep_for(std::chrono::microseconds(period * 1000000ull / (unsigned)rate));
        }
    }
}

static int writer_start(void)
{
    if (sound_backend->consumer != SOUND_PUSHED)
        return 0;
    sound_writing = true;
    try {
        sound_writer = std::thread(writer_main);
    } catch (...) {
        sound_writing = false;
        return -1;
    }
    return 0;
}

static void writer_stop(void)
{
    sound_writing = false;
    if (sound_writer.joinable())
        sound_writer.join();
}

/* }==== */

/* {==== back-ends */

/* The device again at a new rate (producer thread, without sound_lock): a
 * pushed device's writer stops around it. The rate it plays at, or -1. */
static int device_reopen(int rate)
{
    const sound_ops *ops = sound_backend;
    writer_stop();
    int got = ops->set_rate(rate);
    if (got < 0)
        velk_sound_device_frames(0);
    if (writer_start() != 0)
        fprintf(stderr, "sound: no thread for the %s device\n", ops->name);
    return got;
}

#ifdef VELK_CONSOLE
#define SOUND_NAMES "oss, alsa, sdl, null or wav:PATH"
#else
#define SOUND_NAMES "sdl, oss, alsa, null or wav:PATH"
#endif

/* Opens the consumer VELK_AUDIO names; 0 or -1. By default: the SDL
 * device when the screen is a window; on the console build then the OSS
 * and the ALSA device, each where its node is there (a machine without
 * them is no console: nothing to say); else null. A device that is there
 * but does not open is said on standard error, and the player goes on
 * without sound. */
static int backend_open(void)
{
    static const sound_ops *const named[] = {&sound_null_ops, &sound_wav_ops, &sound_sdl_ops,
                                             &sound_oss_ops, &sound_alsa_ops};
    const char *env = getenv("VELK_AUDIO");
    sound_backend = nullptr;
    if (!env || !*env) {
        const sound_ops *tries[] = {velk_video_is_sdl() ? &sound_sdl_ops : nullptr,
#ifdef VELK_CONSOLE
                                    &sound_oss_ops, &sound_alsa_ops
#endif
        };
        int tried = 0;
        for (const sound_ops *ops : tries) {
            if (!ops || (ops->present && !ops->present()))
                continue;
            tried = 1;
            int got = ops->open(nullptr, SOUND_FIRST_RATE);
            if (got > 0) {
                sound_backend = ops;
                sound_out_rate = got;
                return 0;
            }
        }
        if (tried)
            fprintf(stderr, "sound_open: no sound device; the sound goes nowhere\n");
        sound_backend = &sound_null_ops;
        sound_out_rate = sound_null_ops.open(nullptr, SOUND_FIRST_RATE);
        return 0;
    }
    for (const sound_ops *ops : named) {
        const char *arg = nullptr;
        if (ops == &sound_wav_ops) {
            if (strncmp(env, "wav:", 4) != 0 || !env[4])
                continue;
            arg = env + 4;
        } else if (strcmp(env, ops->name) != 0) {
            continue;
        }
        int got = ops->open(arg, SOUND_FIRST_RATE);
        if (got <= 0 && ops->consumer == SOUND_PUSHED) {
            /* The console's device busy or missing: on without sound. */
            fprintf(stderr, "sound_open: no %s device; the sound goes nowhere\n", ops->name);
            ops = &sound_null_ops;
            got = ops->open(nullptr, SOUND_FIRST_RATE);
        }
        if (got <= 0)
            return -1;
        sound_backend = ops;
        sound_out_rate = got;
        return 0;
    }
    fprintf(stderr, "VELK_AUDIO: unknown back-end \"%s\" (" SOUND_NAMES ")\n", env);
    return -1;
}

/* }==== */

int sound_open(sound_callback cb, void *user)
{
    if (velk_fault_hit("sound_open"))
        return -1;
    if (sound_is_open || !cb)
        return -1;
    /* No thread of the output runs yet; the device is opened paused. */
    if (backend_open() != 0)
        return -1;
    {
        std::lock_guard<std::mutex> guard(sound_lock);
        sound_cb = cb;
        sound_user = user;
        ring_clear();
        /* The first buffer's format decides whether a converter is needed. */
        sound_play_chans = 2;
        sound_play_rate = sound_out_rate;
        conv_free();
        sound_underrun_count = 0;
        sound_running = true;
    }
    try {
        /* The writer first: the producer may reopen the device at the
         * first buffer's rate at once, which stops and starts the writer
         * on the producer's thread; from then on only it and sound_stop
         * (after the producer has ended) touch the writer. */
        if (writer_start() != 0)
            throw std::runtime_error("no writer");
        sound_producer = std::thread(producer_main);
        if (sound_backend->consumer == SOUND_PACED)
            sound_pacer = std::thread(pacer_main);
    } catch (...) {
        {
            std::lock_guard<std::mutex> guard(sound_lock);
            sound_running = false;
        }
        sound_wake.notify_all();
        if (sound_producer.joinable())
            sound_producer.join();
        if (sound_pacer.joinable())
            sound_pacer.join();
        writer_stop();
        sound_backend->close();
        velk_sound_device_frames(0);
        sound_backend = nullptr;
        return -1;
    }
    if (sound_backend->start)
        sound_backend->start();
    sound_is_open = 1;
    return 0;
}

static int sound_stop(void)
{
    if (!sound_is_open)
        return 0;
    /* The callback's own thread cannot wait for itself. */
    if (std::this_thread::get_id() == sound_producer.get_id())
        return -1;
    {
        std::lock_guard<std::mutex> guard(sound_lock);
        sound_running = false;
    }
    sound_wake.notify_all();
    sound_producer.join();
    if (sound_pacer.joinable())
        sound_pacer.join();
    writer_stop();
    int r = sound_backend->close();
    velk_sound_device_frames(0);
    {
        std::lock_guard<std::mutex> guard(sound_lock);
        ring_clear();
        conv_free();
    }
    sound_cb = nullptr;
    sound_user = nullptr;
    sound_backend = nullptr;
    sound_is_open = 0;
    return r;
}

int sound_close(void)
{
    if (velk_fault_hit("sound_close"))
        return -1;
    return sound_stop();
}

void velk_sound_sys_exit(void)
{
    sound_stop();
}

int sound_reset(void)
{
    {
        std::lock_guard<std::mutex> guard(sound_lock);
        ring_clear();
        sound_gen++;
        if (sound_in_producer)
            sound_call_gen = sound_gen;
    }
    sound_wake.notify_all();
    return 0;
}

int sound_get_buffer_remaining(void)
{
    std::lock_guard<std::mutex> guard(sound_lock);
    /* Both below 2^17 frames: the product fits 32 bits. */
    unsigned int frames = sound_ring_count + (unsigned int)sound_device_frames_held.load();
    return (int)(frames * 1000u / (unsigned int)sound_out_rate);
}

unsigned int sound_get_underruns(void)
{
    return sound_underrun_count.load();
}

int sound_get_volume(int *left, int *right)
{
    if (velk_fault_hit("sound_get_volume") || !left || !right)
        return -1;
    *left = sound_vol_left.load();
    *right = sound_vol_right.load();
    return 0;
}

int sound_set_volume(int *left, int *right)
{
    if (velk_fault_hit("sound_set_volume") || !left || !right)
        return -1;
    *left = *left < 0 ? 0 : *left > 100 ? 100 : *left;
    *right = *right < 0 ? 0 : *right > 100 ? 100 : *right;
    sound_vol_left.store(*left);
    sound_vol_right.store(*right);
    return 0;
}

int sound_check_format(int bits, int channels, int rate)
{
    if (velk_fault_hit("sound_check_format"))
        return -1;
    return bits == 16 && (channels == 1 || channels == 2) && rate >= SOUND_RATE_MIN &&
                   rate <= SOUND_RATE_MAX
               ? 0
               : -1;
}

int sound_set_format(int bits)
{
    if (velk_fault_hit("sound_set_format"))
        return -1;
    return bits == 16 ? 0 : -1;
}

int sound_set_channels(int channels)
{
    if (velk_fault_hit("sound_set_channels") || (channels != 1 && channels != 2))
        return -1;
    std::lock_guard<std::mutex> guard(sound_lock);
    if (sound_in_producer)
        sound_call_chans = channels;
    sound_next_chans = channels;
    sound_chans = channels;
    return 0;
}

int sound_set_rate(int rate)
{
    if (velk_fault_hit("sound_set_rate") || rate < SOUND_RATE_MIN || rate > SOUND_RATE_MAX)
        return -1;
    std::lock_guard<std::mutex> guard(sound_lock);
    if (sound_in_producer)
        sound_call_rate = rate;
    sound_next_rate = rate;
    sound_rate = rate;
    return 0;
}

int velk_sound_codec_rate(int rate)
{
    static const int rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    for (int r : rates)
        if (r == rate)
            return 1;
    return 0;
}

int velk_sound_codec_out_rate(int rate)
{
    if (velk_sound_codec_rate(rate))
        return rate;
    return rate % 11025 == 0 ? 44100 : 48000;
}
