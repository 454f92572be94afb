/* The list object model and the list view. Every menu-like screen is a list
 * record shown by the one list view, view_list, which owns the "list" part of
 * the list skin package and draws the shown list through it with the cursor
 * in the middle slot; view_list_select chooses the list shown. The shell
 * creates the view (view_init) and every list screen calls in here. Main
 * thread only. */
#ifndef ORVO_LISTS_LIST_H
#define ORVO_LISTS_LIST_H

#include <stdint.h>

#include "platform/export.h"
#include "player/shell/view.h"
#include "player/skin/skin.h"

/* The codes that the list view gives to a list's action; each list decides
 * what they mean and ignores those it does not use. */
enum {
    LIST_ACTION_CHOOSE = 0,   /* KEY_A, or a touch released on the entry it went down on */
    LIST_ACTION_OPEN = 1,     /* KEY_RIGHT; KEY_LEFT with index -1: back */
    LIST_ACTION_X = 2,        /* KEY_X */
    LIST_ACTION_Y = 3,        /* KEY_Y */
    LIST_ACTIONS              /* their number */
};

/* A list screen. Operations come first, in slot order; the records of the
 * screens may add fields of their own behind these. */
typedef struct list {
    int (*init)(void);                                          /* fills it the first time */
    int (*exit)(void);                                          /* after items were freed */
    int (*input)(view *v, struct list *l);                      /* nonzero ends the pass */
    int (*action)(view *v, struct list *l, int index, int code);/* LIST_ACTION_*; index -1: back */
    int (*refresh)(void);                                       /* rebuilds items, title, path */
    int sel;                /* selected entry; -1: no cursor */
    char **items;           /* count owned UTF-8 strings, or none */
    unsigned int count;
    char title[100];
    char path[100];
} list;
/* The screens' records begin with this one. */
VELK_STATIC_ASSERT(offsetof(list, init) == 0 && VELK_FOLLOWS(list, init, exit) && VELK_FOLLOWS(list, exit, input) &&
                       VELK_FOLLOWS(list, input, action) && VELK_FOLLOWS(list, action, refresh),
                   "the operations of list first, in slot order");
VELK_STATIC_ASSERT(VELK_FOLLOWS(list, refresh, sel) && VELK_FOLLOWS(list, sel, items) && VELK_FOLLOWS(list, items, count) &&
                       VELK_FOLLOWS(list, count, title) && VELK_FOLLOWS(list, title, path),
                   "the fields of list behind its operations, in order");
VELK_RECORD_SIZE(list, 232, 264);

extern view *view_list;
extern list *list_page_selected;          /* the list shown */
extern SkinPart *list_skin_part;          /* the loaded "list" part; owned */
extern SkinPage *list_skin_page;          /* its first page, the one drawn */
extern unsigned int list_items_per_page;  /* "item" elements on that page */
extern uint8_t list_touch_captured;       /* the touch belongs to a gauge or a row */
extern SkinElement *list_touch_item;      /* row element a touch went down on */
extern int list_touch_index;              /* entry shown in it then */
extern int list_last_minute;              /* time() / 60 at the last draw */

/* Shows l in the list view at its next draw; does not select the view. */
int view_list_select(list *l);
/* Loads the "list" part of the package, falling back to the default package
 * and then to any package in "skins"; 0, or -1 with the old part kept. */
int view_list_load_skin(const char *path);
/* Frees every string of l's items and the array; count stays. */
int view_list_free(list *l);

/* Index of the entry in the first slot of a page of n slots with the cursor
 * on sel: the cursor sits in the middle slot (the upper one for even n). */
int view_list_first_index(int sel, unsigned int n);
/* Expands the "$" variables of a text element's format for list l into out
 * (at most size - 1 bytes, never a cut UTF-8 character); the length. */
unsigned int view_list_expand(const list *l, const char *format, char *out, unsigned int size);

#endif
