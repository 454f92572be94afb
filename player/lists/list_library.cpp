/* The library browser: a stack of levels over the library database, each
 * narrowing the tracks by the entry chosen on it. Its entries come from
 * library_db, which the library update thread may rebuild meanwhile (SQLite
 * serialises the calls); choosing on the track level, or the queue key on any
 * level, queues the matching tracks in the current playlist and plays the
 * first. Main thread only. */
#include "player/lists/list_library.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/input.h"
#include "player/library/library.h"
#include "player/lists/list_cur_playlist.h"
#include "player/lists/list_main.h"
#include "player/playback/play.h"
#include "player/playback/view_play.h"
#include "player/shell/program.h"

// Turns a stack of chosen levels into SQL. A refresh joins the conditions of the levels above the
// last one, lists that level's items and keeps the result rows, so that entry i of the list stands
// for row i - 1. A choice is first recorded on the last level; then either the next level is
// pushed, which refreshes, or the conditions of the whole stack select the tracks to queue. Going
// back pops a level and lists the one below again, whose recorded id puts the cursor back on the
// earlier choice.
list_library_cond list_library_conds[LIST_LIBRARY_MAX_CONDS];
unsigned int list_library_nconds;
db_res *list_library_res;

/* Column of orvop_tracks that refers to the items of key. */
static const char *column_of(const char *key)
{
    // The tracks table is itself the one listed for "track", so its own id serves; the other keys
    // double as column names.
    return strcmp(key, "track") == 0 ? "id" : key;
}

/* The conditions of the first n levels joined, at most 1023 bytes. */
static void join_conds(unsigned int n, char *out, size_t size)
{
    size_t len = 0;

    out[0] = '\0';
    for (unsigned int i = 0; i < n && i < list_library_nconds; i++) {
        const char *c = list_library_conds[i].cond;
        // A level with no choice yet adds nothing.
        if (c == nullptr)
            continue;
        size_t add = strlen(c);
        /* A cut condition would change the query's meaning: leave it out
         * whole rather than in part (four levels never come near the limit). */
        if (len + add >= size)
            break;
        // The extra byte is the terminator, so out is a complete string after each round and the
        // next condition overwrites it.
        memcpy(out + len, c, add + 1);
        len += add;
    }
}

static void free_res(void)
{
    if (list_library_res != nullptr) {
        db_free_res(list_library_res);
        list_library_res = nullptr;
    }
}

// The two strings come from different allocators: cond from db_mprintf, name from strdup. Clearing
// both pointers lets a level be freed twice without harm.
static void free_level(list_library_cond *c)
{
    db_free(c->cond);
    c->cond = nullptr;
    free(c->name);
    c->name = nullptr;
}

// A cell of the rows shown, or null outside them. The text belongs to the result and dies with
// free_res, so it must be used or copied before the next refresh.
static const char *cell(uint32_t row, uint32_t col)
{
    if (list_library_res == nullptr || row >= list_library_res->row_count ||
        col >= list_library_res->column_count)
        return nullptr;
    return list_library_res->rows[row][col];
}

static void make_path(void)
{
    char *p = list_library->path;
    size_t size = sizeof list_library->path, len = 0;

    p[0] = '\0';
    // The last level is left out, as it is the one being listed. Levels named "Rock" and "Abba"
    // above it give "Rock > Abba"; the all-entries choice has an empty name and is skipped.
    for (unsigned int i = 0; i + 1 < list_library_nconds; i++) {
        const char *name = list_library_conds[i].name;
        if (name == nullptr || *name == '\0')
            continue;
        int n = snprintf(p + len, size - len, "%s%s", len > 0 ? " > " : "", name);
        // A name that did not fit ends the path. len thus stays below size, and size - len cannot
        // reach zero or wrap.
        if (n < 0 || (size_t)n >= size - len)
            break;
        len += (size_t)n;
    }
}

