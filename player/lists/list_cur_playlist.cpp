/* The current playlist: the queue in list_cur_playlist_cur, its labels from
 * the library, the M3U reader, the playback order of list_cur_playlist_go,
 * the list screen that shows it, and "current.m3u", rewritten at every
 * refresh. The screen runs on the main thread; list_cur_playlist_go also
 * runs on the sound output's thread at the end of a track, so every read
 * and change of the queue holds play_lock (recursive; callers may hold it). */
#include "player/lists/list_cur_playlist.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "libs/db/db.h"
#include "platform/file.h"
#include "player/library/library.h"
#include "player/lists/list_main.h"
#include "player/playback/play.h"
#include "player/playback/view_play.h"
#include "player/shell/config.h"
#include "player/shell/program.h"

#define CUR_M3U "current.m3u"
#define CUR_M3U_TMP "current.m3u.tmp"

dynamic_array list_cur_playlist_cur[1] = {{0, 0, sizeof(list_cur_playlist_entry), nullptr}};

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

namespace {

struct PlayGuard {
    PlayGuard() { pthread_mutex_lock(&play_lock); }
    ~PlayGuard() { pthread_mutex_unlock(&play_lock); }
    PlayGuard(const PlayGuard &) = delete;
    PlayGuard &operator=(const PlayGuard &) = delete;
};

}  // namespace

static list_cur_playlist_entry *entries(void)
{
    return (list_cur_playlist_entry *)list_cur_playlist_cur->data;
}

static int find_path(const char *path)
{
    for (unsigned int i = 0; i < list_cur_playlist_cur->count; i++)
        if (strcmp(entries()[i].path, path) == 0)
            return (int)i;
    return -1;
}

static void free_entries(void)
{
    for (unsigned int i = 0; i < list_cur_playlist_cur->count; i++) {
        free(entries()[i].label);
        free(entries()[i].path);
    }
}

/* Track name and artist from the library; either stays as given. */
static void library_label(const char *path, std::string &name, bool &has_name, std::string &artist,
                          bool &has_artist)
{
    if (library_db == nullptr)
        return;
    char *sql = db_mprintf("SELECT orvop_tracks.name, orvop_artists.name FROM orvop_tracks JOIN "
                           "orvop_artists ON orvop_tracks.artist = orvop_artists.id WHERE "
                           "url=(SELECT id FROM orvop_urls WHERE path=%Q);",
                           path);
    if (sql == nullptr)
        return;
    db_res *res = nullptr;
    if (db_exec(library_db, sql, &res) == 0 && res != nullptr && res->row_count > 0 &&
        res->column_count >= 2) {
        if (!has_name && res->rows[0][0] != nullptr) {
            name = res->rows[0][0];
            has_name = true;
        }
        if (!has_artist && res->rows[0][1] != nullptr) {
            artist = res->rows[0][1];
            has_artist = true;
        }
    }
    db_free_res(res);
    db_free(sql);
}

int list_cur_playlist_add(const char *path, const char *name, const char *artist)
{
    PlayGuard guard;
    if (find_path(path) >= 0)
        return -1;

    char label[1024];
    if (name != nullptr && artist != nullptr) {
        snprintf(label, sizeof label, "%s (%s)", name, artist);
    } else {
        std::string n = name != nullptr ? name : "", a = artist != nullptr ? artist : "";
        bool has_name = name != nullptr, has_artist = artist != nullptr;
        library_label(path, n, has_name, a, has_artist);
        if (has_name && has_artist) {
            snprintf(label, sizeof label, "%s (%s)", n.c_str(), a.c_str());
        } else if (has_name) {
            snprintf(label, sizeof label, "%s", n.c_str());
        } else {
            std::string copy = path;
            snprintf(label, sizeof label, "%s", file_basename(&copy[0]));
        }
    }
    list_cur_playlist_entry e = {strdup(label), strdup(path)};
    if (e.label == nullptr || e.path == nullptr || dynamic_add(list_cur_playlist_cur, &e) != 0) {
        free(e.label);
        free(e.path);
        return -1;
    }
    return 0;
}

void list_cur_playlist_parse(const char *bytes, unsigned int count, const char *folder,
                             void (*add)(const char *path, void *user), void *user)
{
    unsigned int i = 0;
    while (i < count) {
        while (i < count && (bytes[i] == '\r' || bytes[i] == '\n'))
            i++;
        /* A line is read up to 1023 bytes; the rest is read as a line of its own. */
        unsigned int start = i;
        while (i < count && bytes[i] != '\r' && bytes[i] != '\n' && i - start < 1023)
            i++;
        std::string line(bytes + start, i - start);
        line = line.substr(0, line.find('\0'));
        if (line.empty() || line[0] == '#')
            continue;
        if (file_is_absolute_path(line.c_str())) {
            add(line.c_str(), user);
        } else {
            std::string full = std::string(folder) + "/" + line;
            file_resolve_path(&full[0]);
            add(full.c_str(), user);
        }
    }
}

namespace {

struct LoadState {
    char *first;
    unsigned int size;
};

}  // namespace

static void load_add(const char *path, void *user)
{
    LoadState *st = (LoadState *)user;
    list_cur_playlist_add(path, nullptr, nullptr);
    if (st->first != nullptr && st->size > 0 && st->first[0] == '\0')
        snprintf(st->first, st->size, "%s", path);
}

