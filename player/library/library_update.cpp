/* The library update that reads only what changed. Beside the rows, the
 * library keeps a list of the files it read (orvop_file_state: path,
 * modification time in nanoseconds, size, what the file became, and a
 * track's names in its own tag's spelling). The update loads that list,
 * walks the library folder as the full rebuild does, and compares each
 * listed file's time and size with it: a file that is new or differs in
 * either (a time that went back counts) is read again, the rows of files
 * no longer listed go, and so do artists, albums, genres, years and
 * folders that nothing uses any more. Names that differ only in ASCII case
 * share one row spelled as in the first file of the walk that uses it (the
 * full rebuild's rule); the update restores that rule for every row whose
 * files came or went, from the spellings in the list and the walk's order.
 * Without a list (a library of an earlier version), with one that does not
 * match the rows or that is larger than the bounds, it rebuilds in full.
 * Runs on the library update thread inside library_scan_run's transaction. */
#include "player/library/library.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "libs/db/db.h"
#include "platform/file.h"
#include "player/library/library_internal.h"
#include "player/lists/list_files.h"
#include "player/shell/config.h"

namespace {

/* One file of the list: loaded from orvop_file_state, or read by this
 * update. Its path is kept in two parts, so that the files of one folder
 * share one copy of the folder's path (the list of a 10,000-track library
 * on a 32 MB console). */
struct update_file {
    const char *folder;  /* the path up to its last "/" included, in the path blocks */
    const char *name;    /* the rest of the path */
    int64_t mtime;     /* nanoseconds since 1970 */
    int64_t size;
    uint32_t walk;     /* position in this update's walk; NOT_WALKED */
    uint8_t kind;      /* LIBRARY_FILE_* */
    uint8_t gone;      /* this update took its rows away */
};

const uint32_t NOT_WALKED = UINT32_MAX;
const size_t PATH_BLOCK = 64 * 1024;
/* Lines of orvop_file_state read by one query while loading the list. */
const unsigned int STATE_PAGE = 512;

/* The four name tables and the column of orvop_tracks and of
 * orvop_file_state that refers to each. */
const char *const group_tables[4] = {"orvop_artists", "orvop_albums", "orvop_genres",
                                     "orvop_years"};
const char *const group_columns[4] = {"artist", "album", "genre", "year"};

} // namespace

/* Scan thread only, for the length of one update. */
static std::vector<update_file> library_update_known;  /* the loaded list, by path */
static std::vector<update_file> library_update_read;   /* files read; by path after the walk */
static std::vector<std::unique_ptr<char[]>> library_update_blocks;  /* their paths */
static const char *library_update_last_folder;  /* the folder kept last */
static char *library_update_block_next;
static size_t library_update_block_left;
static size_t library_update_path_bytes;
static uint32_t library_update_walked;     /* files listed so far */
static bool library_update_too_large;      /* past a bound: rebuild in full */
static bool library_update_changed;        /* rows came or went */
static std::string library_update_last_path;     /* the last line loaded */
static std::set<int64_t> library_update_groups[4];  /* name rows whose tracks came or went */

/* Releases what an update held, however it ended. */
struct update_memory {
    update_memory() { release(); }
    ~update_memory() { release(); }
    static void release()
    {
        std::vector<update_file>().swap(library_update_known);
        std::vector<update_file>().swap(library_update_read);
        std::vector<std::unique_ptr<char[]>>().swap(library_update_blocks);
        library_update_last_folder = NULL;
        library_update_block_next = NULL;
        library_update_block_left = 0;
        library_update_path_bytes = 0;
        library_update_walked = 0;
        library_update_too_large = false;
        library_update_changed = false;
        std::string().swap(library_update_last_path);
        for (std::set<int64_t> &ids : library_update_groups)
            ids.clear();
    }
};

/* A copy of n bytes of text in the path blocks, ended by a NUL; none past
 * LIBRARY_UPDATE_MAX_PATH_BYTES. */
static const char *keep_text(const char *text, size_t n)
{
    if (n + 1 > LIBRARY_UPDATE_MAX_PATH_BYTES - library_update_path_bytes)
        return NULL;
    if (n + 1 > library_update_block_left) {
        size_t size = std::max(n + 1, PATH_BLOCK);
        std::unique_ptr<char[]> block(new char[size]);
        library_update_blocks.push_back(std::move(block));
        library_update_block_next = library_update_blocks.back().get();
        library_update_block_left = size;
    }
    char *kept = library_update_block_next;
    memcpy(kept, text, n);
    kept[n] = '\0';
    library_update_block_next += n + 1;
    library_update_block_left -= n + 1;
    library_update_path_bytes += n + 1;
    return kept;
}

