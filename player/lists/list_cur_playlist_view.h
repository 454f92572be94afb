/* The current playlist's list screen: the queue's labels, the cursor, and
 * the keys that play, remove or clear an entry. Main thread only. */
#ifndef ORVO_LISTS_LIST_CUR_PLAYLIST_VIEW_H
#define ORVO_LISTS_LIST_CUR_PLAYLIST_VIEW_H

#include "player/lists/list.h"

extern list *list_cur_playlist;

/* Cursor on the entry with path; 0, or -1 when it is not queued. */
int list_cur_playlist_select(const char *path);
/* Shows the queue as it is now: its labels and the title with its count.
 * With top the cursor goes to the first entry (or none in an empty queue),
 * else it stays, within the queue. */
void list_cur_playlist_view_show(int top);

#endif
