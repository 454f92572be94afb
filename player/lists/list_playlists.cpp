/* The saved playlists screen: lists the playlists of the library table
 * orvop_playlists by file name and loads a chosen one behind the current
 * playlist, playing its first track. A row whose path holds a line break
 * (a library of an older scan, which stored them) is not listed: its name
 * would break the list's line and its entries could not be queued. Main
 * thread only; rebuilt at start-up and after every library update. */
#include "player/lists/list_playlists.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/input.h"
#include "player/library/library.h"
#include "player/lists/list_cur_playlist.h"
#include "player/lists/list_main.h"
#include "player/playback/play.h"
#include "player/playback/view_play.h"
#include "player/shell/program.h"

db_res *list_playlists_res;
/* The row of list_playlists_res behind each entry shown. */
static std::vector<unsigned int> list_playlists_rows;

static int list_playlists_init(void);
static int list_playlists_exit(void);
static int list_playlists_input(view *v, list *l);
static int list_playlists_action(view *v, list *l, int index, int code);
static int list_playlists_refresh(void);

static list list_playlists_record = {
    list_playlists_init,
    list_playlists_exit,
    list_playlists_input,
    list_playlists_action,
    list_playlists_refresh,
    0, nullptr, 0, "", "",
};
list *list_playlists = &list_playlists_record;

static int list_playlists_refresh(void)
{
    list *l = list_playlists;
    db_free_res(list_playlists_res);
    list_playlists_res = nullptr;
    view_list_free(l);
    l->count = 0;
    list_playlists_rows.clear();
    if (library_db == nullptr ||
        db_exec(library_db, "SELECT path FROM orvop_playlists;", &list_playlists_res) != 0) {
        db_free_res(list_playlists_res);
        list_playlists_res = nullptr;
    }
    unsigned int n = list_playlists_res != nullptr && list_playlists_res->column_count >= 1
                         ? list_playlists_res->row_count
                         : 0;
    if (n > 0) {
        l->items = (char **)calloc(n, sizeof(char *));
        try {
            list_playlists_rows.reserve(n);
        } catch (const std::bad_alloc &) {
            free(l->items);
            l->items = nullptr;
        }
        if (l->items == nullptr)
            program_out_of_memory("the saved playlists screen");
        for (unsigned int i = 0; l->items != nullptr && i < n; i++) {
            const char *path = list_playlists_res->rows[i][0];
            if (path == nullptr || !m3u_path_fits(path))
                continue;
            std::string copy = path;
            l->items[l->count] = strdup(file_basename(&copy[0]));
            if (l->items[l->count] == nullptr) {
                program_out_of_memory("the saved playlists screen");
                break;
            }
            l->count++;
            list_playlists_rows.push_back(i);
        }
    }
    snprintf(l->title, sizeof l->title, "%s", "播放列表");
    l->path[0] = '\0';
    return 0;
}

static int list_playlists_init(void)
{
    return list_playlists_refresh();
}

static int list_playlists_exit(void)
{
    db_free_res(list_playlists_res);
    list_playlists_res = nullptr;
    list_playlists_rows.clear();
    list_playlists_rows.shrink_to_fit();
    return 0;
}

static int list_playlists_input(view *v, list *l)
{
    (void)l;
    if (v->key_checked && (input_key[0] & KEY_MENU)) {
        list_main->sel = 6;
        view_list_select(list_main);
        return -1;
    }
    return 0;
}

static int list_playlists_action(view *v, list *l, int index, int code)
{
    (void)v;
    if (code == LIST_ACTION_Y)
        return 0;
    if (index == -1) {
        if (code == LIST_ACTION_X)
            return 0;
        list_main->sel = 6;
        view_list_select(list_main);
        return -1;
    }
    if (index < 0 || (unsigned int)index >= l->count ||
        (unsigned int)index >= list_playlists_rows.size() || list_playlists_res == nullptr)
        return 0;
    unsigned int row = list_playlists_rows[(unsigned int)index];
    if (row >= list_playlists_res->row_count || list_playlists_res->rows[row][0] == nullptr)
        return 0;
    char first[1024] = "";
    if (list_cur_playlist_load(list_playlists_res->rows[row][0], 1, first, sizeof first) != 0)
        return 0;
    if (code == LIST_ACTION_X) {
        play_begin(first);
        return 0;
    }
    if (play_begin(first) == 0) {
        view_select(view_play);
        return -1;
    }
    return 0;
}
