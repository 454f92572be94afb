/* The list view: owns the "list" skin part, draws the shown list through
 * its first page (rows around a cursor kept in the middle slot, "$"
 * variables of text elements, list and battery gauges), moves the cursor
 * with the keys, scrolls and chooses by touch, and hands choices to the
 * shown list's operations. Created by view_init, run by the view manager;
 * main thread only. */
#include "player/lists/list.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "libs/font/font.h"
#include "platform/fb.h"
#include "platform/input.h"
#include "player/lists/list_cfg.h"
#include "player/lists/list_cur_playlist.h"
#include "player/lists/list_files.h"
#include "player/lists/list_library.h"
#include "player/lists/list_main.h"
#include "player/lists/list_playlists.h"
#include "player/playback/view_play.h"
#include "player/shell/config.h"
#include "player/shell/program.h"
#include "player/skin/skin_names.h"

// The list being shown. It stays null until view_list_select is called; drawing then gives a blank
// page and input returns at once.
list *list_page_selected;
SkinPart *list_skin_part;
// Points into list_skin_part, so it has to be replaced or cleared whenever that part is freed.
SkinPage *list_skin_page;
// Number of "item" elements on the page, that is, the rows it has room for. The "item_sel"
// elements are not counted, because each is the cursor's form of a slot that already has an
// "item".
unsigned int list_items_per_page;
// Set once a touch has landed on a gauge or a row. While it is set no other gauge or row is looked
// for; touch type 2 clears it.
uint8_t list_touch_captured;
// The row element under the finger, pointing into the current page's elements. list_touch_index
// has a meaning only while this is not null.
SkinElement *list_touch_item;
int list_touch_index;
// The minute of the last drawing. Time gives no -1 here in practice, so the first draw always
// renders.
int list_last_minute = -1;

static int view_list_init(void);
static int view_list_exit(void);
static int view_list_input(view *v);
static int view_list_draw(view *v, framebuffer *target);

static view view_list_view = {
    view_list_init,
    view_list_exit,
    view_list_input,
    view_list_draw,
    nullptr, nullptr, 1, 0, 0, 0,
};
view *view_list = &view_list_view;

/* The lists whose init and exit the view runs, in that order. */
static list **const view_list_lists[] = {
    &list_files, &list_main, &list_library, &list_cur_playlist, &list_playlists, &list_cfg, &list_run_once,
};

// Changes only which list the view shows, not which view is selected. view_list_input compares the
// shown list with its own copy after each handler to notice such a change.
int view_list_select(list *l)
{
    list_page_selected = l;
    view_set_redraw(view_list);
    return 0;
}

// Frees the row texts and their array, which must all come from malloc. count keeps its value, so
// readers have to test items for null as view_list_draw does. A second call does nothing.
int view_list_free(list *l)
{
    if (l->items != nullptr) {
        for (unsigned int i = 0; i < l->count; i++)
            free(l->items[i]);
        free(l->items);
        l->items = nullptr;
    }
    return 0;
}

// Tries the given path, then the default part, then whatever part can be found. The two fallbacks
// write their path into cfg_skin_list; a given path that loads is not stored there. On -1 the skin
// loaded before remains in use.
int view_list_load_skin(const char *path)
{
    SkinPart *part = skin_read_part(path, "list");

    if (part == nullptr) {
        cfg_set_default_skin_part(cfg_skin_list, sizeof cfg_skin_list, "list");
        part = skin_read_part(cfg_skin_list, "list");
    }
    if (part == nullptr && cfg_find_available_skin_part(cfg_skin_list, sizeof cfg_skin_list, "list") == 0)
        part = skin_read_part(cfg_skin_list, "list");
    if (part == nullptr)
        return -1;
    // The old part is freed only now that a new one has been read, so a failed load never leaves
    // the view without its page.
    if (list_skin_part != nullptr)
        skin_free_part(list_skin_part);
    list_skin_part = part;
    list_skin_page = &part->pages[0];
    list_items_per_page = 0;
    for (uint32_t i = 0; i < list_skin_page->element_count; i++) {
        if (strcmp(list_skin_page->elements[i].name, "item") == 0)
            list_items_per_page++;
    }
    /* Gauges and rows of the old page are gone. */
    list_touch_item = nullptr;
    list_touch_captured = 0;
    view_set_redraw(view_list);
    return 0;
}

// Index of the row in the page's first slot, chosen so that sel falls in the middle. With sel 10,
// five slots start at 8 and show 8 to 12; four start at 9 and show 9 to 12, one row before the
// cursor and two after. Near the start of a list the result is negative, and callers must skip
// those indexes.
int view_list_first_index(int sel, unsigned int n)
{
    int half = (int)(n / 2);

    return n % 2 == 0 ? sel - half + 1 : sel - half;
}

