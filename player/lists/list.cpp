/* Placeholder of the list view until the skinned list view is built: a real
 * view that shows the selected list's title and entries as plain text on
 * white, so that the player starts, presents frames and shuts down. It
 * takes no keys of its own. Main thread only. */
#include "player/lists/list.h"

#include <stdlib.h>

#include "libs/font/font.h"
#include "platform/fb.h"
#include "player/lists/list_cur_playlist.h"
#include "player/lists/list_main.h"

list *list_page_selected;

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

int view_list_select(list *l)
{
    list_page_selected = l;
    view_list->redraw = 1;
    return 0;
}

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

/* The lists that exist so far, in the order their init and exit run. */
static list **const view_list_lists[] = {&list_main, &list_cur_playlist, &list_run_once};

static int view_list_init(void)
{
    for (list **l : view_list_lists)
        (*l)->init();
    view_list->canvas = fb_create((int)fb_cur->width, (int)fb_cur->height);
    view_list->frame = fb_create((int)fb_cur->width, (int)fb_cur->height);
    if (view_list->canvas == nullptr || view_list->frame == nullptr)
        return -1;
    view_list->redraw = 1;
    return 0;
}

static int view_list_exit(void)
{
    for (list **l : view_list_lists) {
        view_list_free(*l);
        (*l)->exit();
    }
    fb_free(view_list->canvas);
    fb_free(view_list->frame);
    view_list->canvas = nullptr;
    view_list->frame = nullptr;
    return 0;
}

static int view_list_input(view *v)
{
    (void)v;
    return 0;
}

static int view_list_draw(view *v, framebuffer *target)
{
    const list *l = list_page_selected;

    (void)target;
    if (!v->redraw)
        return 0;
    fb_clear(v->canvas, 0xFFFF);
    if (l != nullptr) {
        fb_draw_text(v->canvas, l->title, 8, 4, (int)v->canvas->width - 16, 20, 16, 0, 0);
        for (unsigned int i = 0; l->items != nullptr && i < l->count; i++)
            fb_draw_text(v->canvas, l->items[i], 16, 30 + 20 * (int)i, (int)v->canvas->width - 32,
                         18, 14, (int)i == l->sel ? 0x001F : 0, 0);
    }
    fb_copy(v->frame, v->canvas, 0, 0, (int)v->canvas->width, (int)v->canvas->height, 0, 0);
    v->updated = 1;
    v->redraw = 0;
    return 0;
}
