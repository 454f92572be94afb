/* The file browser list_files: one folder at a time, sub-folders in
 * brackets, audio files and playlists by name; plays files, loads
 * playlists and queues folder trees. Also the file rules shared with the
 * library scan (media_file_filter, is_playlist_file), which run on the scan
 * thread too and keep no state. Everything else runs on the main thread. */
#include "player/lists/list_files.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <set>
#include <string>
#include <utility>

#include "libs/audio/audio.h"
#include "platform/file.h"
#include "platform/input.h"
#include "platform/text.h"
#include "player/lists/list_cur_playlist.h"
#include "player/lists/list_main.h"
#include "player/playback/play.h"
#include "player/playback/view_play.h"
#include "player/shell/config.h"
#include "player/shell/program.h"

// Set by take_listing together with the arrays below. Back, the screen's path line and the return
// of the cursor in enter_folder all start from this text, so it has to name the folder those
// arrays describe.
char list_files_dpath[512];
uint8_t list_files_listed;

/* The listing of list_files_dpath, as file_list_dir gave it: names only,
 * since a folder of 40,000 files must fit beside everything else; an
 * entry's path is made when it is chosen. */
static char **list_files_names;
static unsigned int list_files_count;
// Folders come first: entries 0 to list_files_dirs - 1 are folders and the rest are files. With 3
// folders among 10 entries, index 3 is the first file. Row numbers on the screen are the same
// indices.
static unsigned int list_files_dirs;

static int list_files_init(void);
static int list_files_exit(void);
static int list_files_input(view *v, list *l);
static int list_files_action(view *v, list *l, int index, int code);
static int list_files_refresh(void);

static list list_files_record = {
    list_files_init,
    list_files_exit,
    list_files_input,
    list_files_action,
    list_files_refresh,
    0, nullptr, 0, "", "",
};
list *list_files = &list_files_record;

int media_file_filter(const char *name, const char *path, const struct stat *st)
{
    (void)path;
    if (st && S_ISDIR(st->st_mode))
        return 1;
    const char *ext = file_get_ext(name);
    if (!ext)
        return 0;
    return audio_get_decoder(name) != nullptr || str_ascii_casecmp(ext, ".m3u") == 0;
}

int is_playlist_file(const char *path)
{
    const char *ext = file_get_ext(path);
    return ext && str_ascii_casecmp(ext, ".m3u") == 0;
}

/* The files a decoder takes, by the registry's own extensions. */
static int is_audio_file(const char *path)
{
    return audio_get_decoder(path) != nullptr;
}

/* Folders and audio files; playlists are not queued with a folder. */
static int folder_file_filter(const char *name, const char *path, const struct stat *st)
{
    (void)path;
    if (st && S_ISDIR(st->st_mode))
        return 1;
    return is_audio_file(name);
}

static void free_listing(void)
{
    if (list_files_listed)
        file_free_dir(list_files_names, nullptr, nullptr, list_files_count);
    list_files_names = nullptr;
    list_files_count = 0;
    list_files_dirs = 0;
    list_files_listed = 0;
}

/* Makes a fresh listing of folder current and has the list view show it
 * at its next draw, in the same pass as the key that asked for it: the
 * next key must act on the entries the user sees. */
static void take_listing(const char *folder, char **names, unsigned int count, unsigned int dirs)
{
    std::string copy = folder;   /* folder may point into the old listing */
    free_listing();
    list_files_names = names;
    list_files_count = count;
    list_files_dirs = dirs;
    list_files_listed = 1;
    snprintf(list_files_dpath, sizeof list_files_dpath, "%s", copy.c_str());
    list_files_refresh();
    view_set_redraw(view_list);
}

/* Lists folder and shows it; -1 keeps what was shown. */
static int change_folder(const char *folder)
{
    char **names;
    unsigned int count, dirs;
    if (file_list_dir(folder, &names, nullptr, nullptr, &count, &dirs, media_file_filter) != 0)
        return -1;
    take_listing(folder, names, count, dirs);
    return 0;
}