static int list_library_refresh(void)
{
    char conds[1024];
    char *sql;

    view_list_free(list_library);
    // A failed query or allocation below leaves the list empty under its title, and the result is
    // still 0.
    list_library->count = 0;
    if (list_library_nconds == 0) {
        list_library->title[0] = '\0';
        list_library->path[0] = '\0';
        free_res();
        return 0;
    }
    const list_library_cond *cur = &list_library_conds[list_library_nconds - 1];
    const char *k = cur->key;
    // Only albums opened as the first level get a third column, the artist, shown in brackets
    // after the name.
    int top_albums = list_library_nconds == 1 && strcmp(k, "album") == 0;

    // The last level's own condition must stay out: after a pop it still holds the earlier choice
    // and would shrink the list to that entry. With genre 5 chosen and artists listed, conds is "
    // AND genre = 5" and the subquery reads "SELECT artist FROM orvop_tracks WHERE 1 AND genre =
    // 5". The "WHERE 1" keeps the query valid when conds is empty.
    join_conds(list_library_nconds - 1, conds, sizeof conds);
    /* The key is one of the menu's fixed words, never outside text: it goes
     * in as an identifier; the conditions were made by db_mprintf. */
    if (top_albums)
        sql = db_mprintf("SELECT orvop_%ss.name, orvop_%ss.id, orvop_artists.name FROM orvop_%ss "
                         "JOIN orvop_artists ON orvop_artists.id = orvop_%ss.artist "
                         "WHERE orvop_%ss.id IN (SELECT %s FROM orvop_tracks WHERE 1%s) "
                         "ORDER BY orvop_%ss.name;",
                         k, k, k, k, k, column_of(k), conds, k);
    else
        sql = db_mprintf("SELECT name, id FROM orvop_%ss WHERE id IN "
                         "(SELECT %s FROM orvop_tracks WHERE 1%s) ORDER BY name;",
                         k, column_of(k), conds);
    free_res();
    if (sql != nullptr && library_db != nullptr &&
        db_exec(library_db, sql, &list_library_res) == 0 && list_library_res != nullptr) {
        uint32_t rows = list_library_res->row_count;
        // One more than the rows, for the "All" entry at index 0.
        list_library->items = (char **)calloc((size_t)rows + 1, sizeof *list_library->items);
        if (list_library->items != nullptr) {
            char text[1024];
            snprintf(text, sizeof text, "All %s (%d 曲目)", cur->title, (int)rows);
            list_library->items[0] = strdup(text);
            unsigned int n = list_library->items[0] != nullptr ? 1 : 0;
            // n == r + 1 holds while each copy has succeeded. The first failed strdup ends the
            // loop, so there is no gap and entry i keeps matching row i - 1.
            for (uint32_t r = 0; n == r + 1 && r < rows; r++) {
                const char *name = cell(r, 0) != nullptr ? cell(r, 0) : "";
                if (top_albums)
                    snprintf(text, sizeof text, "%s (%s)", name, cell(r, 2) != nullptr ? cell(r, 2) : "");
                else
                    snprintf(text, sizeof text, "%s", name);
                list_library->items[n] = strdup(text);
                if (list_library->items[n] != nullptr)
                    n++;
            }
            list_library->count = n;
        }
    }
    snprintf(list_library->title, sizeof list_library->title, "%s", cur->title);
    make_path();
    db_free(sql);
    return 0;
}

int list_library_reset_conds(void)
{
    for (unsigned int i = 0; i < list_library_nconds; i++)
        free_level(&list_library_conds[i]);
    // With no level left the refresh takes its early return and runs no query.
    list_library_nconds = 0;
    free_res();
    return list_library_refresh();
}

int list_library_add_cond_key(const char *key, const char *title)
{
    if (list_library_nconds >= LIST_LIBRARY_MAX_CONDS || key == nullptr || *key == '\0')
        return -1;
    list_library_cond *c = &list_library_conds[list_library_nconds++];
    snprintf(c->key, sizeof c->key, "%s", key);
    snprintf(c->title, sizeof c->title, "%s", title != nullptr ? title : "");
    c->id = -1;
    // Overwritten without freeing: pop and reset have already released whatever this slot held.
    c->cond = nullptr;
    c->name = nullptr;
    return list_library_refresh();
}

int list_library_set_cond(int id, const char *name)
{
    if (list_library_nconds == 0)
        return -1;
    list_library_cond *c = &list_library_conds[list_library_nconds - 1];
    // Replaces an earlier choice after a step back. name must not be this level's own name, which
    // is freed here before the copy is made.
    free_level(c);
    c->id = id;
    // Artist 7 gives " AND artist = 7" and track 7 gives " AND id = 7"; -1 gives " AND 1", which
    // narrows nothing.
    c->cond = id == -1 ? db_mprintf(" AND 1") : db_mprintf(" AND %s = %d", column_of(c->key), id);
    c->name = strdup(name != nullptr ? name : "");
    return 0;
}

int list_library_pop_cond(void)
{
    if (list_library_nconds == 0)
        return -1;
    // The level that becomes the last keeps its id, which list_library_action uses to place the
    // cursor.
    free_level(&list_library_conds[--list_library_nconds]);
    return list_library_refresh();
}

static int list_library_init(void)
{
    return 0;
}

static int list_library_exit(void)
{
    return list_library_reset_conds();
}

static int list_library_input(view *v, list *l)
{
    (void)l;
    // Leaves the levels on the stack; the main menu resets them before it opens the browser again.
    if (v->key_checked && (input_key[0] & KEY_MENU)) {
        view_list_select(list_main);
        return -1;
    }
    return 0;
}