int list_cur_playlist_load(const char *file, int append, char *first, unsigned int size)
{
    PlayGuard guard;
    FILE *f = file_fopen(file, "rb");
    if (f == nullptr)
        return -1;
    std::string bytes;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, n);
    fclose(f);

    if (!append) {
        free_entries();
        dynamic_clear(list_cur_playlist_cur);
        list_cur_playlist->sel = -1;
    }
    std::string folder = file;
    const char *dir = file_dirname(&folder[0]);
    std::string dir_copy = dir;
    LoadState st = {first, size};
    list_cur_playlist_parse(bytes.data(), (unsigned int)bytes.size(), dir_copy.c_str(), load_add, &st);
    if (!append && list_cur_playlist_cur->count > 0)
        list_cur_playlist->sel = 0;
    list_cur_playlist_refresh();
    return 0;
}

int list_cur_playlist_select(const char *path)
{
    PlayGuard guard;
    int i = find_path(path);
    if (i < 0)
        return -1;
    list_cur_playlist->sel = i;
    return 0;
}

int list_cur_playlist_go(int step)
{
    PlayGuard guard;
    unsigned int n = list_cur_playlist_cur->count;
    if (play_fpath[0] == '\0' || n == 0)
        return -1;
    int found = find_path(play_fpath);
    if (found < 0)
        return -1;
    unsigned int i = (unsigned int)found, next;
    if (cfg_playback_order == 0) {
        long k = ((long)i + step) % (long)n;
        next = (unsigned int)(k < 0 ? k + (long)n : k);
    } else if (cfg_playback_order == 2) {
        if (n >= 2) {
            do
                next = (unsigned int)rand() % n;
            while (next == i);
        } else {
            next = 0;
        }
    } else {
        next = i;
    }
    view_play_begin(entries()[next].path);
    return 0;
}

void list_cur_playlist_clear(void)
{
    PlayGuard guard;
    free_entries();
    dynamic_clear(list_cur_playlist_cur);
    list_cur_playlist->sel = -1;
    list_cur_playlist_refresh();
}

int list_cur_playlist_remove(int index)
{
    PlayGuard guard;
    if (index < 0 || (unsigned int)index >= list_cur_playlist_cur->count)
        return -1;
    free(entries()[index].label);
    free(entries()[index].path);
    dynamic_remove(list_cur_playlist_cur, (unsigned int)index);
    int count = (int)list_cur_playlist_cur->count;
    if (list_cur_playlist->sel >= count)
        list_cur_playlist->sel = count - 1;
    list_cur_playlist_refresh();
    return 0;
}

/* "current.m3u" is written beside and renamed over the old one, so that a
 * crash or a full disk leaves the last complete queue in place. */
static void save_current(void)
{
    FILE *f = file_fopen(CUR_M3U_TMP, "wb");
    if (f == nullptr)
        return;
    bool ok = true;
    for (unsigned int i = 0; i < list_cur_playlist_cur->count && ok; i++)
        ok = fprintf(f, "%s\r\n", entries()[i].path) >= 0;
    if (fflush(f) != 0)
        ok = false;
    if (fclose(f) != 0)
        ok = false;
    if (!ok || file_rename(CUR_M3U_TMP, CUR_M3U) != 0)
        file_remove(CUR_M3U_TMP);
}

static int list_cur_playlist_refresh(void)
{
    PlayGuard guard;
    list *l = list_cur_playlist;
    view_list_free(l);
    l->count = 0;
    unsigned int n = list_cur_playlist_cur->count;
    if (n > 0) {
        l->items = (char **)calloc(n, sizeof(char *));
        if (l->items != nullptr) {
            for (unsigned int i = 0; i < n; i++)
                l->items[i] = strdup(entries()[i].label);
            l->count = n;
        }
    }
    snprintf(l->title, sizeof l->title, "%s", "Current Playlist");
    snprintf(l->path, sizeof l->path, "%s (%d 曲目)", "Current Playlist", (int)n);
    save_current();
    return 0;
}

static int list_cur_playlist_init(void)
{
    PlayGuard guard;
    dynamic_init(list_cur_playlist_cur, sizeof(list_cur_playlist_entry));
    if (list_cur_playlist_load(CUR_M3U, 0, nullptr, 0) != 0)
        list_cur_playlist_refresh();
    return 0;
}

static int list_cur_playlist_exit(void)
{
    PlayGuard guard;
    free_entries();
    dynamic_free(list_cur_playlist_cur);
    return 0;
}

static int list_cur_playlist_input(view *v, list *l)
{
    (void)l;
    if (v->key_checked && (input_key[0] & 0x200)) {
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
    std::string path;
    {
        PlayGuard guard;
        if (index < 0 || (unsigned int)index >= list_cur_playlist_cur->count)
            return 0;
        path = entries()[index].path;
    }
    if (code == 2) {
        list_cur_playlist_remove(index);
        v->redraw = 1;
        return 0;
    }
    if (code == 3) {
        list_cur_playlist_clear();
        v->redraw = 1;
        return 0;
    }
    if (play_begin(path.c_str()) == 0) {
        view_select(view_play);
        return -1;
    }
    return 0;
}
