/* The library scan: the full rebuild of every table but the version table
 * from the files under cfg_library_path, in one transaction on library_db,
 * reading only the tags of each audio file; and what it shares with the
 * update that reads only what changed (library_update.cpp): the walk, the
 * rows of one file with its line in orvop_file_state, the statements of a
 * scan. Runs on the library update thread; library_close (main thread)
 * stops a scan between two files or folders, and a stopped or failed scan
 * rolls back so that the old library stays and the shared connection is
 * left without an open transaction. The threads: docs/threads.md. */
#include "player/library/library.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <utility>

#include "libs/audio/audio.h"
#include "libs/db/db.h"
#include "platform/file.h"
#include "platform/text.h"
#include "player/library/library_internal.h"
#include "player/lists/list_files.h"
#include "player/shell/config.h"

/* Main thread and scan thread: the fields below and library_db's writes. */
static std::mutex library_scan_lock;
/* Signalled when a scan leaves the database. */
static std::condition_variable library_scan_left;
static bool library_scan_running;           /* a scan holds its connection */
static struct sqlite3 *library_scan_conn;   /* that connection */
static bool library_scan_closes;            /* it closes the connection when done */
/* Set by library_scan_stop, read by the scan between files and folders. */
static std::atomic<uint8_t> library_scan_stopping;

/* Scan thread only: the connection the scan writes to (library_db may be
 * taken away meanwhile). Without a running scan the helpers use library_db. */
static struct sqlite3 *library_scan_db;
/* Scan thread only: a statement of the running scan failed (a full disk, a
 * lock, a damaged file). The walk ends and the whole scan rolls back: a
 * commit would keep url rows without their track or file list line, and
 * a list that no longer matches the rows makes the next update read every
 * file again. */
static bool library_scan_write_failed;

/* Identity of a real folder (device and inode), so that the walk reads
 * each one once, however many paths (links) lead to it. */
typedef std::pair<dev_t, ino_t> folder_id;

void library_set_db(struct sqlite3 *db)
{
    std::lock_guard<std::mutex> guard(library_scan_lock);
    library_db = db;
}

static bool wait_for_scan(std::unique_lock<std::mutex> &guard, unsigned int wait_ms)
{
    library_scan_stopping = 1;
    return library_scan_left.wait_for(guard, std::chrono::milliseconds(wait_ms),
                                      [] { return !library_scan_running; });
}

struct sqlite3 *library_take_db(unsigned int wait_ms)
{
    std::unique_lock<std::mutex> guard(library_scan_lock);
    struct sqlite3 *db = library_db;
    library_db = NULL;
    if (library_scan_running && !wait_for_scan(guard, wait_ms) && db == library_scan_conn) {
        library_scan_closes = true;
        return NULL;
    }
    return db;
}

int library_scan_stop(unsigned int wait_ms)
{
    std::unique_lock<std::mutex> guard(library_scan_lock);
    if (!library_scan_running)
        return 0;
    return wait_for_scan(guard, wait_ms) ? 0 : -1;
}

static struct sqlite3 *scan_db(void)
{
    return library_scan_db ? library_scan_db : library_db;
}

int library_scan_stopped(void)
{
    return library_scan_stopping != 0;
}

int library_scan_failed(void)
{
    return library_scan_write_failed;
}

/* Runs sql (a query when res is given); a failure is reported and, in a
 * running scan, ends it. */
static int scan_statement(char *sql, db_res **res)
{
    int result = sql ? db_exec(scan_db(), sql, res) : -1;
    if (result != 0) {
        fprintf(stderr, "database error: %s\n", sql ? db_err_msg : "out of memory");
        if (library_scan_db)
            library_scan_write_failed = true;
    }
    db_free(sql);
    return result;
}

int library_scan_exec(char *sql)
{
    return scan_statement(sql, NULL);
}

int library_scan_query(char *sql, db_res **res)
{
    *res = NULL;
    return scan_statement(sql, res);
}

int64_t library_file_mtime(const struct stat *st)
{
    return (int64_t)st->st_mtim.tv_sec * 1000000000 + st->st_mtim.tv_nsec;
}

/* The file's line in orvop_file_state; names only for a track. */
static int keep_state(const char *path, const struct stat *st, int kind,
                      const char *const *names)
{
    static const char *const none[4] = {NULL, NULL, NULL, NULL};
    if (!st)
        return 0;
    if (!names)
        names = none;
    return library_scan_exec(db_mprintf(
        "INSERT OR REPLACE INTO orvop_file_state(path, mtime, size, kind, artist, album, "
        "genre, year) VALUES(%Q, %lld, %lld, %d, %Q, %Q, %Q, %Q);",
        path, (long long)library_file_mtime(st), (long long)st->st_size, kind, names[0],
        names[1], names[2], names[3]));
}

