/* The main menu and the first-run screen, the player's entry points. Main
 * thread only; list_main's refresh also runs before the list view exists
 * (lang_select at start-up). */
#ifndef ORVO_LISTS_LIST_MAIN_H
#define ORVO_LISTS_LIST_MAIN_H

#include "player/lists/list.h"

extern list *list_main;
extern list *list_run_once;

#endif
