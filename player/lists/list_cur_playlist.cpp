/* Placeholder of the current playlist until the playlist screens are built:
 * an empty list screen titled "Current Playlist"; additions are accepted and
 * not kept. Main thread only. */
#include "player/lists/list_cur_playlist.h"

#include <stdio.h>

static int list_cur_playlist_refresh(void)
{
    snprintf(list_cur_playlist->title, sizeof list_cur_playlist->title, "%s", "Current Playlist");
    snprintf(list_cur_playlist->path, sizeof list_cur_playlist->path, "%s (%d 曲目)",
             "Current Playlist", 0);
    return 0;
}

static int list_cur_playlist_init(void)
{
    return list_cur_playlist_refresh();
}

static int list_cur_playlist_exit(void)
{
    return 0;
}

static int list_cur_playlist_input(view *v, list *l)
{
    (void)v;
    (void)l;
    return 0;
}

static int list_cur_playlist_action(view *v, list *l, int index, int code)
{
    (void)v;
    (void)l;
    (void)index;
    (void)code;
    return 0;
}

static list list_cur_playlist_record = {
    list_cur_playlist_init, list_cur_playlist_exit, list_cur_playlist_input,
    list_cur_playlist_action, list_cur_playlist_refresh,
    -1, nullptr, 0, "", "",
};
list *list_cur_playlist = &list_cur_playlist_record;

int list_cur_playlist_add(const char *path, const char *name, const char *artist)
{
    (void)path;
    (void)name;
    (void)artist;
    return 0;
}
