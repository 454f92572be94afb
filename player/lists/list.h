/* The list object model and the list view. Every menu-like screen is a list
 * record shown by the one list view, view_list; view_list_select chooses
 * the list shown. Main thread only. */
#ifndef ORVO_LISTS_LIST_H
#define ORVO_LISTS_LIST_H

#include "player/shell/view.h"

/* A list screen. Operations come first, in slot order; the records of the
 * screens may add fields of their own behind these. */
typedef struct list {
    int (*init)(void);                                          /* fills it the first time */
    int (*exit)(void);                                          /* after items were freed */
    int (*input)(view *v, struct list *l);                      /* nonzero ends the pass */
    int (*action)(view *v, struct list *l, int index, int code);/* codes 0 to 3; index -1: back */
    int (*refresh)(void);                                       /* rebuilds items, title, path */
    int sel;                /* selected entry; -1: no cursor */
    char **items;           /* count owned UTF-8 strings, or none */
    unsigned int count;
    char title[100];
    char path[100];
} list;

extern view *view_list;
extern list *list_page_selected;   /* the list shown */

/* Shows l in the list view at its next draw; does not select the view. */
int view_list_select(list *l);
/* Frees every string of l's items and the array; count stays. */
int view_list_free(list *l);

#endif
