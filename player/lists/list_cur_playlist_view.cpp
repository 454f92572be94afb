/* The current playlist's list screen: a copy of the queue's labels, which
 * the queue renews through list_cur_playlist_view_show at every change, and
 * the keys of the screen. Its init and exit start and stop the queue (the
 * reading of "current.m3u"). Main thread only. */
#include "player/lists/list_cur_playlist_view.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/input.h"
#include "player/lists/list_cur_playlist.h"
#include "player/lists/list_main.h"
#include "player/playback/play.h"
#include "player/playback/view_play.h"
#include "player/shell/program.h"

static int list_cur_playlist_init(void);
static int list_cur_playlist_exit(void);
static int list_cur_playlist_input(view *v, list *l);
static int list_cur_playlist_action(view *v, list *l, int index, int code);
static int list_cur_playlist_refresh(void);

static list list_cur_playlist_record = {
    list_cur_playlist_init,
    list_cur_playlist_exit,
    list_cur_playlist_input,
    list_cur_playlist_action,
    list_cur_playlist_refresh,
    -1, nullptr, 0, "", "",
};
list *list_cur_playlist = &list_cur_playlist_record;

static const list_cur_playlist_entry *entries(void)
{
    return (const list_cur_playlist_entry *)list_cur_playlist_cur->data;
}

int list_cur_playlist_select(const char *path)
{
    int i = list_cur_playlist_find(path);
    if (i < 0)
        return -1;
    list_cur_playlist->sel = i;
    return 0;
}

/* The labels of the queue copied into the list; on the console's short
 * memory the screen shows the entries it could copy. */
static int list_cur_playlist_refresh(void)
{
    list *l = list_cur_playlist;
    view_list_free(l);
    l->count = 0;
    unsigned int n = list_cur_playlist_cur->count;
    if (n > 0) {
        l->items = (char **)calloc(n, sizeof(char *));
        if (l->items == nullptr)
            list_cur_playlist_no_memory("the current playlist screen");
        unsigned int shown = 0;
        while (l->items != nullptr && shown < n) {
            l->items[shown] = strdup(entries()[shown].label);
            if (l->items[shown] == nullptr) {
                /* The screen shows the entries it could copy. */
                list_cur_playlist_no_memory("the current playlist screen");
                break;
            }
            shown++;
        }
        l->count = shown;
    }
    snprintf(l->title, sizeof l->title, "%s", "Current Playlist");
    snprintf(l->path, sizeof l->path, "%s (%d 曲目)", "Current Playlist", (int)n);
    return 0;
}

void list_cur_playlist_view_show(int top)
{
    int count = (int)list_cur_playlist_cur->count;
    if (top)
        list_cur_playlist->sel = count > 0 ? 0 : -1;
    else if (list_cur_playlist->sel >= count)
        list_cur_playlist->sel = count - 1;
    list_cur_playlist_refresh();
}

static int list_cur_playlist_init(void)
{
    list_cur_playlist_start();
    return 0;
}

static int list_cur_playlist_exit(void)
{
    list_cur_playlist_stop();
    return 0;
}

static int list_cur_playlist_input(view *v, list *l)
{
    (void)l;
    if (v->key_checked && (input_key[0] & KEY_MENU)) {
        list_main->sel = 0;
        view_list_select(list_main);
        return -1;
    }
    return 0;
}

static int list_cur_playlist_action(view *v, list *l, int index, int code)
{
    (void)l;
    if (index == -1) {
        list_main->sel = 0;
        view_list_select(list_main);
        return -1;
    }
    if (index < 0 || (unsigned int)index >= list_cur_playlist_cur->count)
        return 0;
    std::string path = entries()[index].path;
    if (code == LIST_ACTION_X) {
        list_cur_playlist_remove(index);
        view_set_redraw(v);
        return 0;
    }
    if (code == LIST_ACTION_Y) {
        list_cur_playlist_clear();
        view_set_redraw(v);
        return 0;
    }
    if (play_begin(path.c_str()) == 0) {
        view_select(view_play);
        return -1;
    }
    return 0;
}