/* What keyword k of the list screen's table inserts for the list l. */
static void list_insert(SkinText *out, int k, void *screen)
{
    // May be null: path and title then insert nothing, while the other keywords do not depend on a
    // list.
    const list *l = (const list *)screen;
    switch (k) {
    case SKIN_LIST_PROGRAM_NAME: skin_text_puts(out, "Orvo Player"); break;
    case SKIN_LIST_PROGRAM_VERSION: skin_text_puts(out, ORVO_VERSION); break;
    case SKIN_LIST_PATH: skin_text_puts(out, l != nullptr ? l->path : ""); break;
    case SKIN_LIST_TITLE: skin_text_puts(out, l != nullptr ? l->title : ""); break;
    case SKIN_LIST_TIME: skin_text_clock(out, time(nullptr)); break;
    case SKIN_LIST_BATTERY: skin_text_percent(out, program_get_battery_level()); break;
    case SKIN_LIST_TIME_LABEL:
    case SKIN_LIST_BATTERY_LABEL:
        skin_text_puts(out, skin_screen_of("list")->keywords[k]);   /* the labels insert themselves */
        break;
    default:
        break;
    }
}

unsigned int view_list_expand(const list *l, const char *format, char *out, unsigned int size)
{
    static const char *const *keywords = skin_screen_of("list")->keywords;
    // The cast drops const only to fit the callback's parameter; list_insert puts it back and just
    // reads the list.
    return skin_expand(keywords, format, out, size, list_insert, (void *)l);
}

static int view_list_init(void)
{
    if (view_list_load_skin(cfg_skin_list) != 0)
        return -1;
    view_list->canvas = fb_create((int)fb_cur->width, (int)fb_cur->height);
    view_list->frame = fb_create((int)fb_cur->width, (int)fb_cur->height);
    if (view_list->canvas == nullptr || view_list->frame == nullptr)
        return -1;
    // The table holds addresses of the list pointers, so each pointer is read here, when it is
    // used, and not when the table was built.
    for (list **l : view_list_lists)
        (*l)->init();
    view_set_redraw(view_list);
    return 0;
}

static int view_list_exit(void)
{
    for (list **l : view_list_lists) {
        // The rows go before the list's own exit runs, so exit finds items null.
        view_list_free(*l);
        (*l)->exit();
    }
    fb_free(view_list->canvas);
    fb_free(view_list->frame);
    view_list->canvas = nullptr;
    view_list->frame = nullptr;
    if (list_skin_part != nullptr)
        skin_free_part(list_skin_part);
    list_skin_part = nullptr;
    list_skin_page = nullptr;
    list_items_per_page = 0;
    list_touch_item = nullptr;
    list_touch_captured = 0;
    return 0;
}

static bool is_named(const SkinElement *e, const char *name)
{
    return strcmp(e->name, name) == 0;
}

/* In 64 bits: a box's far edge may lie beyond the range of an int. */
static bool contains(const SkinElement *e, int x, int y)
{
    return e->x <= x && x < (int64_t)e->x + e->width && e->y <= y && y < (int64_t)e->y + e->height;
}

static void draw_outline(framebuffer *fb, const SkinElement *e)
{
    // The last column inside the box: x 5 and width 10 give 14, the same edge contains uses.
    int x2 = e->x + e->width - 1;
    int y2 = e->y + e->height - 1;

    fb_draw_line(fb, e->x, e->y, x2, e->y, COLOUR_RED);
    fb_draw_line(fb, x2, e->y, x2, y2, COLOUR_RED);
    fb_draw_line(fb, x2, y2, e->x, y2, COLOUR_RED);
    fb_draw_line(fb, e->x, y2, e->x, e->y, COLOUR_RED);
}

