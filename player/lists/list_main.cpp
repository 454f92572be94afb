/* The main menu (nine fixed entries leading to the other screens) and the
 * first-run screen (language, then whether to build the media library),
 * and the library update they start (playback stopped first, the resume
 * point kept): library_update (only what changed) on
 * a thread of its own, announced by an overlay message; the settings
 * screen starts the full rebuild, library_scan, the same way. The lists
 * run on the main thread; list_main's refresh also runs before the list
 * view exists (lang_select at start-up). The update thread touches no
 * list: it reports through the overlay queue and the byte flags
 * list_main_updating and list_main_refresh_playlists (docs/threads.md). */
#include "player/lists/list_main.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "platform/input.h"
#include "player/library/library.h"
#include "player/lists/list_cfg.h"
#include "player/lists/list_cur_playlist.h"
#include "player/lists/list_files.h"
#include "player/lists/list_library.h"
#include "player/lists/list_playlists.h"
#include "player/playback/play.h"
#include "player/shell/config.h"
#include "player/shell/program.h"
#include "player/shell/resume.h"

int list_run_once_step;
int list_run_once_last_sel = -1;
uint8_t list_main_updating;
int list_main_update_msg = -1;
uint8_t list_main_refresh_playlists;

static const char list_main_labels[9][30] = {
    "当前播放列表", "打开", "艺术家", "专辑", "流派", "曲目", "播放列表", "更新媒体库", "设置",
};

/* The update thread of the last request, joined before the next one starts
 * and when the menu ends, so the scan never outlives the shutdown. */
static pthread_t list_main_thread;
static uint8_t list_main_thread_started;
/* Set when the menu ends: an update that has not begun its scan skips it. */
static std::atomic<uint8_t> list_main_stopping;
/* The job of the update thread: the full rebuild rather than the update.
 * Written before the thread starts. */
static uint8_t list_main_update_full;

/* Fills l with copies of n texts; the old entries are freed first. */
static void set_items(list *l, const char *const *texts, unsigned int n)
{
    view_list_free(l);
    l->count = 0;
    l->items = (char **)calloc(n, sizeof *l->items);
    if (l->items == nullptr)
        return;
    for (unsigned int i = 0; i < n; i++) {
        l->items[i] = strdup(texts[i]);
        if (l->items[i] == nullptr)
            break;
        l->count = i + 1;
    }
}

static int list_main_refresh(void)
{
    const char *labels[9];

    for (unsigned int i = 0; i < 9; i++)
        labels[i] = list_main_labels[i];
    set_items(list_main, labels, 9);
    snprintf(list_main->title, sizeof list_main->title, "%s", "主菜单");
    snprintf(list_main->path, sizeof list_main->path, "%s %s <..TAVIK..汉化..>", "Orvo Player", ORVO_VERSION);
    return 0;
}

static int list_main_init(void)
{
    return list_main_refresh();
}

static void join_update_thread(void)
{
    if (list_main_thread_started) {
        pthread_join(list_main_thread, nullptr);
        list_main_thread_started = 0;
    }
}