/* Length of the folder part of path: up to its last "/" included. */
static size_t folder_length(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? (size_t)(slash - path) + 1 : 0;
}

/* Keeps path in file's two parts, the folder shared with the file kept
 * before when it is the same; false past the bound on the paths' bytes. */
static bool keep_file(const char *path, update_file *file)
{
    size_t n = folder_length(path);
    const char *last = library_update_last_folder;
    if (last && strncmp(last, path, n) == 0 && last[n] == '\0') {
        file->folder = last;
    } else {
        file->folder = keep_text(path, n);
        library_update_last_folder = file->folder;
    }
    file->name = keep_text(path + n, strlen(path + n));
    return file->folder && file->name;
}

static std::string file_path(const update_file &file)
{
    return std::string(file.folder) + file.name;
}

static bool file_before(const update_file &a, const update_file &b)
{
    int c = strcmp(a.folder, b.folder);
    return c != 0 ? c < 0 : strcmp(a.name, b.name) < 0;
}

/* path against a file of the list, in file_before's order. */
static int compare_path(const char *path, size_t folder, const update_file &file)
{
    int c = strncmp(path, file.folder, folder);
    if (c == 0 && file.folder[folder] != '\0')
        c = -1;
    return c != 0 ? c : strcmp(path + folder, file.name);
}

static update_file *find_file(std::vector<update_file> &files, const char *path)
{
    size_t folder = folder_length(path);
    auto it = std::lower_bound(files.begin(), files.end(), path,
                               [folder](const update_file &file, const char *key) {
                                   return compare_path(key, folder, file) > 0;
                               });
    return it != files.end() && compare_path(path, folder, *it) == 0 ? &*it : NULL;
}

/* A whole base-10 integer, nothing else. */
static bool parse_integer(const char *text, int64_t *out)
{
    if (!text || !*text)
        return false;
    char *end = NULL;
    errno = 0;
    long long value = strtoll(text, &end, 10);
    if (*end != '\0' || errno != 0)
        return false;
    *out = value;
    return true;
}

static int query_count(char *sql, int64_t *count)
{
    db_res *res = NULL;
    if (library_scan_query(sql, &res) != 0)
        return -1;
    bool ok = res->row_count == 1 && res->column_count >= 1 &&
              parse_integer(res->rows[0][0], count);
    db_free_res(res);
    return ok ? 0 : -1;
}

/* One page of the list after the path last (none: from the start) into
 * library_update_known; the number of lines read, -1 on a database error,
 * -2 for a line this update does not understand or past the bound on the
 * paths' bytes. */
static int load_page(const char *last)
{
    char *sql = last ? db_mprintf("SELECT path, mtime, size, kind FROM orvop_file_state "
                                  "WHERE typeof(path) = 'text' AND path > %Q ORDER BY path "
                                  "LIMIT %u;",
                                  last, STATE_PAGE)
                     : db_mprintf("SELECT path, mtime, size, kind FROM orvop_file_state "
                                  "WHERE typeof(path) = 'text' ORDER BY path LIMIT %u;",
                                  STATE_PAGE);
    db_res *res = NULL;
    if (library_scan_query(sql, &res) != 0)
        return -1;
    int result = (int)res->row_count;
    for (uint32_t r = 0; r < res->row_count; r++) {
        char **row = res->rows[r];
        update_file file = {};
        int64_t kind = 0;
        if (res->column_count != 4 || !row[0] || !parse_integer(row[1], &file.mtime) ||
            !parse_integer(row[2], &file.size) || !parse_integer(row[3], &kind) || kind < 0 ||
            kind >= LIBRARY_FILE_KINDS) {
            result = -2;
            break;
        }
        if (!keep_file(row[0], &file)) {
            library_update_too_large = true;
            result = -2;
            break;
        }
        if (r + 1 == res->row_count)
            library_update_last_path = row[0];
        file.kind = (uint8_t)kind;
        file.walk = NOT_WALKED;
        library_update_known.push_back(file);
    }
    db_free_res(res);
    return result;
}

/* Loads orvop_file_state into library_update_known, sorted by path: 0; 1
 * when the update must rebuild in full instead (no list yet, a list this
 * update does not understand or that does not match the rows, more than
 * the bounds); -1 on a database error. */
