/* Sound output. A producer thread calls the player's callback for 4096 bytes
 * whenever less than about 100 ms of audio is queued, converts what it gets
 * (channel count and rate as last set) to 44100 Hz stereo 16-bit and appends
 * it to a ring. A consumer takes the ring at real-time pace: the SDL audio
 * device (volume applied there), a pacing thread that discards (null), or one
 * that writes a WAV file (wav:PATH, before the volume). VELK_AUDIO chooses;
 * by default sdl when the screen uses SDL and the device opens, else null.
 * The SDL device is reached through the SDL module, loaded only for it.
 * The public calls come from any thread; sound_reset also from inside the
 * callback, which is why the callback never runs under sound_lock. A reset
 * from another thread drops the buffer being filled as well; one from the
 * callback keeps the buffer, which the callback fills after it. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/internal.h"
#include "platform/sdl/sdl_module.h"
#include "platform/sound.h"
#include "platform/velk_test.h"

int sound_rate = 44100;
int sound_chans = 2;

#define SOUND_OUT_RATE 44100
#define SOUND_CB_BYTES 4096
#define SOUND_QUEUE_FRAMES (SOUND_OUT_RATE / 10)   /* the callback runs below this */
#define SOUND_RING_FRAMES 65536                    /* > queue + one converted buffer */
#define SOUND_PACE_MS 20   /* a period of the paced consumers, like a device's */
#define SOUND_SDL_SAMPLES 1024
#define WAV_HEADER_BYTES 44

enum { BACKEND_NULL, BACKEND_WAV, BACKEND_SDL };

/* Guarded by sound_lock: the ring, the converter, the input format and the
 * reset generation. The producer, the consumer and every caller take it, but
 * never around the callback. */
static std::mutex sound_lock;
static std::condition_variable sound_wake;   /* room in the ring, or stopping */
static int16_t sound_ring[SOUND_RING_FRAMES * 2];
static unsigned int sound_ring_head;         /* oldest frame */
static unsigned int sound_ring_count;        /* frames queued */
static unsigned int sound_gen;               /* increases at every sound_reset */
static unsigned int sound_call_gen;          /* generation the buffer in the callback belongs to */
static int sound_in_rate = 44100;
static int sound_in_chans = 2;
static int sound_conv_have_prev;             /* the converter holds a frame */
static int32_t sound_conv_prev[2];           /* last input frame, as stereo */
static int64_t sound_conv_pos;               /* next output position after prev, /44100 */
static bool sound_running;

/* Set on the producer thread: a reset made there comes from the callback. */
static thread_local bool sound_in_producer;

/* Owned by the thread that opens and closes the output. */
static int sound_is_open;
static int sound_backend;
static sound_callback sound_cb;
static void *sound_user;
static std::thread sound_producer;
static std::thread sound_pacer;
static const velk_sdl_ops *sound_device;     /* the module, while its device is open */
static std::atomic<int> sound_device_frames{0};   /* the device's own buffer */
static FILE *sound_wav;                      /* written by the pacer only */
static uint64_t sound_wav_bytes;

static std::atomic<int> sound_vol_left{100};
static std::atomic<int> sound_vol_right{100};

/* {==== ring and converter (under sound_lock) */

static void ring_clear(void)
{
    sound_ring_head = 0;
    sound_ring_count = 0;
    sound_conv_have_prev = 0;
    sound_conv_pos = 0;
}

