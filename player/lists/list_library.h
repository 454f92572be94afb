/* The library browser: the media library shown as lists narrowed by
 * conditions (artist, album, genre, track). The main menu opens it by one
 * condition key. Main thread only. */
#ifndef ORVO_LISTS_LIST_LIBRARY_H
#define ORVO_LISTS_LIST_LIBRARY_H

#include "player/lists/list.h"

extern list *list_library;

/* Drops every condition: the browser starts from the whole library. */
int list_library_reset_conds(void);
/* Adds a condition level browsing by key ("artist", "album", "genre",
 * "track") under the given title; 0, or -1 for an empty key. */
int list_library_add_cond_key(const char *key, const char *title);

#endif
