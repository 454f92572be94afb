/* The console back-ends' calls into the kernel, each passing the fault seam
 * first under its name, so that a test can make the kernel refuse exactly
 * one step. Any thread; nothing here keeps state but the test's hook. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <atomic>

#include "platform/kernel.h"
#include "platform/velk_test.h"

#define K_NAME_MAX 64

static std::atomic<velk_ioctl_hook> kernel_hook{nullptr};

#ifdef VELK_TEST_SEAM
void velk_test_ioctl_hook(velk_ioctl_hook hook)
{
    kernel_hook.store(hook);
}
#endif

velk_ioctl_hook velk_k_hook(void)
{
    return kernel_hook.load();
}

/* "name.step": the fault seam's name of one step of a device. Only the
 * testing builds have the seam: the shipped one makes no name at each of
 * the sound device's writes. */
static int k_fault(const char *name, const char *step)
{
#ifdef VELK_TEST_SEAM
    char op[K_NAME_MAX];
    snprintf(op, sizeof op, "%s.%s", name, step);
    if (!velk_fault_hit(op))
        return 0;
    int err = velk_fault_errno(op);
    errno = err;
    return err ? -1 : 1;
#else
    (void)name;
    (void)step;
    return 0;
#endif
}

int velk_k_open(const char *name, const char *path, int flags)
{
    if (k_fault(name, "open") != 0) {
        if (errno == 0)
            errno = EIO;
        return -1;
    }
    int fd;
    do
        fd = open(path, flags | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int velk_k_open_device(const char *name, const char *path, int flags)
{
    int fd = velk_k_open(name, path, flags | O_NONBLOCK);
    if (fd < 0)
        return -1;
    int now = fcntl(fd, F_GETFL);
    if (now >= 0)
        fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
    return fd;
}

int velk_k_ioctl(const char *name, int fd, unsigned long request, void *arg)
{
    if (k_fault(name, "ioctl") != 0) {
        if (errno == 0)
            errno = EINVAL;
        return -1;
    }
    velk_ioctl_hook hook = kernel_hook.load();
    if (hook) {
        int r = hook(name, fd, request, arg);
        if (r != VELK_IOCTL_PASS)
            return r;
    }
    return ioctl(fd, request, arg);
}

ssize_t velk_k_write(const char *name, int fd, const void *buf, size_t bytes)
{
    int f = k_fault(name, "write");
    if (f < 0)
        return -1;
    if (f > 0 && bytes > 1)
        bytes /= 2;   /* a short write */
    ssize_t n;
    do
        n = write(fd, buf, bytes);
    while (n < 0 && errno == EINTR);
    return n;
}

int velk_k_write_all(const char *name, int fd, const void *buf, size_t bytes)
{
    const char *p = (const char *)buf;
    while (bytes > 0) {
        ssize_t n = velk_k_write(name, fd, p, bytes);
        if (n < 0)
            return -1;
        if (n == 0) {
            errno = EIO;
            return -1;
        }
        p += n;
        bytes -= (size_t)n;
    }
    return 0;
}

ssize_t velk_k_read(const char *name, int fd, void *buf, size_t bytes)
{
    if (k_fault(name, "read") != 0) {
        if (errno == 0)
            errno = EIO;
        return -1;
    }
    return read(fd, buf, bytes);
}

const char *velk_k_path(const char *env, const char *fallback)
{
    const char *v = getenv(env);
    return v && *v ? v : fallback;
}
