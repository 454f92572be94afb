/* The settings screen: one list of two levels, the six settings and the
 * values one setting can take; a chosen value is stored and applied at once.
 * The top level ends with the full rebuild of the media library.
 * Also the readable time spans that the screen and the main loop's
 * low-battery message show. Main thread only. */
#ifndef ORVO_LISTS_LIST_CFG_H
#define ORVO_LISTS_LIST_CFG_H

#include "player/lists/list.h"

/* One setting: its label, the variable it edits with that variable's size,
 * its kind (0: int, 1: text of that size) and the description shown in the
 * list's path. */
typedef struct list_cfg_setting {
    const char *label;
    void *var;
    unsigned int size;
    int kind;
    const char *desc;
} list_cfg_setting;

extern list *list_cfg;
/* The top-level entry after the six settings, "重建媒体库": the full rebuild
 * of the media library (list_main_on_rebuild_library). */
#define LIST_CFG_REBUILD 6
extern const list_cfg_setting list_cfg_settings[6];
extern const list_cfg_setting *list_cfg_cur;  /* setting being edited; none at the top */
extern int list_cfg_nvalues;                  /* values offered while editing */
extern int list_cfg_top_sel;                  /* top-level row to return to; -1 */
extern int list_cfg_last_top_sel;             /* top-level row path was built for; -1 */
extern int list_cfg_last_second;              /* clock_sec of the last countdown step; -1 */

/* Writes seconds as a readable span ("1 小时 2 分钟 5 秒"; no blanks between
 * the units in Japanese) into buf, cut to size; the length written. */
int list_cfg_span2str(int seconds, char *buf, unsigned int size);

#endif
