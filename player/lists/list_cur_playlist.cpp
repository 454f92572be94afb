/* The current playlist: the queue in list_cur_playlist_cur, its labels from
 * the library, the playback order of list_cur_playlist_go (the listener's
 * next and previous, which step over entries that do not open), and
 * "current.m3u", read at start and rewritten at every change (through
 * list_cur_playlist_changed; the screen is list_cur_playlist_view.cpp, the
 * file format m3u.cpp). Everything runs on the main thread, except the choice of the
 * entry after the playing track (list_cur_playlist_choose), which the
 * playback engine's ahead thread makes under play_lock. So the queue is
 * changed only on the main thread, each change under play_lock, and read
 * there without it; the slow parts of a change (a playlist file's reading,
 * the duplicate search, the library's labels, the writing of
 * "current.m3u") run before or after the change, outside the lock.
 *
 * Playlist files come from anywhere (any ".m3u" of the library, a link to a
 * device or a huge file): only regular files up to M3U_MAX_BYTES are read,
 * in pieces (m3u_read), and the queue is held to LIST_CUR_PLAYLIST_MAX entries. A
 * "current.m3u" that is there but could not be read whole at start is the
 * user's queue all the same: it is never replaced during that run. */
#include "player/lists/list_cur_playlist.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <set>
#include <vector>

#include "libs/db/db.h"
#include "platform/file.h"
#include "player/library/library.h"
#include "player/playback/play.h"
#include "player/playback/view_play.h"
#include "player/shell/config.h"
#include "player/shell/program.h"

#define CUR_M3U "current.m3u"
#define CUR_M3U_TMP "current.m3u.tmp"

dynamic_array list_cur_playlist_cur[1] = {{0, 0, sizeof(list_cur_playlist_entry), nullptr}};

/* Main thread. */
static unsigned long list_cur_playlist_bytes;   /* size of the queue as "current.m3u" */
static uint8_t list_cur_playlist_full_told;     /* "full" was shown since the queue had room */
static uint8_t list_cur_playlist_keep_file;     /* "current.m3u" was not read whole: kept */
static uint8_t list_cur_playlist_keep_told;     /* ... and the user was told so */
static uint8_t list_cur_playlist_starting;      /* init runs: no overlay queue yet */
static uint8_t list_cur_playlist_break_told;    /* a line break was shown since the last change */
/* Under play_lock: the entry list_cur_playlist_choose chose last, which is
 * nearly always the one playing when it chooses again, so that the choice
 * looks there before it searches the queue. */
static unsigned int list_cur_playlist_chosen;

static list_cur_playlist_entry *entries(void)
{
    return (list_cur_playlist_entry *)list_cur_playlist_cur->data;
}

