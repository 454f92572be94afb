/* The sound output's ALSA back-end, the OpenDingux console's only sound
 * device: the playback PCM /dev/snd/pcmC0D0p (VELK_PCM moves it), reached
 * through the kernel's PCM interface directly. alsa-lib would bring a
 * library of its own and its configuration tree (alsa.conf and the card
 * files), which the program folder would then have to carry, all to reach
 * one hardware device that takes a handful of ioctls; Debian has no
 * tinyalsa. 16-bit little-endian stereo, interleaved, at one of the nine
 * rates the codec takes (others fail with EINVAL, so they are converted to
 * 44.1 or 48 kHz before they get here), written a period at a time by
 * sound.cpp's writer with the volume applied (the codec has no master
 * volume of its own).
 * The drain: the part of the buffer already played is filled with silence
 * (silence_size set to the boundary), so that a drain or an underrun never
 * replays old audio; and a drain is preceded by a period's worth of
 * silence beyond the audio, since some codecs stop short of the last
 * frames. An underrun (EPIPE) or a suspend (ESTRPIPE) prepares the device
 * again and goes on. Opened, reopened and closed by the thread that opens
 * the output or by the producer while the writer is stopped; written by the
 * writer. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <sys/ioctl.h>
#include <time.h>
#include <sound/asound.h>

#include "platform/kernel.h"
#include "platform/sound_backend.h"

#define ALSA_DEFAULT_PATH "/dev/snd/pcmC0D0p"
#define ALSA_PERIOD_MIN 256      /* frames */
#define ALSA_PERIOD_MAX 1024
#define ALSA_PERIODS_MIN 2
#define ALSA_PERIODS_MAX 8
#define ALSA_TAIL_FRAMES 1024    /* silence written before a drain */

static int alsa_fd = -1;
static unsigned long alsa_period = ALSA_PERIOD_MAX;   /* frames, as the driver chose */
static unsigned long alsa_buffer;                     /* frames */

static const char *alsa_path(void)
{
    return velk_k_path("VELK_PCM", ALSA_DEFAULT_PATH);
}

static int alsa_ioctl(unsigned long request, void *arg)
{
    return velk_k_ioctl("pcm", alsa_fd, request, arg);
}

static struct snd_mask *hw_mask(struct snd_pcm_hw_params *p, int param)
{
    return &p->masks[param - SNDRV_PCM_HW_PARAM_FIRST_MASK];
}

static struct snd_interval *hw_interval(struct snd_pcm_hw_params *p, int param)
{
    return &p->intervals[param - SNDRV_PCM_HW_PARAM_FIRST_INTERVAL];
}

static void hw_only(struct snd_pcm_hw_params *p, int param, unsigned int bit)
{
    struct snd_mask *m = hw_mask(p, param);
    memset(m, 0, sizeof *m);
    m->bits[bit / 32] = 1u << (bit % 32);
}

static void hw_range(struct snd_pcm_hw_params *p, int param, unsigned int min, unsigned int max)
{
    struct snd_interval *i = hw_interval(p, param);
    i->min = min;
    i->max = max;
}

/* Every configuration allowed, then ours: the kernel picks the rest (the
 * smallest period, the largest buffer within these bounds). */
static void hw_params_for(struct snd_pcm_hw_params *p, int rate)
{
    memset(p, 0, sizeof *p);
    for (int m = SNDRV_PCM_HW_PARAM_FIRST_MASK; m <= SNDRV_PCM_HW_PARAM_LAST_MASK; m++)
        memset(hw_mask(p, m), 0xff, sizeof(struct snd_mask));
    for (int i = SNDRV_PCM_HW_PARAM_FIRST_INTERVAL; i <= SNDRV_PCM_HW_PARAM_LAST_INTERVAL; i++)
        hw_range(p, i, 0, UINT_MAX);
    p->rmask = ~0u;
    p->info = ~0u;
    hw_only(p, SNDRV_PCM_HW_PARAM_ACCESS, SNDRV_PCM_ACCESS_RW_INTERLEAVED);
    hw_only(p, SNDRV_PCM_HW_PARAM_FORMAT, SNDRV_PCM_FORMAT_S16_LE);
    hw_only(p, SNDRV_PCM_HW_PARAM_SUBFORMAT, SNDRV_PCM_SUBFORMAT_STD);
    hw_range(p, SNDRV_PCM_HW_PARAM_CHANNELS, 2, 2);
    hw_range(p, SNDRV_PCM_HW_PARAM_SAMPLE_BITS, 16, 16);
    hw_range(p, SNDRV_PCM_HW_PARAM_FRAME_BITS, 32, 32);
    hw_range(p, SNDRV_PCM_HW_PARAM_RATE, (unsigned int)rate, (unsigned int)rate);
    hw_range(p, SNDRV_PCM_HW_PARAM_PERIOD_SIZE, ALSA_PERIOD_MIN, ALSA_PERIOD_MAX);
    hw_range(p, SNDRV_PCM_HW_PARAM_PERIODS, ALSA_PERIODS_MIN, ALSA_PERIODS_MAX);
}

static void alsa_shut(void)
{
    if (alsa_fd >= 0)
        close(alsa_fd);
    alsa_fd = -1;
}

