/* The media library database "library.db": the connection library_db, the
 * schema of nine tables and sixteen indexes, and the version check that
 * accepts version 1, builds the schema where there is none (or version 0)
 * and refuses any other version without touching the file.
 * Called on the main thread at start-up (library_open) and shutdown
 * (library_close); the scan (library_scan.cpp) shares the connection. */
#include "player/library/library.h"

#include <stdio.h>
#include <stdlib.h>

#include "libs/db/db.h"
#include "player/library/library_internal.h"

/* Written on the main thread under the scan lock (library_scan.cpp). */
struct sqlite3 *library_db;
unsigned int library_close_wait_ms = 5000;

static int run(const char *sql)
{
    return db_exec(library_db, sql, NULL);
}

static int create_track_index(const char *column)
{
    char sql[256];
    snprintf(sql, sizeof sql,
             "CREATE INDEX \t\t\t\torvop_tracks_%s \t\t\t\tON orvop_tracks(%s) \t\t\t;",
             column, column);
    return run(sql);
}

static int create_album_index(const char *column)
{
    char sql[256];
    snprintf(sql, sizeof sql,
             "CREATE INDEX \t\t\t\torvop_albums_%s \t\t\t\tON orvop_albums(%s) \t\t\t;",
             column, column);
    return run(sql);
}

/* Every table but the version table with its indexes, in creation order;
 * stops at the first statement that fails. Nothing is undone. */
static int create_tables(void)
{
    static const char *const track_columns[] = {"artist", "album", "genre",
                                                "year", "name", "length"};
    static const char *const album_columns[] = {"name", "artist"};

    if (run("CREATE TABLE orvop_tracks(id INTEGER PRIMARY KEY, "
            "name TEXT NOT NULL COLLATE NOCASE, comment TEXT, track_no INTEGER, "
            "disc_no INTEGER, length INTEGER, url INTEGER, artist INTEGER, "
            "album INTEGER, genre INTEGER, year INTEGER);") != 0 ||
        run("CREATE UNIQUE INDEX orvop_tracks_url ON orvop_tracks(url);") != 0)
        return -1;
    for (const char *column : track_columns)
        if (create_track_index(column) != 0)
            return -1;
    if (run("CREATE TABLE orvop_urls(id INTEGER PRIMARY KEY, path TEXT NOT NULL, "
            "dir INTEGER);") != 0 ||
        run("CREATE UNIQUE INDEX orvop_urls_path ON orvop_urls(path);") != 0 ||
        run("CREATE TABLE orvop_dirs(id INTEGER PRIMARY KEY, path TEXT NOT NULL, "
            "mtime INTEGER NOT NULL);") != 0 ||
        run("CREATE UNIQUE INDEX orvop_dirs_path ON orvop_dirs(path);") != 0 ||
        run("CREATE TABLE orvop_artists(id INTEGER PRIMARY KEY, "
            "name TEXT NOT NULL COLLATE NOCASE);") != 0 ||
        run("CREATE UNIQUE INDEX orvop_artists_name ON orvop_artists(name);") != 0 ||
        run("CREATE TABLE orvop_albums(id INTEGER PRIMARY KEY, "
            "name TEXT NOT NULL COLLATE NOCASE, artist INTEGER);") != 0 ||
        run("CREATE UNIQUE INDEX orvop_albums_name_artist "
            "ON orvop_albums(name, artist);") != 0)
        return -1;
    for (const char *column : album_columns)
        if (create_album_index(column) != 0)
            return -1;
    if (run("CREATE TABLE orvop_genres(id INTEGER PRIMARY KEY, "
            "name TEXT NOT NULL COLLATE NOCASE);") != 0 ||
        run("CREATE UNIQUE INDEX orvop_genres_name ON orvop_genres(name);") != 0 ||
        run("CREATE TABLE orvop_years(id INTEGER PRIMARY KEY, "
            "name TEXT NOT NULL COLLATE NOCASE);") != 0 ||
        run("CREATE UNIQUE INDEX orvop_years_name ON orvop_years(name);") != 0 ||
        run("CREATE TABLE orvop_playlists(id INTEGER PRIMARY KEY, "
            "path TEXT NOT NULL);") != 0 ||
        run("CREATE UNIQUE INDEX orvop_playlists_path ON orvop_playlists(path);") != 0)
        return -1;
    return 0;
}

int library_check_schema(void)
{
    db_res *res = NULL;
    if (db_exec(library_db, "SELECT version FROM orvop_version;", &res) == 0 &&
        res->row_count >= 1 && res->column_count >= 1) {
        /* An SQL NULL is read like an empty text: version 0. */
        const char *text = res->rows[0][0] ? res->rows[0][0] : "";
        char *end = NULL;
        long version = strtol(text, &end, 10);
        int rest = *end != '\0';
        db_free_res(res);
        if (rest)
            return -1;
        /* Compared as a whole number: a value that only wraps to 0 or 1 in
         * 32 bits (4294967297) is a version this system does not know. */
        if (version < 0 || version > 1)
            return -1;
        if (version == 1)
            return 0;
    } else {
        db_free_res(res);
    }

    if (create_tables() != 0)
        return -1;

    char sql[256];
    if (run("CREATE TABLE orvop_version(version INTEGER);") != 0)
        snprintf(sql, sizeof sql, "UPDATE orvop_version \t\t\tSET version = %d \t\t;", 1);
    else
        snprintf(sql, sizeof sql,
                 "INSERT INTO orvop_version( \t\t\tversion \t\t) VALUES( \t\t\t%d \t\t);", 1);
    return run(sql) == 0 ? 0 : -1;
}

int library_open(void)
{
    if (library_db)
        library_close();
    struct sqlite3 *db = db_open("library.db");
    if (!db)
        return -1;
    library_set_db(db);
    return library_check_schema();
}

int library_close(void)
{
    struct sqlite3 *db = library_take_db(library_close_wait_ms);
    if (db)
        db_close(db);
    return 0;
}
