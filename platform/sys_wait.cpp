/* The main loop's wait between passes (sys.h): until input may have come
 * (a window's event, an event of the console's input devices, one queued
 * by a test or another thread, a scripted line or a key's repeat that has
 * come due), a wake, or the time. Main thread; sys_wake from any thread. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <time.h>
#include <unistd.h>
#include <initializer_list>

#include "platform/clock.h"
#include "platform/internal.h"
#include "platform/sdl/sdl_module.h"
#include "platform/sys.h"
#include "platform/velk_test.h"

#define INPUT_POLL_MAX 9         /* the wake pipe and the console's input devices */

/* The main loop's wait (sys_wait): input_woken is set by sys_wake and by
 * every event queued from another thread, under input_wait_lock. Plain
 * POSIX objects, never destroyed: threads that nobody waits for (lyrics,
 * cover) may still wake the loop while the process ends. The condition
 * variable waits on the monotonic clock; it is made once, at the first
 * wait or wake. */
static pthread_mutex_t input_wait_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t input_wait_cv;
static pthread_once_t input_wait_once = PTHREAD_ONCE_INIT;
static bool input_woken;
/* The same wake for a wait in poll on the console's input devices: a byte
 * in this pipe. */
static int input_wake_pipe[2] = {-1, -1};

static void input_wait_init(void)
{
    if (pipe2(input_wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        input_wake_pipe[0] = input_wake_pipe[1] = -1;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&input_wait_cv, &attr);
    pthread_condattr_destroy(&attr);
}

/* {==== the main loop's wait */

/* Milliseconds from now until the next input that comes by itself: a
 * scripted event or the release of a scripted press, or the repeat of a
 * held key; -1 when none is to come. */
static int input_next_due(int now)
{
    int64_t due = -1;
    for (int64_t at : {velk_script_next_at(now), velk_input_next_repeat_at()}) {
        if (at < 0)
            continue;
        int64_t d = at - now < 0 ? 0 : at - now;
        if (due < 0 || d < due)
            due = d;
    }
    return due > 0x7fffffff ? 0x7fffffff : (int)due;
}

/* Takes the wake flag: whether a wake was asked since it was last taken. */
static bool take_woken(void)
{
    pthread_mutex_lock(&input_wait_lock);
    bool woken = input_woken;
    input_woken = false;
    pthread_mutex_unlock(&input_wait_lock);
    return woken;
}

/* Waits on the console's input devices and the wake pipe; 1 when one of
 * them has something, 0 after the time, -1 when poll fails. */
static int evdev_wait(int timeout_ms)
{
    struct pollfd fds[INPUT_POLL_MAX];
    fds[0].fd = input_wake_pipe[0];
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    int n = 1 + velk_evdev_poll_fds(fds + 1, INPUT_POLL_MAX - 1);
    int r;
    do
        r = poll(fds, (nfds_t)n, timeout_ms);
    while (r < 0 && errno == EINTR);
    char drain[64];
    while (read(input_wake_pipe[0], drain, sizeof drain) > 0) {
    }
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int sys_wait(int timeout_ms)
{
    pthread_once(&input_wait_once, input_wait_init);
    /* A wake asked before this wait, or an event already queued (whose wake
     * this wait takes too): the next pass has work. */
    if (take_woken() || velk_input_queued())
        return 1;
    int due = input_next_due(clock_msec());
    bool input_due = due >= 0 && due < timeout_ms;
    if (input_due)
        timeout_ms = due;
    if (timeout_ms <= 0)
        return input_due ? 1 : 0;
    if (velk_clock_is_fake()) {
        velk_test_clock_advance(timeout_ms);
        return input_due ? 1 : 0;
    }
    /* A window's events arrive through SDL's own wait, which sys_wake
     * also ends; without a window the wait is this one. */
    const velk_sdl_ops *sdl = velk_sdl_loaded();
    int r = sdl ? sdl->wait_event(timeout_ms) : -1;
    if (r < 0 && velk_evdev_count() > 0 && input_wake_pipe[0] >= 0)
        r = evdev_wait(timeout_ms);
    if (r < 0) {
        struct timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += timeout_ms / 1000;
        until.tv_nsec += (long)(timeout_ms % 1000) * 1000000;
        if (until.tv_nsec >= 1000000000) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000;
        }
        pthread_mutex_lock(&input_wait_lock);
        int err = 0;
        while (!input_woken && err != ETIMEDOUT)
            err = pthread_cond_timedwait(&input_wait_cv, &input_wait_lock, &until);
        r = input_woken ? 1 : 0;
        pthread_mutex_unlock(&input_wait_lock);
    }
    take_woken();
    return r > 0 || input_due ? 1 : 0;
}

void sys_wake(void)
{
    pthread_once(&input_wait_once, input_wait_init);
    pthread_mutex_lock(&input_wait_lock);
    input_woken = true;
    pthread_cond_broadcast(&input_wait_cv);
    pthread_mutex_unlock(&input_wait_lock);
    if (input_wake_pipe[1] >= 0) {
        char one = 1;
        ssize_t w = write(input_wake_pipe[1], &one, 1);
        (void)w;   /* a full pipe is already a wake */
    }
    const velk_sdl_ops *sdl = velk_sdl_loaded();
    if (sdl)
        sdl->wake();
}

/* }==== */

void velk_wait_reset(void)
{
    pthread_mutex_lock(&input_wait_lock);
    input_woken = false;
    pthread_mutex_unlock(&input_wait_lock);
}
