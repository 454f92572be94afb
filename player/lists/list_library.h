/* The library browser, list_library: the media library shown as a drill-down
 * of up to four levels (genre, artist, album, track), each level a key whose
 * choice adds an SQL condition on the tracks. The main menu opens it with
 * list_library_reset_conds and list_library_add_cond_key. Main thread only. */
#ifndef ORVO_LISTS_LIST_LIBRARY_H
#define ORVO_LISTS_LIST_LIBRARY_H

#include "libs/db/db.h"
#include "player/lists/list.h"

#define LIST_LIBRARY_MAX_CONDS 4

/* One level of the browser. */
typedef struct list_library_cond {
    char key[20];     /* "artist", "album", "genre" or "track" */
    char title[100];  /* "Artists", "Albums", "Genres", "Tracks" */
    int id;           /* chosen id; -1 for nothing or the all-entries entry */
    char *cond;       /* " AND column = id" or " AND 1" (db_mprintf), or none */
    char *name;       /* chosen entry's name (owned), or none */
} list_library_cond;

extern list *list_library;
extern list_library_cond list_library_conds[LIST_LIBRARY_MAX_CONDS];
extern unsigned int list_library_nconds;
extern db_res *list_library_res;   /* rows of the level shown: name, id[, artist] */

/* Empties the stack and the entries; 0. */
int list_library_reset_conds(void);
/* Pushes a level listing key under title; 0, or -1 with four levels already
 * (or no key). */
int list_library_add_cond_key(const char *key, const char *title);
/* Records the choice on the last level (id -1: all entries); 0, or -1 with
 * no level. Does not refresh. */
int list_library_set_cond(int id, const char *name);
/* Removes the last level and refreshes; 0, or -1 with no level. */
int list_library_pop_cond(void);

#endif
