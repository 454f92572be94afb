/* The console's buttons through evdev: the input devices that report keys
 * (/dev/input/event*; VELK_EVDEV names others, "PATH:PATH...", or "none"),
 * read without blocking at each key poll of the main thread and turned into
 * the player's key bits by one table. The events are decoded in the
 * kernel's layout: on the console's 32-bit kernel an event is 16 bytes (two
 * 32-bit time fields, u16 type, u16 code, s32 value), on a 64-bit host 24
 * (two 64-bit time fields); the decoder takes either explicitly. Auto-repeat is
 * input.cpp's, as for every source; the kernel's repeats are ignored.
 * The power slider and the hold switch (KEY_POWER and KEY_PAUSE, named the
 * other way round by some sources) both lock the buttons while they are
 * down: the keys held then go up, and nothing but the volume comes through
 * until the switch is up again. A push of KEY_POWER that is up again
 * within a second quits the player (it ends in order, its settings saved);
 * a switch held longer (a hold, whichever code it has) only locks.
 * Main thread, but for velk_evdev_poll_fds, which sys_wait calls there too. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <linux/input.h>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/kernel.h"
#include "platform/velk_test.h"

#define EVDEV_DIR "/dev/input"
#define EVDEV_MAX_DEVICES 8
#define EVDEV_RECORD_MAX 24        /* bytes of one event in the larger layout */
#define EVDEV_READ_EVENTS 64       /* events a read takes */
#define EVDEV_POWER_QUIT_MS 1000   /* a push of the slider shorter than this quits */
/* The kernel's record: its time fields are longs of the kernel, 32 bits on
 * the console. Not sizeof(struct input_event): a C library with a 64-bit
 * time_t on a 32-bit system (musl) makes that 24 while the kernel writes 16. */
#define EVDEV_NATIVE_RECORD (sizeof(long) == 4 ? 16u : 24u)

/* The player's key bits (input.h, whose names linux/input.h takes for its
 * key codes). */
enum : uint32_t {
    KEY_UP_BIT = 0x1, KEY_LEFT_BIT = 0x4, KEY_DOWN_BIT = 0x10, KEY_RIGHT_BIT = 0x40,
    KEY_QUIT_BIT = 0x100, KEY_MENU_BIT = 0x200, KEY_PAGE_UP_BIT = 0x400,
    KEY_PAGE_DOWN_BIT = 0x800, KEY_X_BIT = 0x1000, KEY_A_BIT = 0x2000, KEY_SWITCH_BIT = 0x4000,
    KEY_Y_BIT = 0x8000, KEY_VOL_UP_BIT = 0x10000, KEY_VOL_DOWN_BIT = 0x20000
};

/* The console's key codes and the player's bits; two buttons may share a
 * bit (B and Left both go back). */
static const struct {
    unsigned short code;
    uint32_t bit;
} evdev_keys[] = {
    {KEY_UP, KEY_UP_BIT},          {KEY_DOWN, KEY_DOWN_BIT},
    {KEY_LEFT, KEY_LEFT_BIT},      {KEY_RIGHT, KEY_RIGHT_BIT},
    {KEY_LEFTCTRL, KEY_A_BIT},     /* A: choose */
    {KEY_LEFTALT, KEY_LEFT_BIT},   /* B: back */
    {KEY_SPACE, KEY_X_BIT},        /* X: action 2 */
    {KEY_LEFTSHIFT, KEY_Y_BIT},    /* Y: action 3 */
    {KEY_TAB, KEY_PAGE_UP_BIT},    /* L */
    {KEY_BACKSPACE, KEY_PAGE_DOWN_BIT},   /* R */
    {KEY_ENTER, KEY_SWITCH_BIT},   /* START: list / now playing */
    {KEY_ESC, KEY_MENU_BIT},       /* SELECT: main menu; with Left or B: power off */
    {KEY_VOLUMEUP, KEY_VOL_UP_BIT},       /* Dingux: slider held + up */
    {KEY_VOLUMEDOWN, KEY_VOL_DOWN_BIT},   /* Dingux: slider held + down */
};

