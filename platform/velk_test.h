/* Test seams of libvelk. Tests (and only tests) drive the platform through
 * these: a fake clock, injected failures of named operations, injected key
 * and touch events, a fixed battery level and the last picture shown.
 *
 * Only the testing build of the library (velk-testing, built with
 * VELK_TEST_SEAM, a libvelk.so of its own that the tests link) has them;
 * the libvelk.so of the program folder exports none of them, and outside
 * the testing builds velk_fault_hit is 0 where it is asked. */
#ifndef VELK_TEST_H
#define VELK_TEST_H

#include <stddef.h>
#include <stdint.h>
#include "platform/export.h"
#include "platform/fb.h"

/* Exported by the testing build only; elsewhere what the library itself
 * calls of the seams stays inside it. */
#ifdef VELK_TEST_SEAM
#define VELK_TEST_API VELK_EXPORT
#else
#define VELK_TEST_API __attribute__((visibility("hidden")))
#endif

VELK_BEGIN_DECLS

/* Fake clock: while on, clock_msec returns the fake time (starting at 1) and
 * clock_msleep advances it instead of sleeping. */
VELK_TEST_API void velk_test_clock(int on);
VELK_TEST_API void velk_test_clock_set(int msec);
VELK_TEST_API void velk_test_clock_advance(int msec);

/* Makes calls nth .. nth + count - 1 (counted from 1, from now on) of the
 * named operation fail; count -1 fails every call from nth on; nth 0 clears.
 * Names are the function names, one table in fault.cpp: "file_fopen",
 * "file_open", "file_open_regular", "file_list_dir", "file_mkdir",
 * "file_rename", "file_remove", "file_sync" (the fsync of a durable write),
 * "sound_open", "sound_close", "sound_set_format", "sound_set_channels",
 * "sound_set_rate", "sound_check_format", "sound_get_volume",
 * "sound_set_volume", "fb_open", "fb_close", "fb_create", "key_open",
 * "key_close", "touch_open", "touch_close", "sys_init", "sys_exit",
 * "sock_init", "sock_exit", "http_open", "image_create" (libvelk-image),
 * "list_cur_playlist_read" (the player's reading of current.m3u), and the
 * kernel steps below. A name not in the table arms nothing: the call says
 * so on standard error and returns -1 (0 otherwise), so that a misspelt
 * name cannot leave a test passing without its fault.
 * velk_test_fault_reset clears every fault. */
VELK_TEST_API int velk_test_fault(const char *op, int nth, int count);
/* Makes every call of the named operation (a name of the same table) take
 * ms milliseconds longer, in real time, as on a slow card; 0 clears.
 * velk_test_fault_reset clears it too. 0, or -1 for an unknown name. */
VELK_TEST_API int velk_test_slow(const char *op, int ms);
VELK_TEST_API void velk_test_fault_reset(void);
/* The console back-ends' steps in the kernel have fault names of their own,
 * "DEVICE.open", "DEVICE.ioctl", "DEVICE.write", "DEVICE.read", for the
 * devices "fb", "tty", "dsp", "pcm" and "evdev". A failing step gives the
 * errno set here (by default EIO for open and read, EINVAL for ioctl); a
 * failing write with no errno set writes half of its bytes (a short write). */
VELK_TEST_API int velk_test_fault_errno(const char *op, int err);
VELK_TEST_API int velk_fault_errno(const char *op);
/* Answers the back-ends' ioctls in place of the kernel, so that a regular
 * file or a pipe stands in for a device: hook(device, fd, request, arg)
 * gives the ioctl's result (-1 with errno set to refuse), or
 * VELK_IOCTL_PASS to hand it to the kernel. Null (the default) removes it. */
#define VELK_IOCTL_PASS (-1000)
typedef int (*velk_ioctl_hook)(const char *device, int fd, unsigned long request, void *arg);
VELK_TEST_API void velk_test_ioctl_hook(velk_ioctl_hook hook);
/* Used by the operations themselves (also those of libvelk-image and the
 * player): nonzero when this call is to fail. Outside the testing builds
 * it is 0 where it is asked, and no library has it. */