/* The rows of one file; with st also its state line. */
static int add_file(const char *path, const char *folder, const struct stat *st)
{
    /* A line break would end the path's line in a playlist file: such a
     * file could never be queued, so it gets no row (the walk reports it). */
    if (strpbrk(path, "\r\n"))
        return -1;
    if (is_playlist_file(path)) {
        if (library_scan_exec(db_mprintf("INSERT INTO orvop_playlists(path) VALUES(%Q);",
                                         path)) != 0)
            return -1;
        return keep_state(path, st, LIBRARY_FILE_PLAYLIST, NULL);
    }

    const decoder *dec = audio_get_decoder(path);
    if (!dec)
        return -1;
    decoder_handle *handle = dec->open(path);
    if (!handle)
        return -1;

    if (library_scan_exec(db_mprintf("INSERT OR IGNORE INTO orvop_dirs(path, mtime) "
                                     "VALUES(%Q, 0);",
                                     folder)) != 0 ||
        library_scan_exec(db_mprintf("INSERT INTO orvop_urls(path, dir) VALUES(%Q, (SELECT id "
                                     "FROM orvop_dirs WHERE path = %Q));",
                                     path, folder)) != 0) {
        dec->close(handle);
        return -1;
    }
    const decoder_tag *tag = handle->tag;
    if (!tag) {
        dec->close(handle);
        return keep_state(path, st, LIBRARY_FILE_UNTAGGED, NULL);
    }

    enum { ARTIST, ALBUM, GENRE, YEAR, TITLE, VALUES };
    const char *fields[VALUES] = {tag->artist, tag->album, tag->genre, tag->year, tag->title};
    char values[VALUES][1024];
    for (int i = 0; i < VALUES; i++) {
        values[i][0] = '\0';
        if (fields[i]) {
            utf8_copy(values[i], sizeof values[i], fields[i]);   /* the stored text stays valid */
            str_strip(values[i]);
        }
        if (values[i][0] == '\0')
            snprintf(values[i], sizeof values[i], "%s", "未知");
    }
    dec->close(handle);

    if (library_scan_exec(db_mprintf("INSERT OR IGNORE INTO orvop_artists(name) VALUES(%Q);",
                                     values[ARTIST])) != 0 ||
        library_scan_exec(db_mprintf("INSERT OR IGNORE INTO orvop_albums(name, artist) "
                                     "VALUES(%Q, (SELECT id FROM orvop_artists WHERE name = "
                                     "%Q));",
                                     values[ALBUM], values[ARTIST])) != 0 ||
        library_scan_exec(db_mprintf("INSERT OR IGNORE INTO orvop_genres(name) VALUES(%Q);",
                                     values[GENRE])) != 0 ||
        library_scan_exec(db_mprintf("INSERT OR IGNORE INTO orvop_years(name) VALUES(%Q);",
                                     values[YEAR])) != 0 ||
        library_scan_exec(db_mprintf(
            "INSERT INTO orvop_tracks(name, artist, album, genre, url, year) VALUES(%Q, "
            "(SELECT id FROM orvop_artists WHERE name = %Q), (SELECT id FROM orvop_albums "
            "WHERE name = %Q AND artist = (SELECT id FROM orvop_artists WHERE name = %Q)), "
            "(SELECT id FROM orvop_genres WHERE name = %Q), (SELECT id FROM orvop_urls "
            "WHERE path = %Q), (SELECT id FROM orvop_years WHERE name = %Q));",
            values[TITLE], values[ARTIST], values[ALBUM], values[ARTIST], values[GENRE],
            path, values[YEAR])) != 0)
        return -1;
    const char *names[4] = {values[ARTIST], values[ALBUM], values[GENRE], values[YEAR]};
    return keep_state(path, st, LIBRARY_FILE_TRACK, names);
}

int library_add_file(const char *path, const char *folder)
{
    return add_file(path, folder, NULL);
}

int library_scan_add(const char *path, const char *folder, const struct stat *st)
{
    return add_file(path, folder, st);
}

/* Set when a file handler ends the walk. Scan thread only. */
static bool library_scan_walk_ended;

static bool walk_over(void)
{
    return library_scan_walk_ended || library_scan_stopped() || library_scan_write_failed;
}

/* The status of a listed entry, taken when the walk comes to it (the
 * listing keeps names only: a status record a file would make the listing
 * of a large folder several times larger). As the listing has it: a link
 * counts as what it points to, a broken one as itself. */
static bool entry_status(const std::string &path, struct stat *st)
{
    return stat(path.c_str(), st) == 0 || lstat(path.c_str(), st) == 0;
}

/* seen holds every real folder the walk has entered: a link back to one of
 * them would make the walk endless, and links that lead to one folder by
 * several paths (two links to the same folder on every level) would read
 * it once per path, 2^depth times. The first path in the walk's order is
 * the one kept. */