struct evdev_device {
    int fd;
    std::string path;
    unsigned char carry[EVDEV_RECORD_MAX];   /* the start of a record not read whole */
    unsigned int carried;
};

static std::vector<evdev_device> evdev_devices;
static unsigned int evdev_record;        /* bytes an event: 16 or 24 */
static int evdev_forced_record;          /* velk_test_evdev_layout */
static unsigned int evdev_switches;      /* KEY_POWER, KEY_PAUSE down: bits 0, 1 */
static int evdev_power_down_at;
static int evdev_power_chord;            /* another key came while the slider was down */

uint32_t velk_evdev_key_bit(unsigned int code)
{
    for (const auto &k : evdev_keys)
        if (k.code == code)
            return k.bit;
    return 0;
}

#ifdef VELK_TEST_SEAM
void velk_test_evdev_layout(int record_bytes)
{
    evdev_forced_record = record_bytes == 16 || record_bytes == 24 ? record_bytes : 0;
}
#endif

int velk_evdev_decode(const unsigned char *rec, unsigned int record_bytes, unsigned int *type,
                      unsigned int *code, int *value)
{
    unsigned int at;
    if (record_bytes == 16)
        at = 8;    /* two 32-bit time fields */
    else if (record_bytes == 24)
        at = 16;   /* two 64-bit time fields */
    else
        return -1;
    uint16_t t, c;
    int32_t v;
    memcpy(&t, rec + at, 2);
    memcpy(&c, rec + at + 2, 2);
    memcpy(&v, rec + at + 4, 4);
    *type = t;
    *code = c;
    *value = v;
    return 0;
}

/* Whether the device at fd reports keys. */
static int reports_keys(int fd)
{
    unsigned long bits[(EV_MAX + 8 * sizeof(unsigned long)) / (8 * sizeof(unsigned long))];
    memset(bits, 0, sizeof bits);
    if (velk_k_ioctl("evdev", fd, EVIOCGBIT(0, sizeof bits), bits) < 0)
        return 0;
    return (bits[EV_KEY / (8 * sizeof(unsigned long))] >> (EV_KEY % (8 * sizeof(unsigned long)))) & 1;
}

static void evdev_add(const std::string &path, int explicit_path)
{
    if (evdev_devices.size() >= EVDEV_MAX_DEVICES)
        return;
    int fd = velk_k_open("evdev", path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        if (explicit_path)
            fprintf(stderr, "key_open: %s: %s\n", path.c_str(), strerror(errno));
        return;
    }
    /* A device named in VELK_EVDEV is taken as it is (a FIFO of events in a
     * test answers no ioctl); the ones found are kept when they report keys. */
    if (!explicit_path && !reports_keys(fd)) {
        close(fd);
        return;
    }
    evdev_devices.push_back(evdev_device{fd, path, {0}, 0});
}

int velk_evdev_open(void)
{
    velk_evdev_close();
    evdev_record = evdev_forced_record ? (unsigned)evdev_forced_record : EVDEV_NATIVE_RECORD;
    const char *env = getenv("VELK_EVDEV");
    try {
        if (env && *env) {
            if (strcmp(env, "none") == 0)
                return 0;
            std::string list = env;
            size_t at = 0;
            while (at <= list.size()) {
                size_t end = list.find(':', at);
                if (end == std::string::npos)
                    end = list.size();
                if (end > at)
                    evdev_add(list.substr(at, end - at), 1);
                at = end + 1;
            }
            return 0;
        }
#ifdef VELK_CONSOLE
        DIR *d = opendir(EVDEV_DIR);
        if (!d)
            return 0;
        std::vector<std::string> names;
        while (struct dirent *e = readdir(d))
            if (strncmp(e->d_name, "event", 5) == 0)
                names.push_back(e->d_name);
        closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string &n : names)
            evdev_add(std::string(EVDEV_DIR "/") + n, 0);
        if (evdev_devices.empty())
            fprintf(stderr, "key_open: no input device in " EVDEV_DIR " reports keys\n");
#endif
    } catch (...) {
        fprintf(stderr, "key_open: out of memory for the input devices\n");
    }
    return 0;
}

void velk_evdev_close(void)
{
    for (evdev_device &d : evdev_devices)
        close(d.fd);
    evdev_devices.clear();
    evdev_switches = 0;
}

