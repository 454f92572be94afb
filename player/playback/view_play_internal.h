/* Private to the now-playing screen and its lyrics and cover loaders: the
 * start of background threads they share (the lock guard is play.h's). */
#ifndef ORVO_VIEW_PLAY_INTERNAL_H
#define ORVO_VIEW_PLAY_INTERNAL_H

#include <pthread.h>

#include "player/playback/play.h"   /* Lock */

/* Starts body(arg) on a thread that nobody waits for; 0 or -1. */
int view_play_start_thread(void *(*body)(void *), void *arg);

#endif
