/* Private to the now-playing screen and its lyrics and cover loaders: the
 * background jobs they share (view_play_job.cpp; the lock guard is
 * lock.h's). */
#ifndef ORVO_VIEW_PLAY_INTERNAL_H
#define ORVO_VIEW_PLAY_INTERNAL_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "player/playback/play.h"   /* Lock */

/* Starts body(request) on a thread that nobody waits for; 0, or -1 with
 * the request (malloc'd) freed. */
int view_play_job_start(void *(*body)(void *), void *request);
/* Asks for a job of the playing track, once per track: nothing (0) when
 * the track is *last, the one last asked for, which it becomes, or when no
 * track is open. Else a request of size bytes, zeroed, that fill gives the
 * track's id and what it needs of its path, under play_lock; then as
 * view_play_job_start. Main thread. */
int view_play_job_request(uint32_t *last, size_t size,
                          void (*fill)(void *request, uint32_t id, const char *path),
                          void *(*body)(void *));
/* The track of id still plays: a job's result is kept only then. */
bool view_play_job_current(uint32_t id);
/* The body of every job's thread: runs work(request) guarded against
 * running out of memory (a message naming what, nothing kept) and frees
 * the request. */
void *view_play_job_run(void *request, void (*work)(void *request), const char *what);

#endif
