/* The monotonic millisecond clock and its fake for tests. clock_msec counts
 * from sys_init (or from the first use when sys_init has not run) plus one,
 * so that it is never 0. While the fake clock is on, clock_msec returns the
 * fake time and clock_msleep advances it instead of sleeping, which lets tests
 * drive timers without waiting. Any thread: the start time is kept under a
 * lock (a 64-bit atomic would need a library call on a 32-bit processor), the
 * fake clock in atomics. */
#include <atomic>
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include "platform/clock.h"
#include "platform/internal.h"
#include "platform/velk_test.h"

static pthread_mutex_t clock_lock = PTHREAD_MUTEX_INITIALIZER;
static int64_t clock_start_ns;   /* under clock_lock; 0: not started */
static std::atomic<int> clock_fake_on{0};
static std::atomic<int> clock_fake_ms{1};

static int64_t now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

void velk_clock_start(void)
{
    int64_t now = now_ns();
    pthread_mutex_lock(&clock_lock);
    clock_start_ns = now;
    pthread_mutex_unlock(&clock_lock);
}

int velk_clock_is_fake(void)
{
    return clock_fake_on.load();
}

int clock_msec(void)
{
    if (clock_fake_on.load())
        return clock_fake_ms.load();
    int64_t now = now_ns();
    pthread_mutex_lock(&clock_lock);
    if (clock_start_ns == 0)
        clock_start_ns = now;
    int64_t start = clock_start_ns;
    pthread_mutex_unlock(&clock_lock);
    int64_t ms = (now - start) / 1000000 + 1;
    /* An int wraps after 24 days of running; stay positive instead. */
    return ms > 0x7fffffff ? 0x7fffffff : (int)ms;
}

int clock_sec(void)
{
    return clock_msec() / 1000;
}

void clock_msleep(int ms)
{
    if (ms <= 0)
        return;
    if (clock_fake_on.load()) {
        velk_test_clock_advance(ms);
        return;
    }
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

#ifdef VELK_TEST_SEAM
void velk_test_clock(int on)
{
    clock_fake_ms.store(1);
    clock_fake_on.store(on ? 1 : 0);
}

void velk_test_clock_set(int msec)
{
    clock_fake_ms.store(msec < 1 ? 1 : msec);
}
#endif

void velk_test_clock_advance(int msec)
{
    if (msec <= 0)
        return;
    int cur = clock_fake_ms.load();
    int next;
    do {
        next = cur > 0x7fffffff - msec ? 0x7fffffff : cur + msec;
    } while (!clock_fake_ms.compare_exchange_weak(cur, next));
}
