/* Preloaded into the player by the browser's end-to-end test: an open of the
 * path named by ORVO_TEST_HOLD_OPEN waits until the file named by
 * ORVO_TEST_HOLD_RELEASE exists (at most a minute), so that the library scan
 * is still running when its progress message is photographed. Every other
 * open goes straight to the C library. */
/* Both entry points are defined by their own names, so the headers must not
 * turn open into open64 as glibc's do for 64-bit file offsets on a 32-bit
 * processor. musl's open has 64-bit offsets already, and its headers make
 * open64 a name for open: there open alone is the entry point. */
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

typedef int (*open_fn)(const char *, int, ...);

static void hold(const char *path)
{
    const char *held = getenv("ORVO_TEST_HOLD_OPEN");
    const char *release = getenv("ORVO_TEST_HOLD_RELEASE");
    if (held == NULL || release == NULL || path == NULL || strcmp(held, path) != 0)
        return;
    for (int i = 0; i < 6000 && access(release, F_OK) != 0; i++) {
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, NULL);
    }
}

static int forward(const char *name, const char *path, int flags, mode_t mode)
{
    open_fn real = (open_fn)dlsym(RTLD_NEXT, name);
    hold(path);
    return real(path, flags, mode);
}

static mode_t mode_of(int flags, va_list ap)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char *path, int flags, ...);

int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_of(flags, ap);
    va_end(ap);
    return forward("open", path, flags, mode);
}

#ifndef open64
int open64(const char *path, int flags, ...);

int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_of(flags, ap);
    va_end(ap);
    return forward("open64", path, flags, mode);
}
#endif
