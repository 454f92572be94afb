/* ossplay: plays a raw 16-bit little-endian file through the OSS device at
 * the rate and channel count given, then waits for the device to drain.
 * Busybox has no player, and the device's default (8 kHz, 8-bit mono)
 * would not record exactly. Built static for the emulated console's guest
 * by tests/console-vm.
 *
 *   ossplay RATE CHANNELS FILE [DEVICE]
 *
 * Exits 0 when everything was written and the device took the format and
 * rate asked for; prints what the device answered otherwise. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/soundcard.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: ossplay RATE CHANNELS FILE [DEVICE]\n");
        return 2;
    }
    int rate = atoi(argv[1]), channels = atoi(argv[2]);
    const char *device = argc > 4 ? argv[4] : "/dev/dsp";
    int in = open(argv[3], O_RDONLY);
    int dsp = open(device, O_WRONLY);
    if (in < 0 || dsp < 0) {
        perror("ossplay: open");
        return 1;
    }
    int format = AFMT_S16_LE, got_channels = channels, got_rate = rate;
    if (ioctl(dsp, SNDCTL_DSP_SETFMT, &format) < 0 || format != AFMT_S16_LE ||
        ioctl(dsp, SNDCTL_DSP_CHANNELS, &got_channels) < 0 || got_channels != channels ||
        ioctl(dsp, SNDCTL_DSP_SPEED, &got_rate) < 0 || got_rate != rate) {
        fprintf(stderr, "ossplay: the device answered format %#x, %d channels, %d Hz\n",
                format, got_channels, got_rate);
        return 1;
    }
    /* Small writes, as the console's driver copies each through a buffer. */
    char buf[4096];
    ssize_t n;
    long total = 0;
    while ((n = read(in, buf, sizeof buf)) > 0) {
        ssize_t off = 0;
        while (off < n) {
            ssize_t w = write(dsp, buf + off, (size_t)(n - off));
            if (w <= 0) {
                perror("ossplay: write");
                return 1;
            }
            off += w;
        }
        total += n;
    }
    if (ioctl(dsp, SNDCTL_DSP_SYNC, 0) < 0)
        perror("ossplay: SNDCTL_DSP_SYNC");
    close(dsp);
    printf("ossplay: %ld bytes at %d Hz, %d channels\n", total, rate, channels);
    return 0;
}