int list_cur_playlist_find(const char *path)
{
    for (unsigned int i = 0; i < list_cur_playlist_cur->count; i++)
        if (strcmp(entries()[i].path, path) == 0)
            return (int)i;
    return -1;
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

/* A message on standard error, and on screen once the overlay queue runs. */
static void report(const char *text, const char *detail)
{
    fprintf(stderr, "%s (%s)\n", text, detail);
    if (!list_cur_playlist_starting)
        overlay_msg_add(text, 3000, COLOUR_RED);
}

void list_cur_playlist_no_memory(const char *where)
{
    if (list_cur_playlist_starting)
        fprintf(stderr, "out of memory: %s\n", where);
    else
        program_out_of_memory(where);
}

/* Whether path fits beside a queue of count entries and bytes bytes as
 * "current.m3u"; says once that it is full. */
static bool has_room(unsigned int count, unsigned long bytes, const char *path)
{
    if (count < LIST_CUR_PLAYLIST_MAX && bytes + strlen(path) + 2 <= M3U_MAX_BYTES)
        return true;
    if (!list_cur_playlist_full_told) {
        report("The current playlist is full.", path);
        list_cur_playlist_full_told = !list_cur_playlist_starting;
    }
    return false;
}

static bool queue_has_room(const char *path)
{
    return has_room(list_cur_playlist_cur->count, list_cur_playlist_bytes, path);
}

/* After a removal there is room again, worth telling about next time. */
static void queue_shrank(void)
{
    list_cur_playlist_full_told = 0;
}

/* A new entry for path, labelled from name and artist or the library;
 * 0, or -1 when memory runs out. */
static int make_entry(const char *path, const char *name, const char *artist,
                      list_cur_playlist_entry *out)
{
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
    out->label = strdup(label);
    out->path = strdup(path);
    if (out->label == nullptr || out->path == nullptr) {
        free(out->label);
        free(out->path);
        return -1;
    }
    return 0;
}

static void queue_changed(int top);

static void free_entry(list_cur_playlist_entry *e)
{
    free(e->label);
    free(e->path);
}

/* A path with a line break would come back from "current.m3u" as two
 * entries, and the track would be lost from the queue: it is not queued.
 * The message is shown once for the adds between two changes (a folder
 * tree queued at once), each path is named on standard error. */
static bool refused_for_break(const char *path)
{
    if (m3u_path_fits(path))
        return false;
    const char *text = "A path with a line break cannot be queued.";
    if (list_cur_playlist_break_told) {
        fprintf(stderr, "%s (%s)\n", text, path);
    } else {
        report(text, path);
        list_cur_playlist_break_told = !list_cur_playlist_starting;
    }
    return true;
}

static int add_entry(const char *path, const char *name, const char *artist)
{
    if (list_cur_playlist_find(path) >= 0 || strlen(path) > M3U_MAX_LINE)
        return -1;
    if (refused_for_break(path))
        return -1;
    if (!queue_has_room(path))
        return -1;
    list_cur_playlist_entry e;
    if (make_entry(path, name, artist, &e) != 0) {
        list_cur_playlist_no_memory(path);
        return -1;
    }
    int added;
    {
        Lock guard(&play_lock);
        added = dynamic_add(list_cur_playlist_cur, &e);
    }
    if (added != 0) {
        free_entry(&e);
        list_cur_playlist_no_memory(path);
        return -1;
    }
    list_cur_playlist_bytes += strlen(path) + 2;
    return 0;
}

int list_cur_playlist_add(const char *path, const char *name, const char *artist)
{
    try {
        return add_entry(path, name, artist);
    } catch (const std::bad_alloc &) {
        list_cur_playlist_no_memory(path);
        return -1;
    }
}

/* Puts fresh in the place of the queue, in one step under play_lock; fresh
 * gets the old queue's storage. */
static void swap_queue(dynamic_array *fresh)
{
    Lock guard(&play_lock);
    dynamic_array old = *list_cur_playlist_cur;
    *list_cur_playlist_cur = *fresh;
    *fresh = old;
}

/* Frees the entries of a queue taken out of its place, and its storage. */
static void free_queue(dynamic_array *queue)
{
    list_cur_playlist_entry *e = (list_cur_playlist_entry *)queue->data;
    for (unsigned int i = 0; i < queue->count; i++)
        free_entry(&e[i]);
    dynamic_free(queue);
}

namespace {

/* A playlist file read into a batch of new entries, before the batch takes
 * its place in the queue. */
struct LoadState {
    char *first;
    unsigned int size;
    bool full;                                    /* the queue took no more: the rest is not read */
    bool append;                                  /* behind the queue, not in its place */
    bool begun;                                   /* the file opened: the entries below are known */
    std::vector<list_cur_playlist_entry> batch;   /* owned until it is queued */
    std::set<std::string> paths;                  /* of the queue it becomes part of (a tree: a hash
                                                   * set rehashes with floating point) */
    unsigned int count;                           /* entries of that queue */
    unsigned long bytes;                          /* its size as "current.m3u" */

    ~LoadState()
    {
        for (list_cur_playlist_entry &e : batch)
            free_entry(&e);
    }
};

}  // namespace

/* An entry of the file into the batch; -1 once the queue is full. */
static int load_add(const char *path, void *user)
{
    LoadState *st = (LoadState *)user;
    if (!st->begun) {
        /* The file opened: a full queue is worth telling about again, and
         * the entries the batch goes behind are known. */
        st->begun = true;
        if (!st->append)
            queue_shrank();
        else
            for (unsigned int i = 0; i < list_cur_playlist_cur->count; i++)
                st->paths.insert(entries()[i].path);
    }
    if (refused_for_break(path))
        return 0;
    if (!has_room(st->count, st->bytes, path)) {
        st->full = true;
        return -1;
    }
    /* Duplicates of the queue and of the file are skipped. */
    if (strlen(path) <= M3U_MAX_LINE && st->paths.insert(path).second) {
        list_cur_playlist_entry e;
        if (make_entry(path, nullptr, nullptr, &e) != 0)
            throw std::bad_alloc();
        try {
            st->batch.push_back(e);
        } catch (...) {
            free_entry(&e);
            throw;
        }
        st->count++;
        st->bytes += strlen(path) + 2;
    }
    if (st->first != nullptr && st->size > 0 && st->first[0] == '\0')
        snprintf(st->first, st->size, "%s", path);
    return 0;
}

static void load_report(const char *text, const char *file, void *user)
{
    (void)user;
    report(text, file);
}

/* The batch read takes its place: behind the queue, or in place of it. */
static void queue_batch(LoadState &st, bool append)
{
    dynamic_array fresh;
    dynamic_init(&fresh, sizeof(list_cur_playlist_entry));
    const list_cur_playlist_entry *old = entries();
    unsigned int kept = append ? list_cur_playlist_cur->count : 0;
    for (unsigned int i = 0; i < kept; i++)
        if (dynamic_add(&fresh, &old[i]) != 0)
            throw std::bad_alloc();
    for (const list_cur_playlist_entry &e : st.batch)
        if (dynamic_add(&fresh, &e) != 0)
            throw std::bad_alloc();
    swap_queue(&fresh);
    /* The batch's strings and the kept ones belong to the queue now. */
    st.batch.clear();
    if (!append)
        free_queue(&fresh);
    else
        dynamic_free(&fresh);
    list_cur_playlist_bytes = st.bytes;
}

/* How a playlist file was read into the queue. */
typedef m3u_result LoadResult;
#define LOAD_DONE M3U_DONE
#define LOAD_MISSING M3U_MISSING
#define LOAD_REFUSED M3U_REFUSED
#define LOAD_PART M3U_PART

/* list_cur_playlist_load; queue_file marks "current.m3u" read at start,
 * which is kept as it is when it is there but could not be read whole, and
 * is not written back: only a change writes it. */
static LoadResult load_playlist(const char *file, int append, char *first, unsigned int size,
                                bool queue_file)
{
    LoadResult result = LOAD_DONE;
    {
        LoadState st;
        st.first = first;
        st.size = size;
        st.full = false;
        st.begun = false;
        st.append = append != 0;
        st.count = append ? list_cur_playlist_cur->count : 0;
        st.bytes = append ? list_cur_playlist_bytes : 0;
        const m3u_sink sink = {load_add, load_report, &st};
        try {
            result = m3u_read(file, &sink);
        } catch (const std::bad_alloc &) {
            list_cur_playlist_no_memory(file);
            result = LOAD_PART;
        }
        if (result == LOAD_MISSING || result == LOAD_REFUSED) {
            if (queue_file && result != LOAD_MISSING)
                list_cur_playlist_keep_file = 1;
            return result;
        }
        if (!append)
            queue_shrank();
        try {
            queue_batch(st, append != 0);
        } catch (const std::bad_alloc &) {
            /* The queue stays as it was. */
            list_cur_playlist_no_memory(file);
            result = LOAD_PART;
        }
    }
    if (queue_file && result != LOAD_DONE)
        list_cur_playlist_keep_file = 1;
    if (queue_file) {
        list_cur_playlist_view_show(1);
        play_forget_next();
    } else {
        queue_changed(!append);
    }
    return result;
}

int list_cur_playlist_load(const char *file, int append, char *first, unsigned int size)
{
    LoadResult r = load_playlist(file, append, first, size, false);
    return r == LOAD_MISSING || r == LOAD_REFUSED ? -1 : 0;
}

/* The entry after (+1) or before (-1) entry i of n by the playback order.
 * Under play_lock (rand and list_cur_playlist_chosen). */
static unsigned int order_step(unsigned int i, unsigned int n, int step)
{
    unsigned int next;
    if (cfg_playback_order == CFG_ORDER_NORMAL) {
        long k = ((long)i + step) % (long)n;
        next = (unsigned int)(k < 0 ? k + (long)n : k);
    } else if (cfg_playback_order == CFG_ORDER_SHUFFLE) {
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
    list_cur_playlist_chosen = next;
    return next;
}

int list_cur_playlist_choose(int step, char *out, unsigned int size)
{
    Lock guard(&play_lock);
    unsigned int n = list_cur_playlist_cur->count;
    if (play_fpath[0] == '\0' || n == 0)
        return -1;
    unsigned int hint = list_cur_playlist_chosen;
    int found = hint < n && strcmp(entries()[hint].path, play_fpath) == 0 ? (int)hint
                                                                          : list_cur_playlist_find(play_fpath);
    if (found < 0)
        return -1;
    unsigned int next = order_step((unsigned int)found, n, step);
    snprintf(out, size, "%s", entries()[next].path);
    return 0;
}

/* {==== the listener's next and previous step over entries that fail
 * (main thread) */

/* Where the last step stopped when every entry it tried failed, so that the
 * next one carries on from there: the entry, and play_handle_id then (any
 * track opened or closed since makes the playing track the place again). */
static std::string list_cur_playlist_stuck_path;
static uint32_t list_cur_playlist_stuck_id;
static bool list_cur_playlist_stuck;

/* The message naming the entries one step failed on. */
static int list_cur_playlist_failed_msg = -1;

/* The entry of the place the step starts from: where the last step got
 * stuck, or -1. */
static int stuck_place(void)
{
    if (!list_cur_playlist_stuck)
        return -1;
    uint32_t id = __atomic_load_n(&play_handle_id, __ATOMIC_ACQUIRE);
    if (id != list_cur_playlist_stuck_id)
        return -1;
    return list_cur_playlist_find(list_cur_playlist_stuck_path.c_str());
}

/* One message for the step: the first entry that failed, and how many more
 * did; each path on standard error. */
static void tell_failed(const char *first, const char *path, unsigned int failed)
{
    fprintf(stderr, "could not be played: %s\n", path);
    char text[1024];
    if (failed == 1)
        snprintf(text, sizeof text, "%s could not be played.", first);
    else
        snprintf(text, sizeof text, "%s and %u more could not be played.", first, failed - 1);
    if (list_cur_playlist_failed_msg != -1)
        overlay_msg_remove(list_cur_playlist_failed_msg);
    list_cur_playlist_failed_msg = overlay_msg_add(text, 3000, COLOUR_RED);
}

/* The entry that comes instead of failed entry j (of n): the next one in
 * the step's direction (in repeat order too, where the same entry would
 * fail again), or in shuffle order a random one not tried yet other than
 * the one played before (avoid, or -1), which comes last, as the normal
 * order comes round to it. -1 when none is left. */
static int step_over(unsigned int j, unsigned int n, int step, const std::vector<bool> &tried,
                     int avoid)
{
    if (cfg_playback_order == CFG_ORDER_SHUFFLE) {
        unsigned int left = 0;
        for (unsigned int k = 0; k < n; k++)
            left += !tried[k] && (int)k != avoid;
        if (left == 0)
            return avoid >= 0 && !tried[(unsigned int)avoid] ? avoid : -1;
        unsigned int pick;
        {
            Lock guard(&play_lock);   /* rand, as for the ahead thread's choice */
            pick = (unsigned int)rand() % left;
        }
        for (unsigned int k = 0; k < n; k++)
            if (!tried[k] && (int)k != avoid && pick-- == 0)
                return (int)k;
        return -1;
    }
    long k = ((long)j + step) % (long)n;
    unsigned int next = (unsigned int)(k < 0 ? k + (long)n : k);
    return tried[next] ? -1 : (int)next;
}

/* Starts entry `at` (of n) or, when it fails, the entries that step over it,
 * LIST_CUR_PLAYLIST_SKIP_MAX at most; avoid as for step_over. */
static void start_stepping_over(int at, unsigned int n, int step, int avoid)
{
    std::vector<bool> tried(n, false);
    unsigned int failed = 0;
    std::string first;
    list_cur_playlist_stuck = false;
    while (at >= 0) {
        std::string path = entries()[at].path;
        if (play_begin(path.c_str()) == 0)
            return;
        tried[(unsigned int)at] = true;
        if (failed++ == 0)
            first = entries()[at].label;
        tell_failed(first.c_str(), path.c_str(), failed);
        if (failed >= n || failed >= LIST_CUR_PLAYLIST_SKIP_MAX) {
            list_cur_playlist_stuck_path = path;
            list_cur_playlist_stuck_id = __atomic_load_n(&play_handle_id, __ATOMIC_ACQUIRE);
            list_cur_playlist_stuck = true;
            return;
        }
        at = step_over((unsigned int)at, n, step, tried, avoid);
    }
}

static int go(int step)
{
    unsigned int n = list_cur_playlist_cur->count;
    if (n == 0)
        return -1;
    int from = stuck_place(), at, avoid;
    if (from >= 0) {
        /* Go on from where the last step got stuck. */
        std::vector<bool> none(n, false);
        at = step_over((unsigned int)from, n, step, none, from);
        avoid = from;
    } else {
        char next[M3U_MAX_LINE + 1];
        if (list_cur_playlist_choose(step, next, sizeof next) != 0)
            return -1;
        std::string played;
        {
            Lock guard(&play_lock);
            played = play_fpath;
        }
        at = list_cur_playlist_find(next);
        avoid = list_cur_playlist_find(played.c_str());
    }
    /* Each entry is opened without play_lock: the queue changes on this
     * thread only. */
    if (at >= 0)
        start_stepping_over(at, n, step, avoid);
    return 0;
}

int list_cur_playlist_go(int step)
{
    try {
        return go(step);
    } catch (const std::bad_alloc &) {
        list_cur_playlist_no_memory("the current playlist");
        return 0;
    }
}

/* }==== */

/* Empties the queue; the entries' memory is freed outside play_lock. */
static void queue_empty(void)
{
    dynamic_array old;
    dynamic_init(&old, sizeof(list_cur_playlist_entry));
    swap_queue(&old);
    free_queue(&old);
    list_cur_playlist_bytes = 0;
    queue_shrank();
}

void list_cur_playlist_clear(void)
{
    queue_empty();
    queue_changed(0);
}

int list_cur_playlist_remove(int index)
{
    if (index < 0 || (unsigned int)index >= list_cur_playlist_cur->count)
        return -1;
    list_cur_playlist_entry gone = entries()[index];
    {
        Lock guard(&play_lock);
        dynamic_remove(list_cur_playlist_cur, (unsigned int)index);
    }
    list_cur_playlist_bytes -= strlen(gone.path) + 2;
    free_entry(&gone);
    queue_shrank();
    queue_changed(0);
    return 0;
}

static const char *saved_path(unsigned int i, void *user)
{
    (void)user;
    return entries()[i].path;
}

/* "current.m3u" is written beside and renamed over the old one once it is
 * on the disk, so that a crash, a power cut or a full disk leaves the last
 * complete queue in place. One that could not be read at start is the
 * user's and stays as it is. */
static void save_current(void)
{
    if (list_cur_playlist_keep_file) {
        if (!list_cur_playlist_starting && !list_cur_playlist_keep_told) {
            list_cur_playlist_keep_told = 1;
            report("current.m3u was not read; the playlist is not saved.", CUR_M3U);
        }
        return;
    }
    m3u_write(CUR_M3U, CUR_M3U_TMP, list_cur_playlist_cur->count, saved_path, nullptr);
}

/* Every change of the queue ends here: it is saved, the entry that follows
 * the playing track is chosen again, and the screen shows it (the cursor on
 * the first entry with top). */
static void queue_changed(int top)
{
    save_current();
    list_cur_playlist_break_told = 0;
    play_forget_next();
    list_cur_playlist_view_show(top);
}

void list_cur_playlist_changed(void)
{
    queue_changed(0);
}

void list_cur_playlist_start(void)
{
    {
        Lock guard(&play_lock);
        dynamic_init(list_cur_playlist_cur, sizeof(list_cur_playlist_entry));
    }
    list_cur_playlist_bytes = 0;
    list_cur_playlist_full_told = 0;
    list_cur_playlist_keep_file = 0;
    list_cur_playlist_keep_told = 0;
    /* The overlay queue starts after the list screens: until then the
     * messages go to standard error only. */
    list_cur_playlist_starting = 1;
    LoadResult r = load_playlist(CUR_M3U, 0, nullptr, 0, true);
    if (r == LOAD_MISSING || r == LOAD_REFUSED) {
        list_cur_playlist_view_show(0);
        play_forget_next();
    }
    list_cur_playlist_break_told = 0;
    if (list_cur_playlist_keep_file)
        fprintf(stderr, "%s could not be read whole; it is kept as it is and changes to the "
                        "playlist are not saved\n", CUR_M3U);
    list_cur_playlist_starting = 0;
}

void list_cur_playlist_stop(void)
{
    queue_empty();
}