#ifdef VELK_TEST_SEAM
VELK_EXPORT int velk_fault_hit(const char *op);
#else
static inline int velk_fault_hit(const char *op)
{
    (void)op;
    return 0;
}
#endif

/* Events reported by the next key_check / touch_check, in order. */
VELK_TEST_API void velk_test_key_down(uint32_t mask);
VELK_TEST_API void velk_test_key_up(uint32_t mask);
VELK_TEST_API void velk_test_touch(int type, int x, int y);
/* Replaces the scripted input with a script in the format of a VELK_INPUT
 * file (times in clock_msec milliseconds); returns the number of lines
 * refused. The parser's entry point for tests and fuzzing. */
VELK_TEST_API int velk_test_input_script(const char *bytes, unsigned int count);

/* The layout of the input events key_open's devices give from now on: 16
 * bytes (32-bit time fields, as on the console), 24 (64-bit), or 0 for the
 * build's own. */
VELK_TEST_API void velk_test_evdev_layout(int record_bytes);
/* One event of record_bytes (16 or 24) as the key poll decodes it; 0 or -1. */
VELK_TEST_API int velk_test_evdev_decode(const unsigned char *rec, unsigned int record_bytes,
                                       unsigned int *type, unsigned int *code, int *value);
/* The key bit the console's key code sets, 0 for none. */
VELK_TEST_API uint32_t velk_test_evdev_key_bit(unsigned int code);

/* Battery level returned by sys_get_battery_level; -1 restores the normal
 * source. */
VELK_TEST_API void velk_test_battery(int level);

/* The picture shown by the last fb_flip (none before the first), and the
 * number of flips since fb_open. */
VELK_TEST_API const framebuffer *velk_test_shown(void);
VELK_TEST_API unsigned int velk_test_flips(void);

/* Feeds bytes, piece at a time (0: as they fit), through the answer reader of http_open and
 * sock_read, keeping up to *size body bytes in body (then *size: the count kept). Returns
 * the final status, -1 for a refused head, -2 for a body that ends in a read error. */
VELK_TEST_API int velk_test_http_parse(const char *bytes, size_t count, size_t piece, char *body,
                                     size_t *size);
/* Replaces the name look-up of http_open (getaddrinfo) with resolver,
 * called as getaddrinfo on a look-up thread; the list it gives must be one
 * that freeaddrinfo frees (getaddrinfo's own). Null restores getaddrinfo.
 * Addresses written as numbers never reach it. Set it while no look-up
 * runs. */
struct addrinfo;
typedef int (*velk_test_resolver)(const char *host, const char *port, const struct addrinfo *hints,
                                  struct addrinfo **list);
VELK_TEST_API void velk_test_set_resolver(velk_test_resolver resolver);
/* Takes ref as http_open takes a URL (base 0) or a redirect's Location from base,
 * and writes "HOST TARGET" of the request into out; 0, or -1 when refused. */
VELK_TEST_API int velk_test_http_url(const char *base, const char *ref, char *out, size_t size);

/* Files. hook(path) runs at the start of every file_open_regular, on the
 * caller's thread, so that a test can hold a reader inside its open (a
 * regular file never blocks by itself). Null (the default) removes it. */
typedef void (*file_open_hook)(const char *path);
VELK_TEST_API void file_test_set_open_hook(file_open_hook hook);
/* hook(step, path) runs at each step of the durable writes once it is
 * done: "sync" (a file's bytes are on the disk; path is none when file_sync
 * was given a stream), "rename" (path: the file replaced) and "sync_folder"
 * (path: the folder synced). Null (the default) removes it. */
typedef void (*file_sync_hook)(const char *step, const char *path);
VELK_TEST_API void file_test_set_sync_hook(file_sync_hook hook);

VELK_END_DECLS

#endif
