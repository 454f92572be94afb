/* The saved playlists screen: the M3U files that the library scan found,
 * one of which is appended to the current playlist when chosen. Main
 * thread only. */
#ifndef ORVO_LISTS_LIST_PLAYLISTS_H
#define ORVO_LISTS_LIST_PLAYLISTS_H

#include "libs/db/db.h"
#include "player/lists/list.h"

extern list *list_playlists;
/* Result of the last query: one row per playlist, its path. */
extern db_res *list_playlists_res;

#endif
