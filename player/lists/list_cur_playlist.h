/* The current playlist, the queue the player plays from, and its list
 * screen. Reads and changes of the playlist are made under play_lock. */
#ifndef ORVO_LISTS_LIST_CUR_PLAYLIST_H
#define ORVO_LISTS_LIST_CUR_PLAYLIST_H

#include "player/lists/list.h"

extern list *list_cur_playlist;

/* Appends path with a label from name and artist (either may be none);
 * -1 when the path is already queued, else 0. Does not refresh the screen. */
int list_cur_playlist_add(const char *path, const char *name, const char *artist);

#endif