// Renders the page on the canvas, then copies it whole to the frame and marks the view updated.
// Without a redraw request it renders only when the minute has changed, which keeps a clock on the
// page current.
static int view_list_draw(view *v, framebuffer *target)
{
    const list *l = list_page_selected;
    int minute = (int)(time(nullptr) / 60);

    (void)target;
    /* The flag is taken before rendering: a redraw asked meanwhile (an
     * overlay message of the library update) stays for the next draw. */
    bool asked = view_take_redraw(v) != 0;
    if (minute != list_last_minute) {
        list_last_minute = minute;
        asked = true;
    }
    if (!asked)
        return 0;
    fb_clear(v->canvas, COLOUR_WHITE);
    if (list_skin_page != nullptr && l != nullptr) {
        // One value of the cursor serves the whole page, so that both slot counters and the gauge
        // agree.
        const int s = l->sel;
        const int first = view_list_first_index(s, list_items_per_page);
        // i counts "item" slots and j counts "item_sel" slots, both from the same first row, so
        // the nth of either kind stands for the same row.
        int i = first;
        int j = first;
        const bool debug = cfg_debug > 0 || list_skin_page->debug > 0;
        static char text[1024];

        for (uint32_t k = 0; k < list_skin_page->element_count; k++) {
            SkinElement *e = &list_skin_page->elements[k];
            bool has_index = false;
            int index = 0;

            // The gauge's value is set before skin_common_behavior gets the element. For a list it
            // is the cursor's rounded share of the way: row 2 of 5 gives (2000 + 2) / 4 = 500, and
            // the last row gives 1000. Fewer than two rows would divide by zero or have no way to
            // go.
            if (is_named(e, "scroll") && e->action != nullptr) {
                if (strcmp(e->action, "list") == 0)
                    /* Without a cursor the gauge stands at the top. */
                    e->permillage = l->count >= 2 && s >= 0
                        ? (int32_t)(((unsigned int)s * 1000u + l->count / 2) / (l->count - 1))
                        : 0;
                else if (strcmp(e->action, "battery") == 0)
                    e->permillage = 10 * program_get_battery_level();
            }
            if (skin_common_behavior(e, v->canvas) != 0)
                continue;
            if (is_named(e, "item")) {
                // The cursor's row is left to its "item_sel" element; the slot is still counted,
                // so the rows after it keep their places.
                if (i == s) {
                    i++;
                    continue;
                }
                index = i++;
                has_index = true;
            } else if (is_named(e, "item_sel")) {
                // Of all "item_sel" elements only the one in the cursor's slot is drawn. With sel
                // -1 that slot has index -1 and gets no text.
                if (j != s) {
                    j++;
                    continue;
                }
                index = j++;
                has_index = true;
            } else if (is_named(e, "text") && e->format != nullptr) {
                view_list_expand(l, e->format, text, sizeof text);
                fb_draw_text(v->canvas, text, e->x, e->y, e->width, e->height, e->font_size,
                             e->font_color, e->text_align);
            }
            if (debug && !is_named(e, "list") && e->width != 0 && e->height != 0)
                draw_outline(v->canvas, e);
            // Slots before the first row or after the last stay empty, as do all rows once
            // view_list_free has taken the items.
            if (has_index && index >= 0 && (unsigned int)index < l->count && l->items != nullptr)
                fb_draw_text(v->canvas, l->items[index], e->x, e->y, e->width, e->height,
                             e->font_size, e->font_color, e->text_align);
        }
    }
    fb_copy(v->frame, v->canvas, 0, 0, (int)v->canvas->width, (int)v->canvas->height, 0, 0);
    v->updated = 1;
    return 0;
}

/* Applies one cursor key of word 2: up and down wrap, page keys stop at
 * the ends. */
static void move_cursor(view *v, list *l)
{
    // Only one key counts per call, in the order up, down, page up, page down. With 10 rows and 5
    // slots, page down from 8 would reach 13 and stops at 9, while down from 9 goes to 0. The
    // caller makes sure that sel is not -1.
    const uint32_t keys = input_key[2];
    const int n = (int)list_items_per_page;
    const int count = (int)l->count;

    if (keys & KEY_UP) {
        l->sel--;
        if (l->sel < 0)
            l->sel = count - 1;
    } else if (keys & KEY_DOWN) {
        l->sel++;
        if (l->sel >= count)
            l->sel = 0;
    } else if (keys & KEY_PAGE_UP) {
        l->sel -= n;
        if (l->sel < 0)
            l->sel = 0;
    } else if (keys & KEY_PAGE_DOWN) {
        l->sel += n;
        if (l->sel >= count)
            l->sel = count - 1;
    } else {
        return;
    }
    view_set_redraw(v);
}

// True when a handler has selected another view or list. The caller's l is then no longer the
// shown list and its input must not be carried on with.
static bool switched(const list *l)
{
    return view_selected != view_list || list_page_selected != l;
}

static void touch_down_or_move(view *v, list *l, int tx, int ty)
{
    for (uint32_t k = 0; k < list_skin_page->element_count; k++) {
        SkinElement *e = &list_skin_page->elements[k];

        if (e->hidden || !is_named(e, "scroll") || !contains(e, tx, ty))
            continue;
        if (e->type != nullptr && e->action != nullptr) {
            int p = skin_get_scroll_permillage(e, tx, ty);
            if (p != -1 && strcmp(e->action, "list") == 0) {
                // The inverse of the gauge's value in view_list_draw, rounded to the nearest row:
                // 5 rows at 500 give (2000 + 500) / 1000 = 2. The product is taken in 64 bits so
                // that a long list cannot overflow it.
                l->sel = (int)((((long long)l->count - 1) * p + 500) / 1000);
                view_set_redraw(v);
            }
        }
        // Any gauge under the finger takes the touch, even one that moves nothing, so a row lying
        // beneath it is not pressed.
        list_touch_captured = 1;
    }
}