int list_files_set_default_dpath(void)
{
    char folder[512];
    list_files->sel = 0;
    // A library path that cannot be resolved and one that cannot be listed both fall through to
    // "/".
    if (file_get_absolute_path(cfg_library_path, folder, sizeof folder) == 0 &&
        change_folder(folder) == 0)
        return 0;
    return change_folder("/") == 0 ? 0 : -1;
}

int list_files_select_file(const char *path)
{
    std::string dir_copy = path, name_copy = path;
    std::string folder = file_dirname(&dir_copy[0]);
    std::string name = file_basename(&name_copy[0]);
    char **names;
    unsigned int count, dirs;
    if (file_list_dir(folder.c_str(), &names, nullptr, nullptr, &count, &dirs, media_file_filter) != 0)
        return -1;
    for (unsigned int i = 0; i < count; i++) {
        if (strcmp(names[i], name.c_str()) == 0) {
            take_listing(folder.c_str(), names, count, dirs);
            list_files->sel = (int)i;
            view_set_redraw(view_list);
            return 0;
        }
    }
    file_free_dir(names, nullptr, nullptr, count);
    return -1;
}

namespace {

/* One queueing of a folder tree: the real folders (device and inode) it
 * entered, so that a link to "." or to a parent leads nowhere new and
 * links that reach one folder by several paths queue it once; and the
 * folders listed, against LIST_FILES_QUEUE_FOLDERS_MAX. */
struct queue_walk {
    std::set<std::pair<dev_t, ino_t>> seen;
    unsigned int folders = 0;
    bool cut = false;     /* a folder was left out at the bound */
    bool full = false;    /* the queue took no more */
};

/* Whether folder is a real folder this walk has not entered yet. */
bool enter_once(queue_walk &w, const std::string &folder)
{
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           w.seen.insert(std::make_pair(st.st_dev, st.st_ino)).second;
}

void queue_folder(const char *folder, char *first, unsigned int size, queue_walk &w)
{
    if (w.full || list_cur_playlist_cur->count >= LIST_CUR_PLAYLIST_MAX) {
        w.full = true;
        return;
    }
    if (w.folders >= LIST_FILES_QUEUE_FOLDERS_MAX) {
        w.cut = true;
        return;
    }
    w.folders++;
    file_listing l;
    if (file_list_dir(folder, &l.names, nullptr, nullptr, &l.count, &l.dirs,
                      folder_file_filter) != 0)
        return;
    /* ".." by its name: the listing of "/" has none. The tree goes down
     * only. */
    for (unsigned int i = 0; i < l.dirs && !w.full; i++) {
        if (strcmp(l.names[i], "..") == 0)
            continue;
        std::string sub = l.path(folder, i);
        if (enter_once(w, sub))
            queue_folder(sub.c_str(), first, size, w);
    }
    for (unsigned int i = l.dirs; i < l.count && !w.full; i++) {
        std::string path = l.path(folder, i);
        /* A path queued before is still the first file of the tree. */
        if (list_cur_playlist_add(path.c_str(), nullptr, nullptr) != 0 &&
            list_cur_playlist_cur->count >= LIST_CUR_PLAYLIST_MAX) {
            w.full = true;
            break;
        }
        if (first != nullptr && size > 0 && first[0] == '\0')
            snprintf(first, size, "%s", path.c_str());
    }
}

} // namespace

void list_files_add_folder(const char *folder, char *first, unsigned int size)
{
    queue_walk w;
    try {
        enter_once(w, folder);
        queue_folder(folder, first, size, w);
    } catch (const std::bad_alloc &) {
        program_out_of_memory("queueing a folder");
        return;
    }
    if (w.cut) {
        fprintf(stderr, "queueing a folder: more than %u folders, the rest not queued (%s)\n",
                LIST_FILES_QUEUE_FOLDERS_MAX, folder);
        overlay_msg_add("Only part of the folder was queued.", 3000, COLOUR_RED);
    }
}

