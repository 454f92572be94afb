/* The sound output's OSS back-end, the Dingux console's only sound device:
 * /dev/dsp (VELK_DSP moves it), 16-bit little-endian stereo at one of the
 * codec's nine rates, written one period at a time by sound.cpp's writer
 * (volume applied there; the device's mixer steps are too coarse). The
 * driver echoes any rate it is asked for and plays the ones it lacks at
 * 8 kHz, so the echo is never trusted: only the nine rates are asked for,
 * and everything else is converted to 44.1 or 48 kHz before it gets here.
 * Each write is copied through a large buffer of the driver, so writes stay
 * small. A FIFO or a plain file named by VELK_DSP (no device: the ioctls
 * answer ENOTTY) gets the raw frames, for tests and for piping.
 * Opened, reopened and closed by the thread that opens the output or by
 * the producer while the writer is stopped; written by the writer. */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <linux/soundcard.h>

#include "platform/kernel.h"
#include "platform/sound_backend.h"

#define OSS_DEFAULT_PATH "/dev/dsp"
#define OSS_PERIOD 512          /* frames a write: 11.6 ms at 44.1 kHz */
#define OSS_FRAGMENTS 4         /* the driver's buffer: 4 fragments of one period */
#define OSS_FRAGMENT_LOG2 11    /* 2048 bytes = OSS_PERIOD stereo frames */

static int oss_fd = -1;
static int oss_raw;             /* no sound device: frames written as they are */

static const char *oss_path(void)
{
    return velk_k_path("VELK_DSP", OSS_DEFAULT_PATH);
}

/* One setting; its echo in *value. ENOTTY: the file is no sound device. */
static int oss_set(unsigned long request, int *value)
{
    return velk_k_ioctl("dsp", oss_fd, request, value);
}

static void oss_shut(void)
{
    if (oss_fd >= 0)
        close(oss_fd);
    oss_fd = -1;
    oss_raw = 0;
}

/* Opens the device at rate (one of the nine); the rate, or -1. */
static int oss_open_at(int rate)
{
    const char *path = oss_path();
    oss_fd = velk_k_open_device("dsp", path, O_WRONLY);
    if (oss_fd < 0) {
        fprintf(stderr, "sound_open: %s: %s\n", path, strerror(errno));
        return -1;
    }
    int frag = OSS_FRAGMENTS << 16 | OSS_FRAGMENT_LOG2;
    if (oss_set(SNDCTL_DSP_SETFRAGMENT, &frag) != 0 && errno == ENOTTY) {
        oss_raw = 1;
        return rate;
    }
    /* Only a hint: a driver that keeps its own fragments is used as it is. */
    int fmt = AFMT_S16_LE, chans = 2, speed = rate;
    const char *what = nullptr;
    errno = 0;
    if (oss_set(SNDCTL_DSP_SETFMT, &fmt) != 0 || fmt != AFMT_S16_LE)
        what = "16-bit samples";
    else if (oss_set(SNDCTL_DSP_CHANNELS, &chans) != 0 || chans != 2)
        what = "stereo";
    else if (oss_set(SNDCTL_DSP_SPEED, &speed) != 0)
        what = "the rate";
    if (what) {
        fprintf(stderr, "sound_open: %s refuses %s (%d Hz): %s\n", path, what, rate,
                errno ? strerror(errno) : "another format echoed");
        oss_shut();
        return -1;
    }
    /* speed is the driver's echo; it plays the nine rates, so rate it is. */
    return rate;
}

static int oss_open(const char *, int rate)
{
    return oss_open_at(velk_sound_codec_out_rate(rate));
}

static int oss_close(void)
{
    oss_shut();
    return 0;
}

/* What was written plays out, then the device opens again at rate. */
static int oss_set_rate(int rate)
{
    if (oss_fd >= 0 && !oss_raw)
        velk_k_ioctl("dsp", oss_fd, SNDCTL_DSP_SYNC, nullptr);
    oss_shut();
    return oss_open_at(rate);
}

static int oss_write(const int16_t *frames, unsigned int count)
{
    if (oss_fd < 0)
        return -1;
    if (velk_k_write_all("dsp", oss_fd, frames, (size_t)count * 4) != 0) {
        static int told;
        if (!told++)
            fprintf(stderr, "sound: %s: %s\n", oss_path(), strerror(errno));
        return -1;
    }
    audio_buf_info space;
    if (!oss_raw && velk_k_ioctl("dsp", oss_fd, SNDCTL_DSP_GETOSPACE, &space) == 0 &&
        space.fragstotal > 0)
        velk_sound_device_frames((space.fragstotal * space.fragsize - space.bytes) / 4);
    return 0;
}

static int oss_present(void)
{
    return access(oss_path(), F_OK) == 0;
}

const sound_ops sound_oss_ops = {
    "oss", SOUND_PUSHED, oss_open, oss_present, nullptr, oss_close, oss_set_rate,
    velk_sound_codec_out_rate, oss_write, OSS_PERIOD, 1,
};
