/* Lock: holds a pthread mutex for a scope, also when an exception leaves it.
 * Used for the player's two recursive locks, play_lock and view_play_lock,
 * on every thread that takes them; their order is in docs/threads.md. */
#ifndef ORVO_PLAYBACK_LOCK_H
#define ORVO_PLAYBACK_LOCK_H

#include <pthread.h>

#ifdef __cplusplus
struct Lock {
    explicit Lock(pthread_mutex_t *m) : m_(m) { pthread_mutex_lock(m_); }
    ~Lock() { pthread_mutex_unlock(m_); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    pthread_mutex_t *m_;
};
#endif

#endif
