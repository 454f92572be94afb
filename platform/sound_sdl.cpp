/* The sound output's SDL back-end: the SDL audio device, reached through
 * the SDL module, pulls the ring from SDL's audio thread with the volume
 * applied. It is opened at the audio's rate, or at the rate it keeps when
 * it takes no other. Opened, reopened and closed by the thread that opens
 * the output or by the producer (never both at once). */
#include <atomic>
#include <stdint.h>
#include <stdio.h>

#include "platform/internal.h"
#include "platform/sdl/sdl_module.h"
#include "platform/sound_backend.h"

#define SDL_SAMPLES 1024

static const velk_sdl_ops *sdl_device;   /* the module, while its device is open */
static int sdl_rate;                     /* the rate it plays at */

static void sdl_fill(uint8_t *stream, int len)
{
    velk_sound_fill((int16_t *)stream, (unsigned int)len / 4, 1);
}

/* The device at rate, paused; the rate it plays at, or -1. */
static int sdl_start_at(const velk_sdl_ops *sdl, int rate)
{
    int frames = 0, got = 0;
    if (sdl->audio_open(rate, SDL_SAMPLES, sdl_fill, &frames, &got) != 0)
        return -1;
    velk_sound_device_frames(frames);
    return got;
}

static int sdl_open(const char *, int rate)
{
    const velk_sdl_ops *sdl = velk_sdl_load();
    if (!sdl || sdl->audio_start() != 0) {
        fprintf(stderr, "sound_open: SDL audio: %s\n", velk_sdl_error());
        return -1;
    }
    int got = sdl_start_at(sdl, rate);
    if (got < 0) {
        fprintf(stderr, "sound_open: SDL audio device: %s\n", sdl->error());
        sdl->audio_close();
        return -1;
    }
    sdl_device = sdl;
    sdl_rate = got;
    return got;
}

static void sdl_start(void)
{
    if (sdl_device)
        sdl_device->audio_pause(0);
}

static int sdl_close(void)
{
    if (sdl_device)
        sdl_device->audio_close();
    sdl_device = nullptr;
    return 0;
}

/* Again at a new rate, playing; at its old one when the new one fails. */
static int sdl_set_rate(int rate)
{
    const velk_sdl_ops *sdl = sdl_device;
    if (!sdl)
        return -1;
    sdl->audio_device_close();
    int got = sdl_start_at(sdl, rate);
    if (got < 0) {
        fprintf(stderr, "sound: SDL audio device at %d Hz: %s\n", rate, sdl->error());
        got = sdl_start_at(sdl, sdl_rate);
    }
    if (got < 0)
        return -1;
    sdl_rate = got;
    sdl->audio_pause(0);
    return got;
}

static int sdl_out_rate(int rate)
{
    return rate;
}

const sound_ops sound_sdl_ops = {
    "sdl", SOUND_PULLED, sdl_open, nullptr, sdl_start, sdl_close, sdl_set_rate, sdl_out_rate,
    nullptr, 0, 1,
};