/* The level listed after a choice on key, or none. */
static const char *const *next_level(const char *key)
{
    static const char *const table[3][3] = {
        {"genre", "artist", "Artists"}, {"artist", "album", "Albums"}, {"album", "track", "Tracks"},
    };
    for (const auto &row : table)
        if (strcmp(row[0], key) == 0)
            return row + 1;
    return nullptr;
}

/* Queues the tracks under every level's condition and starts playing. */
static void queue_tracks(int code)
{
    char conds[1024];
    db_res *res = nullptr;

    // Takes in the last level too, unlike the refresh, so the choice must have been recorded there
    // first.
    join_conds(list_library_nconds, conds, sizeof conds);
    // The conditions sit inside the subquery, where orvop_tracks is the only table: a bare "id"
    // would be ambiguous among the three joined outside.
    char *sql = db_mprintf("SELECT orvop_urls.path, orvop_tracks.name, orvop_artists.name FROM orvop_urls "
                           "JOIN orvop_tracks ON orvop_urls.id = orvop_tracks.url "
                           "JOIN orvop_artists ON orvop_artists.id = orvop_tracks.artist "
                           "WHERE orvop_urls.id IN (SELECT url FROM orvop_tracks WHERE 1%s) "
                           "ORDER BY orvop_tracks.name;",
                           conds);
    if (sql == nullptr || library_db == nullptr || db_exec(library_db, sql, &res) != 0 || res == nullptr) {
        db_free(sql);
        return;
    }
    uint32_t cols = res->column_count;
    for (uint32_t r = 0; r < res->row_count; r++) {
        const char *path = cols > 0 ? res->rows[r][0] : nullptr;
        if (path == nullptr)
            continue;
        list_cur_playlist_add(path, cols > 1 ? res->rows[r][1] : nullptr, cols > 2 ? res->rows[r][2] : nullptr);
    }
    list_cur_playlist_changed();
    // Playing starts only after the whole set is queued. With LIST_ACTION_X the first path is
    // tried once and the screen stays; otherwise rows are tried in order until one starts, and the
    // play view opens.
    for (uint32_t r = 0; r < res->row_count; r++) {
        const char *path = cols > 0 ? res->rows[r][0] : nullptr;
        if (path == nullptr)
            continue;
        if (code == LIST_ACTION_X) {
            play_begin(path);
            break;
        }
        if (play_begin(path) == 0) {
            view_select(view_play);
            break;
        }
    }
    db_free_res(res);
    db_free(sql);
}

static int list_library_action(view *v, list *l, int index, int code)
{
    if (code == LIST_ACTION_Y)
        return 0;
    if (index == -1) {
        // The pop runs only when there is a level. Leaving the first level empties the stack and
        // returns to the main menu.
        if (list_library_nconds == 0 || (list_library_pop_cond(), list_library_nconds == 0)) {
            view_list_select(list_main);
            return -1;
        }
        l->sel = 0;
        // Looks the earlier choice up by id, since the rows come from a fresh query. A match in
        // row 4 selects entry 5, because "All" comes first; no match, or id -1, leaves the cursor
        // on "All".
        int id = list_library_conds[list_library_nconds - 1].id;
        if (id != -1 && list_library_res != nullptr) {
            for (uint32_t r = 0; r < list_library_res->row_count; r++) {
                const char *s = cell(r, 1);
                if (s != nullptr && strtol(s, nullptr, 10) == id) {
                    l->sel = (int)r + 1;
                    break;
                }
            }
        }
        view_set_redraw(v);
        return 0;
    }
    // Also guards the indexing by list_library_nconds - 1 below: with no level the refresh leaves
    // count at 0, so no index passes.
    if (index < 0 || (unsigned int)index >= l->count)
        return 0;
    if (index == 0) {
        list_library_set_cond(-1, "");
    } else {
        // Both pointers lead into the current result. list_library_set_cond copies the name and
        // does not refresh, so they are used up before a pushed level frees the rows.
        const char *id = cell((uint32_t)index - 1, 1);
        const char *name = cell((uint32_t)index - 1, 0);
        list_library_set_cond(id != nullptr ? atoi(id) : -1, name != nullptr ? name : "");
    }
    const char *key = list_library_conds[list_library_nconds - 1].key;
    // LIST_ACTION_X queues from whichever level is shown, without descending; the stack and the
    // list stay as they are.
    if (strcmp(key, "track") != 0 && code != LIST_ACTION_X) {
        const char *const *next = next_level(key);
        if (next != nullptr) {
            list_library_add_cond_key(next[0], next[1]);
            view_set_redraw(v);
            l->sel = 0;
        }
        return 0;
    }
    queue_tracks(code);
    return 0;
}

static list list_library_record = {
    list_library_init, list_library_exit, list_library_input, list_library_action, list_library_refresh,
    0, nullptr, 0, "", "",
};
list *list_library = &list_library_record;
