/* Everything a library holds, by value, for the library's tests and fuzz
 * target: the rows of its tables joined to the texts they point to, so that
 * two libraries compare equal when they hold the same tracks, paths, names
 * and playlists, whatever their ids. Names compare exactly (the spelling
 * kept for names that differ only in ASCII case counts). A row that nothing
 * uses (an artist, album, genre, year or folder without tracks or files)
 * shows as an extra row of its table. The file list the update compares
 * with is part of it too. No test framework, so that a fuzz target can use
 * it. */
#ifndef ORVO_TESTS_LIBRARY_LIBRARY_CONTENT_H
#define ORVO_TESTS_LIBRARY_LIBRARY_CONTENT_H

#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libs/db/db.h"

namespace library_test {

typedef std::vector<std::vector<std::string>> Rows;

struct ContentQuery {
    const char *name;
    const char *sql;
};

const ContentQuery kContentQueries[] = {
    {"tracks (title, path, artist, album, album's artist, genre, year)",
     "SELECT t.name, u.path, ar.name, al.name, aa.name, g.name, y.name FROM orvop_tracks t "
     "LEFT JOIN orvop_urls u ON t.url = u.id LEFT JOIN orvop_artists ar ON t.artist = ar.id "
     "LEFT JOIN orvop_albums al ON t.album = al.id "
     "LEFT JOIN orvop_artists aa ON al.artist = aa.id "
     "LEFT JOIN orvop_genres g ON t.genre = g.id LEFT JOIN orvop_years y ON t.year = y.id;"},
    {"urls (path, folder)",
     "SELECT u.path, d.path FROM orvop_urls u LEFT JOIN orvop_dirs d ON u.dir = d.id;"},
    {"dirs (path, mtime)", "SELECT path, mtime FROM orvop_dirs;"},
    {"artists", "SELECT name FROM orvop_artists;"},
    {"albums (name, artist)",
     "SELECT al.name, ar.name FROM orvop_albums al LEFT JOIN orvop_artists ar "
     "ON al.artist = ar.id;"},
    {"genres", "SELECT name FROM orvop_genres;"},
    {"years", "SELECT name FROM orvop_years;"},
    {"playlists", "SELECT path FROM orvop_playlists;"},
    {"file list (path, mtime, size, kind, artist, album, genre, year)",
     "SELECT path, mtime, size, kind, artist, album, genre, year FROM orvop_file_state;"},
};
const size_t kContentTables = sizeof kContentQueries / sizeof kContentQueries[0];

/* The rows of one query on db, sorted (SQL NULL as "NULL"); false when the
 * query fails. */
inline bool sorted_rows(struct sqlite3 *db, const char *sql, Rows *rows)
{
    db_res *res = NULL;
    rows->clear();
    if (db_exec(db, sql, &res) != 0)
        return false;
    for (uint32_t r = 0; r < res->row_count; r++) {
        std::vector<std::string> row;
        for (uint32_t c = 0; c < res->column_count; c++)
            row.push_back(res->rows[r][c] ? res->rows[r][c] : "NULL");
        rows->push_back(row);
    }
    db_free_res(res);
    std::sort(rows->begin(), rows->end());
    return true;
}

/* The content of the library on db: one set of rows per table of
 * kContentQueries; a table whose query fails holds one row "<failed>". */
inline std::vector<Rows> library_content(struct sqlite3 *db)
{
    std::vector<Rows> tables(kContentTables);
    for (size_t i = 0; i < kContentTables; i++)
        if (!sorted_rows(db, kContentQueries[i].sql, &tables[i]))
            tables[i] = Rows{{"<failed>"}};
    return tables;
}

} // namespace library_test

#endif
