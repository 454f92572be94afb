/* play_lock and view_play_lock are recursive mutexes from the moment the
 * program is loaded, before any module's init: the sound output may call
 * back before play_init, the skin load takes view_play_lock before
 * view_play's init, and the engine takes play_lock again where it already
 * holds it. Each test runs in a process of its own (CTest), with no module
 * started. */
#include <errno.h>
#include <pthread.h>

#include <thread>

#include <gtest/gtest.h>

#include "player/playback/play.h"
#include "player/playback/view_play.h"

namespace {

/* What another thread's try of the lock returns (it never keeps it). */
int try_from_other_thread(pthread_mutex_t *m)
{
    int result = -1;
    std::thread other([m, &result] {
        result = pthread_mutex_trylock(m);
        if (result == 0)
            pthread_mutex_unlock(m);
    });
    other.join();
    return result;
}

struct LockCase {
    const char *name;
    pthread_mutex_t *lock;
};

const LockCase lock_cases[] = {
    {"play_lock", &play_lock},
    {"view_play_lock", &view_play_lock},
};

TEST(PlaybackLocks, RecursiveBeforeAnyInit)
{
    for (const LockCase &c : lock_cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(pthread_mutex_lock(c.lock), 0);
        /* The holder takes it again; a plain mutex would refuse (EBUSY) or,
         * with pthread_mutex_lock, hang. */
        EXPECT_EQ(pthread_mutex_trylock(c.lock), 0);
        EXPECT_EQ(try_from_other_thread(c.lock), EBUSY);
        EXPECT_EQ(pthread_mutex_unlock(c.lock), 0);
        /* Still held once. */
        EXPECT_EQ(try_from_other_thread(c.lock), EBUSY);
        EXPECT_EQ(pthread_mutex_unlock(c.lock), 0);
        EXPECT_EQ(try_from_other_thread(c.lock), 0);
    }
}

}  // namespace
