/* The now-playing screen, view_play. Main thread only. */
#ifndef ORVO_PLAYBACK_VIEW_PLAY_H
#define ORVO_PLAYBACK_VIEW_PLAY_H

#include "player/shell/view.h"

extern view *view_play;

/* Starts a track without changing the selected view; play_begin's result. */
int view_play_begin(const char *path);

#endif