/* The device at rate (one of the nine), prepared; the rate, or -1. */
static int alsa_open_at(int rate)
{
    const char *path = alsa_path();
    alsa_fd = velk_k_open_device("pcm", path, O_RDWR);
    if (alsa_fd < 0) {
        fprintf(stderr, "sound_open: %s: %s\n", path, strerror(errno));
        return -1;
    }
    const char *what = nullptr;
    struct snd_pcm_hw_params hw;
    hw_params_for(&hw, rate);
    if (alsa_ioctl(SNDRV_PCM_IOCTL_HW_PARAMS, &hw) != 0) {
        what = "16-bit stereo at the rate";
    } else {
        alsa_period = hw_interval(&hw, SNDRV_PCM_HW_PARAM_PERIOD_SIZE)->min;
        alsa_buffer = hw_interval(&hw, SNDRV_PCM_HW_PARAM_BUFFER_SIZE)->min;
        if (alsa_period == 0 || alsa_period > SOUND_WRITE_MAX || alsa_buffer < alsa_period) {
            errno = EINVAL;
            what = "a period it can be written in";
        }
    }
    if (!what) {
        /* The kernel's boundary, as it works it out from the buffer. */
        snd_pcm_uframes_t boundary = alsa_buffer;
        while (boundary * 2 <= (snd_pcm_uframes_t)LONG_MAX - alsa_buffer)
            boundary *= 2;
        struct snd_pcm_sw_params sw;
        memset(&sw, 0, sizeof sw);
        sw.period_step = 1;
        sw.avail_min = alsa_period;
        sw.xfer_align = 1;
        sw.start_threshold = alsa_period;
        sw.stop_threshold = alsa_buffer;
        sw.silence_threshold = 0;
        sw.silence_size = boundary;
        sw.boundary = boundary;
        if (alsa_ioctl(SNDRV_PCM_IOCTL_SW_PARAMS, &sw) != 0)
            what = "its software parameters";
        else if (alsa_ioctl(SNDRV_PCM_IOCTL_PREPARE, nullptr) != 0)
            what = "to be prepared";
    }
    if (what) {
        fprintf(stderr, "sound_open: %s refuses %s (%d Hz): %s\n", path, what, rate,
                strerror(errno));
        alsa_shut();
        return -1;
    }
    return rate;
}

static int alsa_open(const char *, int rate)
{
    return alsa_open_at(velk_sound_codec_out_rate(rate));
}

/* After an underrun or a suspend: ready to be written again. */
static int alsa_recover(int err)
{
    if (err == ESTRPIPE) {
        int r;
        while ((r = alsa_ioctl(SNDRV_PCM_IOCTL_RESUME, nullptr)) != 0 && errno == EAGAIN)
            usleep(10000);
        if (r == 0)
            return 0;
    }
    return alsa_ioctl(SNDRV_PCM_IOCTL_PREPARE, nullptr);
}

/* Writes count frames, all of them unless the device fails. */
static int alsa_put(const int16_t *frames, unsigned long count)
{
    while (count > 0) {
        struct snd_xferi x;
        x.result = 0;
        x.buf = (void *)frames;
        x.frames = count;
        if (alsa_ioctl(SNDRV_PCM_IOCTL_WRITEI_FRAMES, &x) != 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            if ((errno == EPIPE || errno == ESTRPIPE) && alsa_recover(errno) == 0)
                continue;
            return -1;
        }
        if (x.result <= 0 || (unsigned long)x.result > count) {
            errno = EIO;
            return -1;
        }
        frames += x.result * 2;
        count -= (unsigned long)x.result;
    }
    return 0;
}

/* The audio written plays to its last frame. */
static void alsa_drain(void)
{
    static const int16_t tail[ALSA_TAIL_FRAMES * 2] = {0};
    if (alsa_fd < 0)
        return;
    if (alsa_put(tail, ALSA_TAIL_FRAMES) == 0)
        alsa_ioctl(SNDRV_PCM_IOCTL_DRAIN, nullptr);
}

static int alsa_close(void)
{
    if (alsa_fd >= 0)
        alsa_ioctl(SNDRV_PCM_IOCTL_DROP, nullptr);
    alsa_shut();
    return 0;
}

static int alsa_set_rate(int rate)
{
    alsa_drain();
    alsa_shut();
    return alsa_open_at(rate);
}

static int alsa_write(const int16_t *frames, unsigned int count)
{
    if (alsa_fd < 0)
        return -1;
    if (alsa_put(frames, count) != 0) {
        static int told;
        if (!told++)
            fprintf(stderr, "sound: %s: %s\n", alsa_path(), strerror(errno));
        return -1;
    }
    snd_pcm_sframes_t delay = 0;
    if (alsa_ioctl(SNDRV_PCM_IOCTL_DELAY, &delay) == 0)
        velk_sound_device_frames(delay > 0 && delay < 0x7fffffff ? (int)delay : 0);
    return 0;
}

static int alsa_present(void)
{
    return access(alsa_path(), F_OK) == 0;
}

const sound_ops sound_alsa_ops = {
    "alsa", SOUND_PUSHED, alsa_open, alsa_present, nullptr, alsa_close, alsa_set_rate,
    velk_sound_codec_out_rate, alsa_write, ALSA_PERIOD_MAX, 1,
};