// Finds the row under the finger by counting slots from the first index, passing over the "item"
// in the cursor's slot and every "item_sel" outside it. Empty slots cannot be pressed. The row is
// only remembered here; view_list_input chooses it on touch type 2.
static void touch_find_row(list *l, int tx, int ty)
{
    const int s = l->sel;
    int i = view_list_first_index(s, list_items_per_page);
    int j = i;

    for (uint32_t k = 0; k < list_skin_page->element_count; k++) {
        SkinElement *e = &list_skin_page->elements[k];
        int index;

        if (is_named(e, "item")) {
            if (i == s) {
                i++;
                continue;
            }
            index = i++;
        } else if (is_named(e, "item_sel")) {
            if (j != s) {
                j++;
                continue;
            }
            index = j++;
        } else {
            continue;
        }
        if (index >= 0 && (unsigned int)index < l->count && contains(e, tx, ty)) {
            list_touch_item = e;
            list_touch_index = index;
            list_touch_captured = 1;
            return;
        }
    }
}

static int view_list_input(view *v)
{
    // Handlers below may change list_page_selected, so this copy is what switched compares
    // against.
    list *l = list_page_selected;

    /* The library update rebuilt the table of playlist files. */
    if (__atomic_exchange_n(&list_main_refresh_playlists, (uint8_t)0, __ATOMIC_ACQ_REL))
        list_playlists->refresh();
    if (l == nullptr)
        return 0;
    // A sel of -1 means the list has no cursor, so these keys do nothing.
    if (v->key_checked && l->sel != -1)
        move_cursor(v, l);
    // The list sees the input before the view's own keys and touch, and a non-zero result ends the
    // handling here.
    if (l->input(v, l) != 0)
        return -1;
    if (switched(l))
        return -1;
    if (v->key_checked) {
        /* The key of each action code, in the order of precedence. */
        static const uint32_t keys[LIST_ACTIONS] = {KEY_A, KEY_RIGHT, KEY_X, KEY_Y};
        if (l->sel != -1) {
            // The code is also the index into keys, and the first match ends the search: with A
            // and X down together only the choice is made.
            for (int code = LIST_ACTION_CHOOSE; code < LIST_ACTIONS; code++) {
                if (input_key[0] & keys[code]) {
                    if (l->action(v, l, l->sel, code) != 0)
                        return -1;
                    break;
                }
            }
        }
        if (input_key[0] & KEY_LEFT) {
            // Needs no cursor and passes -1 in place of a row. It reads list_page_selected again
            // because the action above may return 0 after changing the list.
            if (list_page_selected->action(v, list_page_selected, -1, LIST_ACTION_OPEN) != 0)
                return -1;
        } else if (input_key[0] & KEY_SWITCH) {
            view_select(view_play);
            return -1;
        }
        if (switched(l))
            return -1;
    }
    if (view_anime_started != 0)
        return -1;
    if (!v->touch_checked || list_skin_page == nullptr)
        return 0;

    const int tx = input_touch_x;
    const int ty = input_touch_y;
    const int type = input_touch_type;
    // Gauges are tried before rows, and a gauge that takes the touch keeps touch_find_row from
    // running.
    if (!list_touch_captured && (type == 1 || type == 3))
        touch_down_or_move(v, l, tx, ty);
    if (!list_touch_captured && type == 1)
        touch_find_row(l, tx, ty);
    if (type == 2) {
        SkinElement *e = list_touch_item;
        if (e != nullptr) {
            list_touch_item = nullptr;
            // The row is chosen only if the finger is still on the element it pressed; sliding off
            // cancels the choice.
            if (contains(e, tx, ty)) {
                // The index remembered at the press is used, since the rows may have moved under
                // the element meanwhile.
                l->sel = list_touch_index;
                view_set_redraw(v);
                int r = l->action(v, l, list_touch_index, LIST_ACTION_CHOOSE);
                // Cleared here as well, because the return below would skip the common reset and
                // leave the next touch ignored.
                list_touch_captured = 0;
                if (r != 0)
                    return -1;
            }
        }
        list_touch_captured = 0;
    }
    return switched(l) ? -1 : 0;
}
