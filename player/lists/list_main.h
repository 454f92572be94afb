/* The main menu and the first-run screen, the player's entry points, and
 * the library update request that both can make (and the full rebuild that
 * the settings screen asks for). The lists run on the main thread;
 * list_main's refresh also runs before the list view exists (lang_select
 * at start-up). The update runs library_update (the rebuild library_scan)
 * on a thread of its own, which talks back only through the overlay
 * messages and the two byte flags below. */
#ifndef ORVO_LISTS_LIST_MAIN_H
#define ORVO_LISTS_LIST_MAIN_H

#include <stdint.h>

#include "player/lists/list.h"

extern list *list_main;
extern list *list_run_once;

extern int list_run_once_step;       /* 0: language asked, 1: library question */
extern int list_run_once_last_sel;   /* cursor of the last language switch; -1 */

/* Shared with the library update thread. The two byte flags are read and
 * written only with atomic accesses (__atomic_load_n / __atomic_store_n).
 * The int is plain: the main thread sets it before it starts the thread,
 * which reads it at its end, and the next request joins that thread before
 * it sets it again. */
extern uint8_t list_main_updating;           /* a library update thread runs */
extern int list_main_update_msg;             /* overlay id of its progress message */
extern uint8_t list_main_refresh_playlists;  /* the update asks for a saved-playlists refresh */

/* Starts a library update on a thread (library_update: only the files that
 * changed are read); 0 when started or when an update or rebuild already
 * runs, else the error of the thread creation. Stops playback first. */
int list_main_on_update_library(void);
/* The same with the full rebuild (library_scan: every file is read). */
int list_main_on_rebuild_library(void);

#endif