static void ring_put(int32_t l, int32_t r)
{
    if (sound_ring_count >= SOUND_RING_FRAMES)
        return;   /* cannot happen: the producer waits below the queue size */
    unsigned int at = (sound_ring_head + sound_ring_count) % SOUND_RING_FRAMES;
    sound_ring[at * 2] = (int16_t)l;
    sound_ring[at * 2 + 1] = (int16_t)r;
    sound_ring_count++;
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

/* Linear interpolation between the previous and the current input frame;
 * output frame positions advance by rate/44100 input frames. The state
 * (previous frame, position) carries over from buffer to buffer and across
 * changes of rate and channel count. */
static void convert_append(const int16_t *in, unsigned int bytes, int chans, int rate)
{
    unsigned int frames = bytes / (2u * (unsigned int)chans);
    if (rate == SOUND_OUT_RATE) {
        /* The output's own rate, the usual case (the MP3 decoder is asked
         * for it): frames go through as they are, and the interpolator
         * starts afresh at the next change of rate. */
        sound_conv_have_prev = 0;
        sound_conv_pos = 0;
        if (chans == 2) {
            ring_put_stereo(in, frames);
        } else {
            for (unsigned int f = 0; f < frames; f++)
                ring_put(in[f], in[f]);
        }
        return;
    }
    for (unsigned int f = 0; f < frames; f++) {
        int32_t cur[2];
        cur[0] = in[f * chans];
        cur[1] = chans == 2 ? in[f * chans + 1] : cur[0];
        if (!sound_conv_have_prev) {
            sound_conv_prev[0] = cur[0];
            sound_conv_prev[1] = cur[1];
            sound_conv_have_prev = 1;
            sound_conv_pos = 0;
            continue;
        }
        while (sound_conv_pos < SOUND_OUT_RATE) {
            int32_t l = sound_conv_prev[0] +
                        (int32_t)((int64_t)(cur[0] - sound_conv_prev[0]) * sound_conv_pos / SOUND_OUT_RATE);
            int32_t r = sound_conv_prev[1] +
                        (int32_t)((int64_t)(cur[1] - sound_conv_prev[1]) * sound_conv_pos / SOUND_OUT_RATE);
            ring_put(l, r);
            sound_conv_pos += rate;
        }
        sound_conv_pos -= SOUND_OUT_RATE;
        sound_conv_prev[0] = cur[0];
        sound_conv_prev[1] = cur[1];
    }
}

/* }==== */

/* {==== threads */

static void producer_main(void)
{
    std::vector<int16_t> buf(SOUND_CB_BYTES / 2);
    sound_in_producer = true;
    std::unique_lock<std::mutex> lock(sound_lock);
    while (sound_running) {
        if (sound_ring_count >= SOUND_QUEUE_FRAMES) {
            sound_wake.wait_for(lock, std::chrono::milliseconds(50));
            continue;
        }
        sound_call_gen = sound_gen;
        lock.unlock();
        memset(buf.data(), 0, SOUND_CB_BYTES);
        sound_cb(sound_user, buf.data(), SOUND_CB_BYTES);
        lock.lock();
        /* A reset from another thread during the call (a switch of tracks)
         * may have made this buffer belong to the audio it dropped. A reset
         * from the callback itself moved sound_call_gen along: what the
         * callback wrote after it is new audio and stays. The format is read
         * after the call: a decoder sets the new format before it writes
         * audio in it. */
        if (sound_call_gen != sound_gen)
            continue;
        convert_append(buf.data(), SOUND_CB_BYTES, sound_in_chans, sound_in_rate);
    }
}

static void wav_put32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

static void wav_header(unsigned char h[WAV_HEADER_BYTES], uint64_t data_bytes)
{
    uint32_t data = data_bytes > 0xffffffffull - 36 ? 0xffffffffu - 36 : (uint32_t)data_bytes;
    memcpy(h, "RIFF", 4);
    wav_put32(h + 4, 36 + data);
    memcpy(h + 8, "WAVEfmt ", 8);
    wav_put32(h + 16, 16);
    h[20] = 1; h[21] = 0;   /* PCM */
    h[22] = 2; h[23] = 0;   /* channels */
    wav_put32(h + 24, SOUND_OUT_RATE);
    wav_put32(h + 28, SOUND_OUT_RATE * 4);
    h[32] = 4; h[33] = 0;   /* bytes per frame */
    h[34] = 16; h[35] = 0;  /* bits per sample */
    memcpy(h + 36, "data", 4);
    wav_put32(h + 40, data);
}

/* Consumes the ring at real-time pace. When the producer falls behind it
 * takes what there is and forgives the rest: no silence is made up. */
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
        owed += us * SOUND_OUT_RATE;
        unsigned int want = (unsigned int)(owed / 1000000);
        owed %= 1000000;
        unsigned int got = ring_take(sound_wav ? out.data() : nullptr, want);
        if (got < want)
            owed = 0;
        if (got == 0)
            continue;
        /* The producer has work only once the queue has room for it. */
        if (sound_ring_count < SOUND_QUEUE_FRAMES)
            sound_wake.notify_all();
        if (sound_wav) {
            lock.unlock();
            size_t bytes = (size_t)got * 4;
            if (sound_wav_bytes + bytes <= 0xffffffffull - 36 &&
                fwrite(out.data(), 1, bytes, sound_wav) == bytes)
                sound_wav_bytes += bytes;
            lock.lock();
        }
    }
}

static void sdl_audio_fill(uint8_t *stream, int len)
{
    int16_t *out = (int16_t *)stream;
    unsigned int frames = (unsigned int)len / 4;
    unsigned int got;
    {
        std::lock_guard<std::mutex> guard(sound_lock);
        got = ring_take(out, frames);
    }
    sound_wake.notify_all();
    int vl = sound_vol_left.load(), vr = sound_vol_right.load();
    if (vl != 100 || vr != 100) {
        for (unsigned int i = 0; i < got; i++) {
            out[i * 2] = (int16_t)(out[i * 2] * vl / 100);
            out[i * 2 + 1] = (int16_t)(out[i * 2 + 1] * vr / 100);
        }
    }
    memset(out + got * 2, 0, (size_t)(frames - got) * 4);
}

