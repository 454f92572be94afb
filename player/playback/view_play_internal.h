/* Private to the now-playing screen and its lyrics and cover loaders: the
 * lock guard and the start of background threads they share. */
#ifndef ORVO_VIEW_PLAY_INTERNAL_H
#define ORVO_VIEW_PLAY_INTERNAL_H

#include <pthread.h>

/* Holds a mutex (play_lock or view_play_lock) for its scope. */
struct Lock {
    explicit Lock(pthread_mutex_t *m) : m_(m) { pthread_mutex_lock(m_); }
    ~Lock() { pthread_mutex_unlock(m_); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    pthread_mutex_t *m_;
};

/* Starts body(arg) on a thread that nobody waits for; 0 or -1. */
int view_play_start_thread(void *(*body)(void *), void *arg);

#endif
