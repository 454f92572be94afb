/* The door of libvelk's console back-ends (framebuffer, OSS, ALSA, evdev,
 * the tty) to the kernel: open, ioctl, write and read of their devices, each
 * under a name that the fault seam knows ("dsp.open", "pcm.ioctl", ...).
 * A test makes a named call fail with an errno of its choosing
 * (velk_test_fault, velk_test_fault_errno), makes a write short, or answers
 * the ioctls of a file that is no device (velk_test_ioctl_hook), so the
 * back-ends run against a pipe or a regular file as they would against the
 * driver. Private to libvelk; any thread. */
#ifndef VELK_KERNEL_H
#define VELK_KERNEL_H

#include <stddef.h>
#include <sys/types.h>
#include "platform/velk_test.h"

#ifdef __cplusplus
extern "C" {
#endif

/* open(2) with O_CLOEXEC added; "NAME.open" may fail. */
int velk_k_open(const char *name, const char *path, int flags);
/* A sound device opened without waiting (one another program holds answers
 * EBUSY at once instead of blocking the open), then made blocking for its
 * writes; the descriptor, or -1 with errno. */
int velk_k_open_device(const char *name, const char *path, int flags);
/* ioctl(2); "NAME.ioctl" may fail, a test's hook may answer. */
int velk_k_ioctl(const char *name, int fd, unsigned long request, void *arg);
/* One write(2), retried on EINTR; "NAME.write" may fail or, with the
 * errno 0, write only half (a short write, as a driver may). */
ssize_t velk_k_write(const char *name, int fd, const void *buf, size_t bytes);
/* Writes all bytes, looping over short writes; 0, or -1 with errno. */
int velk_k_write_all(const char *name, int fd, const void *buf, size_t bytes);
/* One read(2); "NAME.read" may fail. */
ssize_t velk_k_read(const char *name, int fd, void *buf, size_t bytes);
/* The test's ioctl hook, or none; async-signal-safe. */
velk_ioctl_hook velk_k_hook(void);
/* The path of a device: the environment variable when set and not empty,
 * else the default. */
const char *velk_k_path(const char *env, const char *fallback);

#ifdef __cplusplus
}
#endif

#endif