static int list_main_exit(void)
{
    /* A running scan is asked to stop and roll back before the library and
     * the overlay queue go away. */
    list_main_stopping = 1;
    while (__atomic_load_n(&list_main_updating, __ATOMIC_ACQUIRE)) {
        /* A stop asked for before the scan began is not seen by it: ask
         * again until the thread is done. */
        if (library_scan_stop(library_close_wait_ms) == 0 &&
            __atomic_load_n(&list_main_updating, __ATOMIC_ACQUIRE)) {
            struct timespec ts = {0, 10 * 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
    }
    join_update_thread();
    return 0;
}

static int list_main_input(view *v, list *l)
{
    if (!v->key_checked)
        return 0;
    if (input_key[0] & KEY_MENU) {
        l->sel = 0;
        view_set_redraw(v);
        return -1;
    }
    if (input_key[0] & KEY_Y)
        return view_list_load_skin(cfg_skin_list) == 0 ? -1 : 0;
    return 0;
}

static int list_main_action(view *v, list *l, int index, int code)
{
    static const char *const conds[4][2] = {
        {"artist", "Artists"}, {"album", "Albums"}, {"genre", "Genres"}, {"track", "Tracks"},
    };
    char fpath[sizeof play_fpath];
    int playing;

    if (code == LIST_ACTION_X || code == LIST_ACTION_Y)
        return 0;
    pthread_mutex_lock(&play_lock);
    playing = play_handle != nullptr;
    memcpy(fpath, play_fpath, sizeof fpath);
    pthread_mutex_unlock(&play_lock);
    fpath[sizeof fpath - 1] = '\0';
    switch (index) {
    case 0:
        if (playing)
            list_cur_playlist_select(fpath);
        else
            list_cur_playlist->sel = 0;
        view_list_select(list_cur_playlist);
        break;
    case 1:
        if (playing)
            list_files_select_file(fpath);
        else
            list_files_set_default_dpath();
        view_list_select(list_files);
        break;
    case 2:
    case 3:
    case 4:
    case 5:
        list_library_reset_conds();
        list_library_add_cond_key(conds[index - 2][0], conds[index - 2][1]);
        list_library->sel = 0;
        view_list_select(list_library);
        break;
    case 6:
        list_playlists->sel = 0;
        view_list_select(list_playlists);
        break;
    case 7:
        list_main_on_update_library();
        break;
    case 8:
        list_cfg_cur = nullptr;
        list_cfg->refresh();
        list_cfg->sel = 0;
        view_list_select(list_cfg);
        break;
    case -1:
        l->sel = 0;
        view_set_redraw(v);
        return -1;
    default:
        break;
    }
    return 0;
}

static int list_run_once_refresh(void)
{
    if (list_run_once_step == 0) {
        const char *names[LANG_COUNT];

        for (int i = 0; i < LANG_COUNT; i++)
            names[i] = lang_get_name(lang_list[i]);
        set_items(list_run_once, names, LANG_COUNT);
        snprintf(list_run_once->path, sizeof list_run_once->path, "%s", "Select youb language.");
    } else {
        static const char *const answers[] = {"Yes", "No"};

        set_items(list_run_once, answers, 2);
        snprintf(list_run_once->path, sizeof list_run_once->path, "%s",
                 "Do you want to update the media library now?");
    }
    snprintf(list_run_once->title, sizeof list_run_once->title, "%s", "Welcome!");
    return 0;
}

static int list_run_once_init(void)
{
    return list_run_once_refresh();
}

static int list_run_once_exit(void)
{
    return 0;
}

/* In the language step the language under the cursor is applied at once. */
static int list_run_once_input(view *v, list *l)
{
    if (list_run_once_step != 0 || !v->key_checked)
        return 0;
    if (l->sel != list_run_once_last_sel) {
        list_run_once_last_sel = l->sel;
        if (l->sel >= 0 && l->sel < LANG_COUNT && lang_select(lang_list[l->sel]) == 0) {
            l->refresh();
            view_set_redraw(v);
        }
    }
    return 0;
}

static int list_run_once_action(view *v, list *l, int index, int code)
{
    if (code == LIST_ACTION_X || code == LIST_ACTION_Y)
        return 0;
    if (index == -1) {
        if (list_run_once_step > 0)
            list_run_once_step--;
    } else {
        if (index < 0 || (unsigned int)index >= l->count)
            return 0;
        if (list_run_once_step == 0) {
            if (index < LANG_COUNT && lang_select(lang_list[index]) == 0) {
                snprintf(cfg_lang, sizeof cfg_lang, "%s", lang_selected);
                cfg_modified = 1;
            }
            list_run_once_step = 1;
        } else {
            if (index == 0)
                list_main_on_update_library();
            view_list_select(list_main);
            return 0;
        }
    }
    l->sel = 0;
    l->refresh();
    view_set_redraw(v);
    return 0;
}

static void *list_main_update_thread(void *arg)
{
    (void)arg;
    int result = -1;
    if (!list_main_stopping)
        result = list_main_update_full ? library_scan() : library_update();

    overlay_msg_remove(list_main_update_msg);
    if (result != 0)
        overlay_msg_add("无法扫描某些文件", 3000, COLOUR_RED);
    else
        __atomic_store_n(&list_main_refresh_playlists, (uint8_t)1, __ATOMIC_RELEASE);
    __atomic_store_n(&list_main_updating, (uint8_t)0, __ATOMIC_RELEASE);
    input_note("scanned");
    return nullptr;
}

/* One library job at a time: a request while one runs changes nothing. */
static int start_library_job(uint8_t full)
{
    if (__atomic_load_n(&list_main_updating, __ATOMIC_ACQUIRE))
        return 0;
    join_update_thread();
    list_main_stopping = 0;
    list_main_update_full = full;
    /* The decoders are the scan's now; the listener's place is kept. */
    resume_end_keeping();
    list_main_update_msg = overlay_msg_add("更新媒体库中   ", 0, COLOUR_BLUE);
    __atomic_store_n(&list_main_updating, (uint8_t)1, __ATOMIC_RELEASE);
    int err = pthread_create(&list_main_thread, nullptr, list_main_update_thread, nullptr);
    if (err != 0) {
        __atomic_store_n(&list_main_updating, (uint8_t)0, __ATOMIC_RELEASE);
        overlay_msg_remove(list_main_update_msg);
        return err;
    }
    list_main_thread_started = 1;
    return 0;
}

int list_main_on_update_library(void)
{
    return start_library_job(0);
}

int list_main_on_rebuild_library(void)
{
    return start_library_job(1);
}

static list list_main_record = {
    list_main_init, list_main_exit, list_main_input, list_main_action, list_main_refresh,
    0, nullptr, 0, "", "",
};
static list list_run_once_record = {
    list_run_once_init, list_run_once_exit, list_run_once_input, list_run_once_action,
    list_run_once_refresh,
    0, nullptr, 0, "", "",
};
list *list_main = &list_main_record;
list *list_run_once = &list_run_once_record;
