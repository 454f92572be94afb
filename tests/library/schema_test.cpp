/* The library database's schema and version check: what a first start
 * creates, that a second start changes nothing, which stored versions are
 * refused without touching the file, and how version 0 or a missing row is
 * treated. */
#include "tests/library/library_fixture.h"

using namespace library_test;

namespace {

class SchemaTest : public LibraryTest {};

struct ColumnCase {
    const char *table;
    const char *columns;  /* "name type notnull pk" per column, joined by "," */
};

std::string table_columns(const char *table)
{
    std::string out;
    for (const auto &row : query(std::string("PRAGMA table_info(") + table + ");")) {
        if (!out.empty())
            out += ",";
        out += row[1] + " " + row[2] + " " + row[3] + " " + row[5];
    }
    return out;
}

struct IndexCase {
    const char *name;
    const char *table;
    const char *columns;    /* "column:collation" joined by "," */
    const char *is_unique;  /* "1" or "0" */
};

std::string index_columns(const char *index)
{
    std::string out;
    for (const auto &row : query(std::string("PRAGMA index_xinfo(") + index + ");")) {
        if (row[5] != "1")  /* key columns only, not the row id */
            continue;
        if (!out.empty())
            out += ",";
        out += row[2] + ":" + row[4];
    }
    return out;
}

TEST_F(SchemaTest, FirstStartCreatesNineTablesSixteenIndexesAndVersionOne)
{
    ASSERT_EQ(access("library.db", F_OK), -1);
    ASSERT_EQ(library_open(), 0);
    ASSERT_EQ(access("library.db", F_OK), 0);

    EXPECT_EQ(query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;"),
              (Rows{{"orvop_albums"}, {"orvop_artists"}, {"orvop_dirs"}, {"orvop_genres"},
                    {"orvop_playlists"}, {"orvop_tracks"}, {"orvop_urls"}, {"orvop_version"},
                    {"orvop_years"}}));

    static const ColumnCase tables[] = {
        {"orvop_tracks", "id INTEGER 0 1,name TEXT 1 0,comment TEXT 0 0,track_no INTEGER 0 0,"
                         "disc_no INTEGER 0 0,length INTEGER 0 0,url INTEGER 0 0,"
                         "artist INTEGER 0 0,album INTEGER 0 0,genre INTEGER 0 0,"
                         "year INTEGER 0 0"},
        {"orvop_urls", "id INTEGER 0 1,path TEXT 1 0,dir INTEGER 0 0"},
        {"orvop_dirs", "id INTEGER 0 1,path TEXT 1 0,mtime INTEGER 1 0"},
        {"orvop_artists", "id INTEGER 0 1,name TEXT 1 0"},
        {"orvop_albums", "id INTEGER 0 1,name TEXT 1 0,artist INTEGER 0 0"},
        {"orvop_genres", "id INTEGER 0 1,name TEXT 1 0"},
        {"orvop_years", "id INTEGER 0 1,name TEXT 1 0"},
        {"orvop_playlists", "id INTEGER 0 1,path TEXT 1 0"},
        {"orvop_version", "version INTEGER 0 0"},
    };
    for (const ColumnCase &c : tables)
        EXPECT_EQ(table_columns(c.table), c.columns) << c.table;

    /* The collation of an index column is its table column's: NOCASE shows
     * on every name column, BINARY on the paths. */
    static const IndexCase indexes[] = {
        {"orvop_tracks_url", "orvop_tracks", "url:BINARY", "1"},
        {"orvop_tracks_artist", "orvop_tracks", "artist:BINARY", "0"},
        {"orvop_tracks_album", "orvop_tracks", "album:BINARY", "0"},
        {"orvop_tracks_genre", "orvop_tracks", "genre:BINARY", "0"},
        {"orvop_tracks_year", "orvop_tracks", "year:BINARY", "0"},
        {"orvop_tracks_name", "orvop_tracks", "name:NOCASE", "0"},
        {"orvop_tracks_length", "orvop_tracks", "length:BINARY", "0"},
        {"orvop_urls_path", "orvop_urls", "path:BINARY", "1"},
        {"orvop_dirs_path", "orvop_dirs", "path:BINARY", "1"},
        {"orvop_artists_name", "orvop_artists", "name:NOCASE", "1"},
        {"orvop_albums_name_artist", "orvop_albums", "name:NOCASE,artist:BINARY", "1"},
        {"orvop_albums_name", "orvop_albums", "name:NOCASE", "0"},
        {"orvop_albums_artist", "orvop_albums", "artist:BINARY", "0"},
        {"orvop_genres_name", "orvop_genres", "name:NOCASE", "1"},
        {"orvop_years_name", "orvop_years", "name:NOCASE", "1"},
        {"orvop_playlists_path", "orvop_playlists", "path:BINARY", "1"},
    };
    EXPECT_EQ(query_one("SELECT count(*) FROM sqlite_master WHERE type = 'index';"), "16");
    for (const IndexCase &c : indexes) {
        EXPECT_EQ(query_one(std::string("SELECT tbl_name FROM sqlite_master WHERE name = '") +
                            c.name + "';"),
                  c.table);
        EXPECT_EQ(index_columns(c.name), c.columns) << c.name;
        EXPECT_EQ(query_one(std::string("SELECT \"unique\" FROM pragma_index_list('") + c.table +
                            "') WHERE name = '" + c.name + "';"),
                  c.is_unique)
            << c.name;
        if (std::string(c.is_unique) == "0") {
            /* Made from the templates, tabs included (SQLite keeps the text
             * from the index name on, without the closing semicolon). */
            std::string column = std::string(c.name).substr(strlen(c.table) + 1);
            std::string expected = std::string("CREATE INDEX ") + c.name + " \t\t\t\tON " +
                                   c.table + "(" + column + ") \t\t\t";
            EXPECT_EQ(query_one(std::string("SELECT sql FROM sqlite_master WHERE name = '") +
                                c.name + "';"),
                      expected);
        }
    }

    EXPECT_EQ(query("SELECT version, typeof(version) FROM orvop_version;"),
              (Rows{{"1", "integer"}}));
}

TEST_F(SchemaTest, SecondStartChangesNothing)
{
    ASSERT_EQ(library_open(), 0);
    library_close();
    std::string first = read_file("library.db");
    ASSERT_FALSE(first.empty());

    ASSERT_EQ(library_open(), 0);
    library_close();
    EXPECT_EQ(read_file("library.db"), first);
}

/* Stored versions that are refused: the file stays as it was. */
TEST_F(SchemaTest, UnknownVersionsAreRefusedWithoutTouchingTheFile)
{
    static const char *const versions[] = {"'2'", "'-1'", "'1x'", "4294967297", "4294967296"};
    for (const char *version : versions) {
        SCOPED_TRACE(version);
        std::filesystem::remove("library.db");
        ASSERT_EQ(library_open(), 0);
        ASSERT_EQ(query(std::string("UPDATE orvop_version SET version = ") + version + ";"),
                  Rows{});
        library_close();
        std::string before = read_file("library.db");

        EXPECT_EQ(library_open(), -1);
        library_close();
        EXPECT_EQ(read_file("library.db"), before);
    }
}

/* No version, version 0 or a NULL version with the tables present: the
 * creation starts again and fails at the first table; a failed CREATE
 * changes nothing in the file. */
TEST_F(SchemaTest, MissingOrZeroVersionWithTablesPresentFailsAtFirstTable)
{
    static const char *const changes[] = {"DELETE FROM orvop_version;",
                                          "UPDATE orvop_version SET version = 0;",
                                          "UPDATE orvop_version SET version = NULL;"};
    for (const char *change : changes) {
        SCOPED_TRACE(change);
        std::filesystem::remove("library.db");
        ASSERT_EQ(library_open(), 0);
        ASSERT_EQ(query(change), Rows{});
        library_close();
        std::string before = read_file("library.db");

        EXPECT_EQ(library_open(), -1);
        EXPECT_STREQ(db_err_msg, "table orvop_tracks already exists");
        library_close();
        EXPECT_EQ(read_file("library.db"), before);
    }
}

/* A database holding only a version table with 0 gets the schema, and the
 * version row is updated to 1 rather than a second row added. */
TEST_F(SchemaTest, VersionZeroWithoutTablesIsCreatedAndUpdated)
{
    struct sqlite3 *db = db_open("library.db");
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(db_exec(db, "CREATE TABLE orvop_version(version INTEGER);"
                          "INSERT INTO orvop_version VALUES(0);",
                      NULL),
              0);
    db_close(db);

    ASSERT_EQ(library_open(), 0);
    EXPECT_EQ(query_one("SELECT count(*) FROM sqlite_master WHERE type = 'table';"), "9");
    EXPECT_EQ(query_one("SELECT count(*) FROM sqlite_master WHERE type = 'index';"), "16");
    EXPECT_EQ(query("SELECT version FROM orvop_version;"), (Rows{{"1"}}));
}

/* A file that is not a database: the open or the check fails. */
TEST_F(SchemaTest, NotADatabaseFails)
{
    write_file("library.db", std::string(4096, 'x'));
    EXPECT_EQ(library_open(), -1);
    library_close();
    EXPECT_EQ(read_file("library.db"), std::string(4096, 'x'));
}

} // namespace