static int load_list(void)
{
    int64_t tables = 0;
    if (query_count(db_mprintf("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                               "name = 'orvop_file_state';"),
                    &tables) != 0)
        return -1;
    if (tables == 0)
        return 1;

    int64_t lines = 0;
    if (query_count(db_mprintf("SELECT count(*) FROM orvop_file_state;"), &lines) != 0)
        return -1;
    if (lines > (int64_t)LIBRARY_UPDATE_MAX_FILES) {
        library_update_too_large = true;
        return 1;
    }
    library_update_known.reserve((size_t)lines);
    /* Each page starts after the last path of the one before, so the pages
     * end; a list that grows past its count is not understood. */
    int got;
    do {
        got = load_page(library_update_known.empty() ? NULL : library_update_last_path.c_str());
        if (got == -1)
            return -1;
    } while (got == (int)STATE_PAGE && (int64_t)library_update_known.size() <= lines);
    if (library_update_too_large)
        return 1;

    /* Every line read, every path once, and as many rows of each kind as
     * the list says: else the rows were written by something else. */
    std::sort(library_update_known.begin(), library_update_known.end(), file_before);
    bool matches = got >= 0 && (int64_t)library_update_known.size() == lines;
    int64_t kinds[LIBRARY_FILE_KINDS] = {0, 0, 0};
    for (size_t i = 0; matches && i < library_update_known.size(); i++) {
        if (i > 0 && !file_before(library_update_known[i - 1], library_update_known[i]))
            matches = false;
        kinds[library_update_known[i].kind]++;
    }
    if (matches) {
        db_res *res = NULL;
        if (library_scan_query(db_mprintf("SELECT (SELECT count(*) FROM orvop_urls), (SELECT "
                                          "count(*) FROM orvop_tracks), (SELECT count(*) FROM "
                                          "orvop_playlists);"),
                               &res) != 0)
            return -1;
        int64_t urls = -1, tracks = -1, playlists = -1;
        matches = res->row_count == 1 && res->column_count == 3 &&
                  parse_integer(res->rows[0][0], &urls) &&
                  parse_integer(res->rows[0][1], &tracks) &&
                  parse_integer(res->rows[0][2], &playlists) &&
                  urls == kinds[LIBRARY_FILE_TRACK] + kinds[LIBRARY_FILE_UNTAGGED] &&
                  tracks == kinds[LIBRARY_FILE_TRACK] && playlists == kinds[LIBRARY_FILE_PLAYLIST];
        db_free_res(res);
    }
    if (!matches) {
        fprintf(stderr, "library update: the list of files does not match the library; "
                        "reading every file\n");
        return 1;
    }
    return 0;
}

/* Notes the name rows of the track of path, whose spelling or existence
 * its coming or going may change. */
static int note_groups(const char *path)
{
    db_res *res = NULL;
    if (library_scan_query(db_mprintf("SELECT artist, album, genre, year FROM orvop_tracks "
                                      "WHERE url = (SELECT id FROM orvop_urls WHERE path = "
                                      "%Q);",
                                      path),
                           &res) != 0)
        return -1;
    for (uint32_t r = 0; r < res->row_count; r++)
        for (uint32_t c = 0; c < res->column_count && c < 4; c++) {
            int64_t id = 0;
            if (parse_integer(res->rows[r][c], &id))
                library_update_groups[c].insert(id);
        }
    db_free_res(res);
    return 0;
}

/* Takes away the rows and the list line of path, whatever the list says
 * the file was: rows that do not fit the list (written by something else)
 * go as well. */
static int forget_path(const char *path)
{
    if (note_groups(path) != 0 ||
        library_scan_exec(db_mprintf("DELETE FROM orvop_tracks WHERE url IN (SELECT id FROM "
                                     "orvop_urls WHERE path = %Q); DELETE FROM orvop_urls WHERE "
                                     "path = %Q; DELETE FROM orvop_playlists WHERE path = %Q; "
                                     "DELETE FROM orvop_file_state WHERE path = %Q;",
                                     path, path, path, path)) != 0)
        return -1;
    library_update_changed = true;
    return 0;
}

static int forget_file(update_file *file)
{
    if (forget_path(file_path(*file).c_str()) != 0)
        return -1;
    file->gone = 1;
    return 0;
}

/* The walk's handler: an unchanged file keeps its rows; any other is
 * read again as the full rebuild reads it. */
static int update_file_found(const char *path, const char *folder, const struct stat *st)
{
    uint32_t walk = library_update_walked++;
    int64_t mtime = library_file_mtime(st);
    update_file *known = find_file(library_update_known, path);
    if (known && !known->gone && known->mtime == mtime && known->size == (int64_t)st->st_size) {
        known->walk = walk;
        return 0;
    }

    update_file file = {};
    if (library_update_known.size() + library_update_read.size() >= LIBRARY_UPDATE_MAX_FILES ||
        !keep_file(path, &file)) {
        library_update_too_large = true;
        return LIBRARY_WALK_END;
    }
    if (known ? forget_file(known) != 0 : forget_path(path) != 0)
        return -1;
    if (library_scan_add(path, folder, st) != 0)
        return -1;
    file.mtime = mtime;
    file.size = (int64_t)st->st_size;
    file.walk = walk;
    library_update_read.push_back(file);
    return is_playlist_file(path) ? 0 : note_groups(path);
}

/* Where path came in this update's walk. */
static uint32_t walk_of(const char *path)
{
    const update_file *file = find_file(library_update_read, path);
    if (!file) {
        file = find_file(library_update_known, path);
        if (file && file->gone)
            file = NULL;
    }
    return file ? file->walk : NOT_WALKED;
}

/* A name row whose tracks came or went: gone when no track uses it any
 * more, else spelled as in the first of its files in the walk. */
static int settle_group(int table, int64_t id)
{
    const char *name_table = group_tables[table];
    const char *column = group_columns[table];
    long long row_id = (long long)id;
    if (library_scan_exec(db_mprintf("DELETE FROM %s WHERE id = %lld AND NOT EXISTS (SELECT 1 "
                                     "FROM orvop_tracks WHERE %s = %lld);",
                                     name_table, row_id, column, row_id)) != 0)
        return -1;

    db_res *res = NULL;
    if (library_scan_query(db_mprintf("SELECT s.path, s.%s, g.name FROM orvop_tracks t JOIN "
                                      "orvop_urls u ON u.id = t.url JOIN orvop_file_state s "
                                      "ON s.path = u.path JOIN %s g ON g.id = t.%s WHERE "
                                      "t.%s = %lld;",
                                      column, name_table, column, column, row_id),
                           &res) != 0)
        return -1;
    const char *first = NULL;
    const char *stored = NULL;
    uint32_t first_walk = NOT_WALKED;
    for (uint32_t r = 0; r < res->row_count && res->column_count == 3; r++) {
        char **row = res->rows[r];
        if (!row[0] || !row[1] || !row[2])
            continue;
        uint32_t walk = walk_of(row[0]);
        if (!first || walk < first_walk) {
            first = row[1];
            first_walk = walk;
            stored = row[2];
        }
    }
    int result = 0;
    if (first && strcmp(first, stored) != 0)
        result = library_scan_exec(db_mprintf("UPDATE %s SET name = %Q WHERE id = %lld;",
                                              name_table, first, row_id));
    db_free_res(res);
    return result;
}

static int update_rows(void)
{
    update_memory memory;
    int loaded = load_list();
    if (loaded < 0)
        return -1;
    if (loaded == 0) {
        char root[512];
        file_get_absolute_path(cfg_library_path, root, sizeof root);
        library_scan_walk(root, update_file_found);
    }
    /* After a failed statement SQLite may have rolled the transaction back
     * itself, and whatever followed would be written outside it. */
    if (library_scan_failed())
        return -1;
    if (library_update_too_large)
        fprintf(stderr, "library update: more than %u files or %u bytes of paths; reading "
                        "every file\n",
                LIBRARY_UPDATE_MAX_FILES, LIBRARY_UPDATE_MAX_PATH_BYTES);
    if (loaded > 0 || library_update_too_large) {
        memory.release();
        return library_scan_rebuild_rows();
    }
    /* A stopped walk saw only part of the tree: nothing may go. */
    if (library_scan_stopped())
        return -1;

    for (update_file &file : library_update_known)
        if (file.walk == NOT_WALKED && !file.gone && forget_file(&file) != 0)
            return -1;
    if (!library_update_changed)
        return 0;
    if (library_scan_exec(db_mprintf("DELETE FROM orvop_dirs WHERE id NOT IN (SELECT dir FROM "
                                     "orvop_urls WHERE dir IS NOT NULL);")) != 0)
        return -1;
    std::sort(library_update_read.begin(), library_update_read.end(), file_before);
    for (int table = 0; table < 4; table++)
        for (int64_t id : library_update_groups[table])
            if (settle_group(table, id) != 0)
                return -1;
    return 0;
}

int library_update(void)
{
    return library_scan_run(update_rows);
}