static void scan_dir(const char *path, std::set<folder_id> &seen, library_file_fn fn)
{
    file_listing l;
    if (file_list_dir(path, &l.names, NULL, NULL, &l.count, &l.dirs, media_file_filter) != 0)
        return;

    /* Only regular files are added: a FIFO or device named like an audio
     * file or playlist would block the scan when opened, now or later. */
    for (unsigned int i = l.dirs; i < l.count && !walk_over(); i++) {
        std::string file = l.path(path, i);
        struct stat st;
        int result = entry_status(file, &st) && S_ISREG(st.st_mode)
                         ? fn(file.c_str(), path, &st)
                         : -1;
        if (result == LIBRARY_WALK_END)
            library_scan_walk_ended = true;
        else if (result != 0)
            fprintf(stderr, "error scanning file: %s\n", file.c_str());
    }

    /* ".." is recognised by its name: the listing of "/" has none. */
    for (unsigned int i = 0; i < l.dirs && !walk_over(); i++) {
        if (strcmp(l.names[i], "..") == 0 || strcmp(l.names[i], ".") == 0)
            continue;
        std::string folder = l.path(path, i);
        struct stat st;
        if (!entry_status(folder, &st) || !S_ISDIR(st.st_mode) ||
            !seen.insert(folder_id(st.st_dev, st.st_ino)).second)
            continue;
        scan_dir(folder.c_str(), seen, fn);
    }
}

void library_scan_walk(const char *root, library_file_fn fn)
{
    std::set<folder_id> seen;
    struct stat st;
    if (stat(root, &st) == 0)
        seen.insert(folder_id(st.st_dev, st.st_ino));
    library_scan_walk_ended = false;
    scan_dir(root, seen, fn);
    library_scan_walk_ended = false;
}

static int add_without_state(const char *path, const char *folder, const struct stat *st)
{
    (void)st;
    return add_file(path, folder, NULL);
}

void library_scan_dir(const char *path)
{
    library_scan_walk(path, add_without_state);
}

static void scan_rollback(void)
{
    db_exec(library_scan_db, "ROLLBACK TRANSACTION;", NULL);
}

static int scan_send(const char *statement)
{
    char *sql = db_mprintf("%s", statement);
    int result = sql ? db_exec(library_scan_db, sql, NULL) : -1;
    db_free(sql);
    return result;
}

int library_scan_rebuild_rows(void)
{
    static const char *const emptying[] = {
        "DELETE FROM orvop_urls;",     "DELETE FROM orvop_dirs;",
        "DELETE FROM orvop_artists;",  "DELETE FROM orvop_albums;",
        "DELETE FROM orvop_genres;",   "DELETE FROM orvop_years;",
        "DELETE FROM orvop_tracks;",   "DELETE FROM orvop_playlists;",
        /* What the update compares with: made on the first rebuild. */
        "CREATE TABLE IF NOT EXISTS orvop_file_state(path TEXT PRIMARY KEY, "
        "mtime INTEGER NOT NULL, size INTEGER NOT NULL, kind INTEGER NOT NULL, "
        "artist TEXT, album TEXT, genre TEXT, year TEXT) WITHOUT ROWID;",
        "DELETE FROM orvop_file_state;"};

    for (const char *statement : emptying)
        if (scan_send(statement) != 0)
            return -1;

    char root[512];
    file_get_absolute_path(cfg_library_path, root, sizeof root);
    library_scan_walk(root, library_scan_add);
    return library_scan_write_failed ? -1 : 0;
}

/* The transaction around a scan's rows: committed when rows succeeded,
 * none of the scan's statements failed and the scan was not stopped, else
 * rolled back. */
static int scan_transaction(int (*rows)(void))
{
    if (scan_send("BEGIN TRANSACTION;") != 0 || rows() != 0 || library_scan_write_failed ||
        library_scan_stopped() || scan_send("COMMIT TRANSACTION;") != 0) {
        scan_rollback();
        return -1;
    }
    return 0;
}

int library_scan_run(int (*rows)(void))
{
    {
        std::lock_guard<std::mutex> guard(library_scan_lock);
        if (library_scan_running || !library_db)
            return -1;
        library_scan_running = true;
        library_scan_conn = library_db;
        library_scan_closes = false;
        library_scan_stopping = 0;
        library_scan_db = library_db;
    }
    library_scan_write_failed = false;

    /* Out of memory in the walk: the transaction is rolled back, so the
     * library stays as it was before the scan. */
    int result;
    try {
        result = scan_transaction(rows);
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "library scan: out of memory\n");
        scan_rollback();
        result = -1;
    }

    struct sqlite3 *db = library_scan_db;
    library_scan_db = NULL;
    library_scan_write_failed = false;
    bool close_db;
    {
        std::lock_guard<std::mutex> guard(library_scan_lock);
        close_db = library_scan_closes;
        library_scan_running = false;
        library_scan_conn = NULL;
        library_scan_closes = false;
        library_scan_stopping = 0;
        library_scan_left.notify_all();
    }
    /* library_close gave up waiting and left the connection to the scan. */
    if (close_db)
        db_close(db);
    return result;
}

int library_scan(void)
{
    return library_scan_run(library_scan_rebuild_rows);
}