/* }==== */

/* {==== back-ends */

static int sdl_device_open(void)
{
    const velk_sdl_ops *sdl = velk_sdl_load();
    if (!sdl || sdl->audio_start() != 0) {
        fprintf(stderr, "sound_open: SDL audio: %s\n", velk_sdl_error());
        return -1;
    }
    int frames = 0;
    if (sdl->audio_open(SOUND_OUT_RATE, SOUND_SDL_SAMPLES, sdl_audio_fill, &frames) != 0) {
        fprintf(stderr, "sound_open: SDL audio device: %s\n", sdl->error());
        sdl->audio_close();
        return -1;
    }
    sound_device = sdl;
    sound_device_frames.store(frames);
    return 0;
}

static void sdl_device_close(void)
{
    if (sound_device)
        sound_device->audio_close();
    sound_device = nullptr;
    sound_device_frames.store(0);
}

static int wav_open(const char *path)
{
    sound_wav = fopen(path, "wbe");
    if (!sound_wav) {
        fprintf(stderr, "sound_open: cannot write %s: %s\n", path, strerror(errno));
        return -1;
    }
    unsigned char h[WAV_HEADER_BYTES];
    wav_header(h, 0);
    sound_wav_bytes = 0;
    if (fwrite(h, 1, sizeof h, sound_wav) != sizeof h) {
        fclose(sound_wav);
        sound_wav = nullptr;
        return -1;
    }
    return 0;
}

static int wav_close(void)
{
    if (!sound_wav)
        return 0;
    unsigned char h[WAV_HEADER_BYTES];
    wav_header(h, sound_wav_bytes);
    int r = fseek(sound_wav, 0, SEEK_SET) == 0 && fwrite(h, 1, sizeof h, sound_wav) == sizeof h
                ? 0 : -1;
    if (fclose(sound_wav) != 0)
        r = -1;
    sound_wav = nullptr;
    return r;
}

/* Opens the consumer VELK_AUDIO names; 0 or -1. */
static int backend_open(void)
{
    const char *env = getenv("VELK_AUDIO");
    if (!env || !*env) {
        if (velk_video_is_sdl()) {
            if (sdl_device_open() == 0) {
                sound_backend = BACKEND_SDL;
                return 0;
            }
            fprintf(stderr, "sound_open: no sound device; the sound goes nowhere\n");
        }
        sound_backend = BACKEND_NULL;
        return 0;
    }
    if (strcmp(env, "null") == 0) {
        sound_backend = BACKEND_NULL;
        return 0;
    }
    if (strcmp(env, "sdl") == 0) {
        sound_backend = BACKEND_SDL;
        return sdl_device_open();
    }
    if (strncmp(env, "wav:", 4) == 0 && env[4]) {
        sound_backend = BACKEND_WAV;
        return wav_open(env + 4);
    }
    fprintf(stderr, "VELK_AUDIO: unknown back-end \"%s\" (sdl, null or wav:PATH)\n", env);
    return -1;
}

/* }==== */

int sound_open(sound_callback cb, void *user)
{
    if (velk_fault_hit("sound_open"))
        return -1;
    if (sound_is_open || !cb)
        return -1;
    if (backend_open() != 0)
        return -1;
    sound_cb = cb;
    sound_user = user;
    {
        std::lock_guard<std::mutex> guard(sound_lock);
        ring_clear();
        sound_running = true;
    }
    try {
        sound_producer = std::thread(producer_main);
        if (sound_backend != BACKEND_SDL)
            sound_pacer = std::thread(pacer_main);
    } catch (...) {
        {
            std::lock_guard<std::mutex> guard(sound_lock);
            sound_running = false;
        }
        sound_wake.notify_all();
        if (sound_producer.joinable())
            sound_producer.join();
        sdl_device_close();
        wav_close();
        return -1;
    }
    if (sound_device)
        sound_device->audio_pause(0);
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
    sdl_device_close();
    int r = wav_close();
    {
        std::lock_guard<std::mutex> guard(sound_lock);
        ring_clear();
    }
    sound_cb = nullptr;
    sound_user = nullptr;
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
    unsigned int frames = sound_ring_count + (unsigned int)sound_device_frames.load();
    return (int)((uint64_t)frames * 1000 / SOUND_OUT_RATE);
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
    sound_in_chans = channels;
    sound_chans = channels;
    return 0;
}

int sound_set_rate(int rate)
{
    if (velk_fault_hit("sound_set_rate") || rate < 8000 || rate > 192000)
        return -1;
    std::lock_guard<std::mutex> guard(sound_lock);
    sound_in_rate = rate;
    sound_rate = rate;
    return 0;
}
