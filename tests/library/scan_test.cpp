/* The library scan on a small tree: what each kind of file and folder
 * leaves in the tables, the "未知" values, case-blind names, quoting, the
 * one message for a file that cannot be opened, and the walk order. Also the
 * file rules the scan shares with the file browser. */
#include <sys/stat.h>

#include "platform/velk_test.h"
#include "player/lists/list_files.h"
#include "tests/library/library_fixture.h"

using namespace library_test;

namespace {

class ScanTest : public LibraryTest {};

const char *const kQuoted = "O'Brien \"Q\"; DROP TABLE orvop_tracks; --";

/* The track of a file: title, artist, album, album's artist, genre, year. */
std::vector<std::string> track_of(const std::string &path)
{
    Rows rows = query("SELECT t.name, ar.name, al.name, aa.name, g.name, y.name "
                      "FROM orvop_tracks t "
                      "JOIN orvop_urls u ON t.url = u.id "
                      "LEFT JOIN orvop_artists ar ON t.artist = ar.id "
                      "LEFT JOIN orvop_albums al ON t.album = al.id "
                      "LEFT JOIN orvop_artists aa ON al.artist = aa.id "
                      "LEFT JOIN orvop_genres g ON t.genre = g.id "
                      "LEFT JOIN orvop_years y ON t.year = y.id "
                      "WHERE u.path = '" + path + "';");
    return rows.size() == 1 ? rows[0] : std::vector<std::string>{"<" + std::to_string(rows.size()) + " tracks>"};
}

TEST_F(ScanTest, SmallTreeBuildsTheExpectedRows)
{
    const std::string unknown = "未知";
    std::string long_artist;
    for (int i = 0; i < 600; i++)
        long_artist += "ä";  /* 1200 bytes: cut to 1023 would split a character */

    write_mp3(music("a.mp3"), {"Song A", "Artist", "Album", "Rock", "2001"});
    write_mp3(music("b_missing.mp3"), {"Only Title", nullptr, nullptr, nullptr, nullptr});
    write_mp3(music("c_empty.mp3"), {"Empty Frames", "", "", "", ""});
    write_mp3(music("d_spaces.mp3"), {"   ", "  ", " \t ", " ", "    "});
    write_mp3(music("e_case.mp3"), {"Lower", "The Band", "Same Album", "Pop", "1999"});
    write_mp3(music("f_quote.mp3"), {kQuoted, kQuoted, kQuoted, kQuoted, "2020"});
    write_mp3(music("g_long.MP3"), {" Padded Title\t", long_artist.c_str(), "X", "Y", "Z"});
    write_untagged_mp3(music("h_notag.mp3"));
    write_file(music("i_broken.mp3"), "this is not an MP3 stream\n");
    write_file(music("LIST.M3U"), "a.mp3\n");
    write_file(music("lower.m3u"), "");
    write_file(music("notes.txt"), "text");
    write_mp3(music("sub/k_case.mp3"), {"Upper", "THE BAND", "SAME ALBUM", "pop", "1999"});
    write_mp3(music("only_dirs/deeper/x.mp3"), {"Deep", "Artist", "Album", "Rock", "2001"});
    write_file(music("only_dirs/readme.txt"), "nothing to scan");
    /* A link back to the library folder must not make the walk endless. */
    ASSERT_EQ(symlink(music_.c_str(), music("sub/loop").c_str()), 0);

    ASSERT_EQ(library_open(), 0);
    StderrCapture err;
    err.start();
    int result = library_scan();
    std::string messages = err.finish();
    ASSERT_EQ(result, 0);

    /* One line for the file the decoder cannot open; none for the text files. */
    EXPECT_EQ(messages, "error scanning file: " + music_ + "/i_broken.mp3\n");

    EXPECT_EQ(track_of(music_ + "/a.mp3"),
              (std::vector<std::string>{"Song A", "Artist", "Album", "Artist", "Rock", "2001"}));
    /* Missing, empty and blank values all become the one "未知" of each table. */
    EXPECT_EQ(track_of(music_ + "/b_missing.mp3"),
              (std::vector<std::string>{"Only Title", unknown, unknown, unknown, unknown, unknown}));
    EXPECT_EQ(track_of(music_ + "/c_empty.mp3"),
              (std::vector<std::string>{"Empty Frames", unknown, unknown, unknown, unknown, unknown}));
    EXPECT_EQ(track_of(music_ + "/d_spaces.mp3"),
              (std::vector<std::string>{unknown, unknown, unknown, unknown, unknown, unknown}));
    EXPECT_EQ(query_one("SELECT count(*) FROM orvop_artists WHERE name = '未知';"), "1");
    EXPECT_EQ(query_one("SELECT count(*) FROM orvop_albums WHERE name = '未知';"), "1");
    EXPECT_EQ(query_one("SELECT count(*) FROM orvop_genres WHERE name = '未知';"), "1");
    EXPECT_EQ(query_one("SELECT count(*) FROM orvop_years WHERE name = '未知';"), "1");

    /* ASCII case: one artist, album and genre row, spelled as first met (the
     * folder's own files come before its sub-folders'). */
    EXPECT_EQ(track_of(music_ + "/sub/k_case.mp3"),
              (std::vector<std::string>{"Upper", "The Band", "Same Album", "The Band", "Pop",
                                        "1999"}));
    EXPECT_EQ(query_one("SELECT count(*) FROM orvop_artists WHERE name = 'the band';"), "1");
    EXPECT_EQ(query_one("SELECT count(*) FROM orvop_albums WHERE name = 'same album';"), "1");

    /* Values go through quoting: stored exactly, nothing executed. */
    EXPECT_EQ(track_of(music_ + "/f_quote.mp3"),
              (std::vector<std::string>{kQuoted, kQuoted, kQuoted, kQuoted, kQuoted, "2020"}));

    /* Stripped at both ends; a long value is cut before a whole character. */
    std::string cut;
    for (int i = 0; i < 511; i++)
        cut += "ä";
    EXPECT_EQ(track_of(music_ + "/g_long.MP3"),
              (std::vector<std::string>{"Padded Title", cut, "X", cut, "Y", "Z"}));

    /* No tag record: a url row, no track. The broken file has neither. */
    EXPECT_EQ(query_one("SELECT count(*) FROM orvop_urls WHERE path = '" + music_ + "/h_notag.mp3';"), "1");
    EXPECT_EQ(track_of(music_ + "/h_notag.mp3"), std::vector<std::string>{"<0 tracks>"});
    EXPECT_EQ(query_one("SELECT count(*) FROM orvop_urls WHERE path LIKE '%i_broken.mp3';"), "0");
    EXPECT_EQ(count_rows("orvop_urls"), 10);
    EXPECT_EQ(count_rows("orvop_tracks"), 9);
    EXPECT_EQ(count_rows("orvop_artists"), 5);  /* Artist, 未知, The Band, quoted, long */

    /* Playlists in any case, listed only. */
    EXPECT_EQ(query("SELECT path FROM orvop_playlists ORDER BY path;"),
              (Rows{{music_ + "/LIST.M3U"}, {music_ + "/lower.m3u"}}));

    /* One dirs row per folder with audio files; none for a folder of folders;
     * every url points to its folder's row. */
    EXPECT_EQ(query("SELECT path, mtime FROM orvop_dirs ORDER BY path;"),
              (Rows{{music_, "0"}, {music_ + "/only_dirs/deeper", "0"}, {music_ + "/sub", "0"}}));
    for (const auto &row : query("SELECT u.path, d.path FROM orvop_urls u "
                                 "LEFT JOIN orvop_dirs d ON u.dir = d.id;"))
        EXPECT_EQ(std::filesystem::path(row[0]).parent_path().string(), row[1]) << row[0];
    EXPECT_EQ(query_one("SELECT count(*) FROM orvop_urls WHERE path LIKE '%/loop/%';"), "0");

    /* The files of a folder come before those of its sub-folders; only_dirs
     * comes before sub by name. */
    EXPECT_EQ(query("SELECT substr(path, " + std::to_string(music_.size() + 2) +
                    ") FROM orvop_urls ORDER BY id;"),
              (Rows{{"a.mp3"}, {"b_missing.mp3"}, {"c_empty.mp3"}, {"d_spaces.mp3"},
                    {"e_case.mp3"}, {"f_quote.mp3"}, {"g_long.MP3"}, {"h_notag.mp3"},
                    {"only_dirs/deeper/x.mp3"}, {"sub/k_case.mp3"}}));

    EXPECT_EQ(query("SELECT version FROM orvop_version;"), (Rows{{"1"}}));
}

/* A second scan replaces the whole library: rows of files gone are gone. */
TEST_F(ScanTest, RescanReplacesEverything)
{
    write_mp3(music("one.mp3"), {"One", "First", "A", "G", "1"});
    write_file(music("old.m3u"), "");
    ASSERT_EQ(library_open(), 0);
    ASSERT_EQ(library_scan(), 0);
    ASSERT_EQ(count_rows("orvop_tracks"), 1);

    std::filesystem::remove(music("one.mp3"));
    std::filesystem::remove(music("old.m3u"));
    write_mp3(music("new/two.mp3"), {"Two", "Second", "B", "H", "2"});
    ASSERT_EQ(library_scan(), 0);

    EXPECT_EQ(query("SELECT name FROM orvop_tracks;"), (Rows{{"Two"}}));
    EXPECT_EQ(query("SELECT name FROM orvop_artists;"), (Rows{{"Second"}}));
    EXPECT_EQ(query("SELECT name FROM orvop_albums;"), (Rows{{"B"}}));
    EXPECT_EQ(query("SELECT name FROM orvop_genres;"), (Rows{{"H"}}));
    EXPECT_EQ(query("SELECT name FROM orvop_years;"), (Rows{{"2"}}));
    EXPECT_EQ(query("SELECT path FROM orvop_dirs;"), (Rows{{music_ + "/new"}}));
    EXPECT_EQ(count_rows("orvop_urls"), 1);
    EXPECT_EQ(count_rows("orvop_playlists"), 0);
}

/* A library folder that cannot be listed: the empty library is committed. */
TEST_F(ScanTest, MissingLibraryFolderCommitsAnEmptyLibrary)
{
    write_mp3(music("one.mp3"), {"One", "First", "A", "G", "1"});
    ASSERT_EQ(library_open(), 0);
    ASSERT_EQ(library_scan(), 0);
    ASSERT_EQ(count_rows("orvop_tracks"), 1);

    snprintf(cfg_library_path, sizeof cfg_library_path, "%s", (dir_ + "/nowhere").c_str());
    EXPECT_EQ(library_scan(), 0);
    EXPECT_EQ(count_rows("orvop_tracks"), 0);
    EXPECT_EQ(count_rows("orvop_urls"), 0);
}

/* A relative library folder is taken from the working directory. */
TEST_F(ScanTest, RelativeLibraryFolderIsMadeAbsolute)
{
    write_mp3(music("one.mp3"), {"One", "First", "A", "G", "1"});
    snprintf(cfg_library_path, sizeof cfg_library_path, "%s", "./music/");
    ASSERT_EQ(library_open(), 0);
    ASSERT_EQ(library_scan(), 0);
    EXPECT_EQ(query("SELECT path FROM orvop_urls;"), (Rows{{music_ + "/one.mp3"}}));
}

/* A sub-folder that cannot be listed is skipped without a message. */
TEST_F(ScanTest, UnlistableSubFolderIsSkippedSilently)
{
    write_mp3(music("one.mp3"), {"One", "First", "A", "G", "1"});
    write_mp3(music("sub/two.mp3"), {"Two", "First", "A", "G", "1"});
    write_mp3(music("zzz/three.mp3"), {"Three", "First", "A", "G", "1"});
    ASSERT_EQ(library_open(), 0);

    velk_test_fault("file_list_dir", 2, 1);  /* the listing of sub */
    StderrCapture err;
    err.start();
    int result = library_scan();
    std::string messages = err.finish();
    velk_test_fault_reset();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(messages, "");
    EXPECT_EQ(query("SELECT name FROM orvop_tracks ORDER BY id;"), (Rows{{"One"}, {"Three"}}));
}

TEST_F(ScanTest, NoScanWithoutDatabase)
{
    write_mp3(music("one.mp3"), {"One", "First", "A", "G", "1"});
    EXPECT_EQ(library_scan(), -1);
}

struct FilterCase {
    const char *name;
    bool folder;
    int shown;
    int playlist;
};

TEST(ListFilesRules, FilterAndPlaylistTest)
{
    static const FilterCase cases[] = {
        {"a.mp3", false, 1, 0},    {"A.MP3", false, 1, 0},   {"b.ogg", false, 1, 0},
        {"c.FLAC", false, 1, 0},   {"d.m3u", false, 1, 1},   {"E.M3U", false, 1, 1},
        {"notes.txt", false, 0, 0}, {"song.wav", false, 0, 0}, {"mp3", false, 0, 0},
        {".mp3", false, 0, 0},     {"x.mp3.bak", false, 0, 0}, {"folder", true, 1, 0},
        {"folder.txt", true, 1, 0}, {"list.m3u8", false, 0, 0},
    };
    for (const FilterCase &c : cases) {
        SCOPED_TRACE(c.name);
        struct stat st = {};
        st.st_mode = c.folder ? S_IFDIR | 0755 : S_IFREG | 0644;
        std::string path = std::string("/music/") + c.name;
        EXPECT_EQ(media_file_filter(c.name, path.c_str(), &st), c.shown);
        EXPECT_EQ(is_playlist_file(path.c_str()), c.playlist);
    }
    EXPECT_EQ(is_playlist_file("/music.m3u/file"), 0);
}

} // namespace
