/* The sound output's WAV back-end (VELK_AUDIO=wav:PATH): sound.cpp's pacer
 * hands it the ring at real-time pace, before the volume, always at
 * 44100 Hz stereo (a resampler converts the other rates); close writes the
 * header's sizes. Written by the pacer only, opened and closed by the
 * thread that opens and closes the output. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "platform/sound_backend.h"

#define WAV_RATE 44100
#define WAV_HEADER_BYTES 44

static FILE *wav_file;
static uint64_t wav_bytes;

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
    wav_put32(h + 24, WAV_RATE);
    wav_put32(h + 28, WAV_RATE * 4);
    h[32] = 4; h[33] = 0;   /* bytes per frame */
    h[34] = 16; h[35] = 0;  /* bits per sample */
    memcpy(h + 36, "data", 4);
    wav_put32(h + 40, data);
}

static int wav_open(const char *path, int)
{
    wav_file = fopen(path, "wbe");
    if (!wav_file) {
        fprintf(stderr, "sound_open: cannot write %s: %s\n", path, strerror(errno));
        return -1;
    }
    unsigned char h[WAV_HEADER_BYTES];
    wav_header(h, 0);
    wav_bytes = 0;
    if (fwrite(h, 1, sizeof h, wav_file) != sizeof h) {
        fclose(wav_file);
        wav_file = nullptr;
        return -1;
    }
    return WAV_RATE;
}

static int wav_close(void)
{
    if (!wav_file)
        return 0;
    unsigned char h[WAV_HEADER_BYTES];
    wav_header(h, wav_bytes);
    int r = fseek(wav_file, 0, SEEK_SET) == 0 && fwrite(h, 1, sizeof h, wav_file) == sizeof h
                ? 0 : -1;
    if (fclose(wav_file) != 0)
        r = -1;
    wav_file = nullptr;
    return r;
}

static int wav_out_rate(int)
{
    return WAV_RATE;
}

static int wav_write(const int16_t *frames, unsigned int count)
{
    size_t bytes = (size_t)count * 4;
    if (!wav_file || wav_bytes + bytes > 0xffffffffull - 36 ||
        fwrite(frames, 1, bytes, wav_file) != bytes)
        return -1;
    wav_bytes += bytes;
    return 0;
}

const sound_ops sound_wav_ops = {
    "wav", SOUND_PACED, wav_open, nullptr, nullptr, wav_close, nullptr, wav_out_rate,
    wav_write, 0, 0,
};