int velk_evdev_poll_fds(struct pollfd *fds, int max)
{
    int n = 0;
    for (const evdev_device &d : evdev_devices) {
        if (n >= max)
            break;
        fds[n].fd = d.fd;
        fds[n].events = POLLIN;
        fds[n].revents = 0;
        n++;
    }
    return n;
}

/* One key event of a device at now. */
static void evdev_key(unsigned int code, int value, int now)
{
    if (value == 2)
        return;   /* the kernel's repeat: input.cpp makes its own */
    int down = value != 0;
    if (code == KEY_POWER || code == KEY_PAUSE) {
        unsigned int sw = code == KEY_POWER ? 1u : 2u;
        if (down && !(evdev_switches & sw)) {
            if (evdev_switches == 0) {
                /* The lock begins: what is held goes up. */
                uint32_t held = velk_input_held() & ~(KEY_VOL_UP_BIT | KEY_VOL_DOWN_BIT);
                if (held)
                    velk_input_release(held);
            }
            evdev_switches |= sw;
            if (code == KEY_POWER) {
                evdev_power_down_at = now;
                evdev_power_chord = 0;
            }
        } else if (!down && (evdev_switches & sw)) {
            evdev_switches &= ~sw;
            if (code == KEY_POWER && !evdev_power_chord &&
                now - evdev_power_down_at < EVDEV_POWER_QUIT_MS) {
                velk_input_key(KEY_QUIT_BIT, 1);
                velk_input_key(KEY_QUIT_BIT, 0);
            }
        }
        return;
    }
    /* Dingux's slider held with the d-pad gives the volume and brightness
     * keys: a push that went with one of them is no quit. */
    if (evdev_switches)
        evdev_power_chord = 1;
    uint32_t bit = velk_evdev_key_bit(code);
    if (!bit)
        return;
    if (evdev_switches && !(bit & (KEY_VOL_UP_BIT | KEY_VOL_DOWN_BIT)))
        return;
    velk_input_key(bit, down);
}

/* Takes the whole records at the start of bytes; returns the bytes used. */
static unsigned int evdev_take(const unsigned char *bytes, unsigned int count, int now)
{
    unsigned int used = 0;
    while (count - used >= evdev_record) {
        unsigned int type, code;
        int value;
        if (velk_evdev_decode(bytes + used, evdev_record, &type, &code, &value) == 0 &&
            type == EV_KEY)
            evdev_key(code, value, now);
        used += evdev_record;
    }
    return used;
}

void velk_evdev_pump(int now)
{
    unsigned char buf[EVDEV_RECORD_MAX + EVDEV_READ_EVENTS * EVDEV_RECORD_MAX];
    for (size_t i = 0; i < evdev_devices.size(); i++) {
        evdev_device &d = evdev_devices[i];
        for (;;) {
            memcpy(buf, d.carry, d.carried);
            ssize_t n = velk_k_read("evdev", d.fd, buf + d.carried,
                                    (size_t)EVDEV_READ_EVENTS * evdev_record);
            if (n <= 0) {
                if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    /* Unplugged, or the writer of a pipe is gone: that
                     * device has nothing more to say. */
                    if (n < 0)
                        fprintf(stderr, "key_check: %s: %s\n", d.path.c_str(), strerror(errno));
                    close(d.fd);
                    evdev_devices.erase(evdev_devices.begin() + (long)i);
                    i--;
                }
                break;
            }
            unsigned int have = d.carried + (unsigned int)n;
            unsigned int used = evdev_take(buf, have, now);
            d.carried = have - used;
            memcpy(d.carry, buf + used, d.carried);
        }
    }
}

int velk_evdev_count(void)
{
    return (int)evdev_devices.size();
}

#ifdef VELK_TEST_SEAM
int velk_test_evdev_decode(const unsigned char *rec, unsigned int record_bytes, unsigned int *type,
                           unsigned int *code, int *value)
{
    return velk_evdev_decode(rec, record_bytes, type, code, value);
}

uint32_t velk_test_evdev_key_bit(unsigned int code)
{
    return velk_evdev_key_bit(code);
}
#endif