/* Goes to folder; with back set, the cursor returns to the folder left. */
static int enter_folder(const char *folder, bool back)
{
    // Copied now, since change_folder overwrites list_files_dpath.
    std::string left = list_files_dpath;
    std::string target = folder;
    file_resolve_path(&target[0]);   /* "x/.." becomes x's parent */
    // Passed as c_str because the resolved path may be shorter than the string object, whose
    // length is not updated.
    if (change_folder(target.c_str()) != 0)
        return -1;
    list_files->sel = 0;
    if (back) {
        std::string name = file_basename(&left[0]);
        // Going from "/music/jazz" back to "/music" puts the cursor on "jazz". If the name is not
        // among the folders, the cursor stays on the first row.
        for (unsigned int i = 0; i < list_files_dirs; i++) {
            if (strcmp(list_files_names[i], name.c_str()) == 0) {
                list_files->sel = (int)i;
                break;
            }
        }
    }
    return 0;
}

static int list_files_action(view *v, list *l, int index, int code)
{
    (void)l;
    if (code == LIST_ACTION_Y)
        return 0;
    if (index == -1) {
        if (list_files_dirs == 0)
            return 0;
        std::string copy = list_files_dpath;
        std::string parent = file_dirname(&copy[0]);
        view_set_redraw(v);
        return enter_folder(parent.c_str(), true);
    }
    if (index < 0 || (unsigned int)index >= list_files_count)
        return 0;
    std::string path = file_entry_path(list_files_dpath, list_files_names[index]);
    if ((unsigned int)index < list_files_dirs) {
        if (strcmp(list_files_names[index], "..") == 0)
            return enter_folder(path.c_str(), true);
        if (code != LIST_ACTION_X)
            return enter_folder(path.c_str(), false);
        char first[512] = "";
        list_files_add_folder(path.c_str(), first, sizeof first);
        list_cur_playlist_changed();
        if (first[0] != '\0')
            play_begin(first);
        return 0;
    }
    if (is_audio_file(path.c_str())) {
        if (code == LIST_ACTION_X) {
            list_cur_playlist_add(path.c_str(), nullptr, nullptr);
            list_cur_playlist_changed();
            play_begin(path.c_str());
            return 0;
        }
        if (play_begin(path.c_str()) != 0)
            return 0;
        list_cur_playlist_add(path.c_str(), nullptr, nullptr);
        list_cur_playlist_changed();
        view_select(view_play);
        return -1;
    }
    if (is_playlist_file(path.c_str())) {
        char first[512] = "";
        if (list_cur_playlist_load(path.c_str(), 1, first, sizeof first) != 0)
            return 0;
        if (code == LIST_ACTION_X) {
            play_begin(first);
            return 0;
        }
        if (play_begin(first) == 0) {
            view_select(view_play);
            return -1;
        }
    }
    return 0;
}

static int list_files_refresh(void)
{
    list *l = list_files;
    view_list_free(l);
    // Stays 0 if nothing is listed or the allocation fails, so the view never counts rows that
    // were not made.
    l->count = 0;
    if (list_files_listed && list_files_count > 0) {
        l->items = (char **)calloc(list_files_count, sizeof(char *));
        if (l->items != nullptr) {
            for (unsigned int i = 0; i < list_files_count; i++) {
                char text[1024];
                if (i < list_files_dirs)
                    snprintf(text, sizeof text, "[%s]", list_files_names[i]);
                else
                    snprintf(text, sizeof text, "%s", list_files_names[i]);
                l->items[i] = strdup(text);
            }
            l->count = list_files_count;
        }
    }
    snprintf(l->title, sizeof l->title, "%s", "文件");
    // At most the first 99 bytes of the folder are shown; list_files_dpath keeps the longer text.
    snprintf(l->path, sizeof l->path, "%.99s", list_files_dpath);
    return 0;
}

static int list_files_init(void)
{
    // The result is ignored, so start-up goes on even when neither folder can be listed.
    list_files_set_default_dpath();
    return 0;
}

static int list_files_exit(void)
{
    free_listing();
    return 0;
}

static int list_files_input(view *v, list *l)
{
    (void)l;
    if (v->key_checked && (input_key[0] & KEY_MENU)) {
        view_list_select(list_main);
        return -1;
    }
    return 0;
}
