/* Fuzz target: bytes from a console input device (evdev) through a FIFO
 * into the key poll, in the 16-byte layout of 32-bit MIPS or the 24-byte
 * one of a 64-bit host (the first byte's low bit chooses), on the fake
 * clock, whose steps pass the slider's quit time and the keys' repeat.
 *
 * Checked: keys reported as gone down are among the keys reported down or
 * repeating; only the bits of the console's key table (and quit) are ever
 * held or reported. Afterwards every key is released and the FIFO drained,
 * so each input starts alike. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/input.h"
#include "platform/velk_test.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

const size_t kMaxBytes = 60000;   /* below a pipe's capacity: one write */
const int kStepMs = 300;
const uint32_t kKnown = KEY_UP | KEY_LEFT | KEY_DOWN | KEY_RIGHT | KEY_QUIT | KEY_MENU |
                        KEY_PAGE_UP | KEY_PAGE_DOWN | KEY_X | KEY_A | KEY_SWITCH | KEY_Y |
                        KEY_VOL_UP | KEY_VOL_DOWN;

char fifo_dir[] = "/tmp/orvo-fuzz-evdev-XXXXXX";
char fifo_path[64];
int fifo_writer = -1;

void done(void)
{
    if (fifo_writer >= 0)
        close(fifo_writer);
    unlink(fifo_path);
    rmdir(fifo_dir);
}

bool ready(void)
{
    if (fifo_writer >= 0)
        return true;
    if (!mkdtemp(fifo_dir))
        return false;
    snprintf(fifo_path, sizeof fifo_path, "%s/event0", fifo_dir);
    if (mkfifo(fifo_path, 0600) != 0)
        return false;
    fifo_writer = open(fifo_path, O_RDWR | O_NONBLOCK);
    if (fifo_writer < 0)
        return false;
    atexit(done);
    setenv("VELK_EVDEV", fifo_path, 1);
    velk_test_clock(1);
    return true;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!ready())
        abort();
    int layout = size > 0 && (data[0] & 1) ? 24 : 16;
    if (size > 0) {
        data++;
        size--;
    }
    if (size > kMaxBytes)
        size = kMaxBytes;
    velk_test_evdev_layout(layout);
    if (key_open() != 0)
        abort();
    if (size > 0 && write(fifo_writer, data, size) != (ssize_t)size)
        abort();
    int polls = 4 + (int)(size / (size_t)layout);
    for (int i = 0; i < polls; i++) {
        uint32_t k[4] = {0, 0, 0, 0};
        key_check(k);
        if ((k[0] & ~k[2]) != 0 || ((k[0] | k[1] | k[2] | k[3]) & ~kKnown) != 0)
            abort();
        velk_test_clock_advance(kStepMs);
    }
    key_close();
    velk_test_key_up(0xffffffffu);
    uint32_t k[4];
    key_check(k);
    char drain[4096];
    while (read(fifo_writer, drain, sizeof drain) > 0) {
    }
    return 0;
}
