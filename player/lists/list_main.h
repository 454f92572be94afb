/* The main menu and the first-run screen, the player's entry points, and
 * the library update request that both can make. The lists run on the main
 * thread; list_main's refresh also runs before the list view exists
 * (lang_select at start-up). The update runs library_scan on a thread of
 * its own, which talks back only through the overlay messages and the two
 * byte flags below. */
#ifndef ORVO_LISTS_LIST_MAIN_H
#define ORVO_LISTS_LIST_MAIN_H

#include <stdint.h>

#include "player/lists/list.h"

extern list *list_main;
extern list *list_run_once;

extern int list_run_once_step;       /* 0: language asked, 1: library question */
extern int list_run_once_last_sel;   /* cursor of the last language switch; -1 */

/* Shared with the library update thread: read and written only with atomic
 * accesses of the byte (__atomic_load_n / __atomic_store_n). */
extern uint8_t list_main_updating;           /* a library update thread runs */
extern int list_main_update_msg;             /* overlay id of its progress message */
extern uint8_t list_main_refresh_playlists;  /* the update asks for a saved-playlists refresh */

/* Starts a library rebuild on a thread; 0 when started or already running,
 * else the error of the thread creation. Stops playback first. */
int list_main_on_update_library(void);

#endif
