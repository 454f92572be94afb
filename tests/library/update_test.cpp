/* The library update that reads only what changed: after each kind of
 * change to a small tree it gives exactly what a fresh full rebuild of the
 * same tree gives (tracks, paths, names in their spelling, folders,
 * playlists, nothing left over, the same messages), opening only the files
 * that are new or whose time or size changed, and a file that failed is
 * tried again each time; a library of the version before the file list is
 * read once and its tables stay as they were; a file list that cannot be
 * trusted or is past its bounds makes the update read everything. */
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include "tests/library/library_fixture.h"

using namespace library_test;

namespace {

class UpdateTest : public LibraryTest {
protected:
    /* The tree each case starts from. In the walk's order (a folder's files
     * before its sub-folders, by name): broken.mp3 (no MP3: never read),
     * list.m3u, a/one.mp3, a/two.mp3, b/three.mp3, b/sub/four.mp3 (the
     * same artist, album and genre as a/one.mp3 in other ASCII case),
     * c/five.mp3, c/untagged.mp3 (no tag: a path without a track). */
    void make_tree()
    {
        write_file(music("broken.mp3"), "no MP3 here\n");
        write_file(music("list.m3u"), "a/one.mp3\n");
        write_mp3(music("a/one.mp3"), {"One", "The Band", "First", "Rock", "2001"});
        write_mp3(music("a/two.mp3"), {"Two", "The Band", "First", "Rock", "2001"});
        write_mp3(music("b/three.mp3"), {"Three", "Other", "Second", "Pop", "1999"});
        write_mp3(music("b/sub/four.mp3"), {"Four", "THE BAND", "FIRST", "rock", "2001"});
        write_mp3(music("c/five.mp3"), {"Five", "Solo", "Alone", "Jazz", "1980"});
        write_untagged_mp3(music("c/untagged.mp3"));
    }

    /* A new library.db over a new tree, updated once. */
    void start_over()
    {
        library_close();
        std::filesystem::remove("library.db");
        std::filesystem::remove_all(music_);
        std::filesystem::create_directory(music_);
        make_tree();
        ASSERT_EQ(library_open(), 0);
        StderrCapture err;
        err.start();
        int result = library_update();
        err.finish();
        ASSERT_EQ(result, 0);
    }

    /* Paths below the library folder, sorted. */
    std::vector<std::string> relative(std::vector<std::string> paths)
    {
        for (std::string &p : paths)
            if (p.compare(0, music_.size() + 1, music_ + "/") == 0)
                p = p.substr(music_.size() + 1);
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    /* The files named by "error scanning file" lines. */
    std::vector<std::string> failed(const std::string &messages)
    {
        std::vector<std::string> out;
        std::istringstream lines(messages);
        std::string line;
        const std::string head = "error scanning file: ";
        while (std::getline(lines, line))
            if (line.compare(0, head.size(), head) == 0)
                out.push_back(line.substr(head.size()));
        return relative(out);
    }

    /* Runs the update with standard error and the files opened caught. */
    int update(std::string *messages, std::vector<std::string> *opened)
    {
        OpenCounter opens;
        StderrCapture err;
        err.start();
        int result = library_update();
        *messages = err.finish();
        *opened = relative(opens.opened());
        return result;
    }
};

struct timespec mtime_of(const std::string &path)
{
    struct stat st = {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

void set_mtime(const std::string &path, struct timespec t)
{
    struct timespec times[2] = {t, t};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

/* Rewrites a file with another tag and sets its time to what when(old
 * time) gives. */
void retag_at(const std::string &path, const Tag &tag,
              const std::function<struct timespec(struct timespec)> &when)
{
    struct timespec old = mtime_of(path);
    write_mp3(path, tag);
    set_mtime(path, when(old));
}

/* path, with the folders on the way made. */
std::string made(const std::string &path)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    return path;
}

struct ChangeCase {
    const char *name;
    std::function<void(const std::string &music)> change;
    std::vector<std::string> opened;  /* by the update, below the library folder */
    const char *artist;  /* the spelling kept for The Band / THE BAND, or none */
};

/* Names that differ only in ASCII case share one row, spelled as in the
 * first file of the walk that uses it: a full rebuild's rule, which the
 * update keeps through every change (the rows "artist" below). */
TEST_F(UpdateTest, EachChangeGivesTheRowsOfAFullRebuild)
{
    namespace fs = std::filesystem;
    typedef const std::string &M;
    static const ChangeCase cases[] = {
        {"nothing changed", [](M) {}, {"broken.mp3"}, "The Band"},
        {"retagged",
         [](M m) {
             write_mp3(m + "/a/one.mp3", {"One", "Retagged", "Other Album", "Blues", "2010"});
         },
         {"a/one.mp3", "broken.mp3"}, "The Band"},
        {"the only file of an artist retagged",
         [](M m) {
             write_mp3(m + "/c/five.mp3", {"Five", "Duo", "Alone", "Jazz", "1980"});
         },
         {"broken.mp3", "c/five.mp3"}, "The Band"},
        {"removed", [](M m) { fs::remove(m + "/b/three.mp3"); },
         {"broken.mp3"}, "The Band"},
        {"added",
         [](M m) {
             write_mp3(made(m + "/d/six.mp3"), {"Six", "New", "Fresh", "Punk", "2024"});
         },
         {"broken.mp3", "d/six.mp3"}, "The Band"},
        {"renamed",
         [](M m) { fs::rename(m + "/a/two.mp3", m + "/a/zwei.mp3"); },
         {"a/zwei.mp3", "broken.mp3"}, "The Band"},
        {"added beside a file of the same name in a sub-folder",
         [](M m) {
             write_mp3(m + "/b/four.mp3", {"Four", "THE BAND", "FIRST", "rock", "2001"});
             set_mtime(m + "/b/four.mp3", mtime_of(m + "/b/sub/four.mp3"));
         },
         {"b/four.mp3", "broken.mp3"}, "The Band"},
        {"moved to another folder",
         [](M m) { fs::rename(m + "/c/five.mp3", m + "/b/five.mp3"); },
         {"b/five.mp3", "broken.mp3"}, "The Band"},
        {"a folder removed", [](M m) { fs::remove_all(m + "/b"); },
         {"broken.mp3"}, "The Band"},
        {"a folder renamed: the other spelling is met first now",
         [](M m) { fs::rename(m + "/a", m + "/z"); },
         {"broken.mp3", "z/one.mp3", "z/two.mp3"}, "THE BAND"},
        {"the files of the first spelling removed",
         [](M m) {
             fs::remove(m + "/a/one.mp3");
             fs::remove(m + "/a/two.mp3");
         },
         {"broken.mp3"}, "THE BAND"},
        {"a third spelling added before the first",
         [](M m) {
             write_mp3(made(m + "/0/early.mp3"), {"Early", "the band", "first", "ROCK", "2001"});
         },
         {"0/early.mp3", "broken.mp3"}, "the band"},
        {"retagged at the same size with an older time",
         [](M m) {
             retag_at(m + "/a/two.mp3", {"Owt", "The Band", "First", "Rock", "2001"},
                      [](struct timespec t) {
                          t.tv_sec -= 100;
                          return t;
                      });
         },
         {"a/two.mp3", "broken.mp3"}, "The Band"},
        {"retagged at the same size, time changed in its nanoseconds only",
         [](M m) {
             retag_at(m + "/a/two.mp3", {"Owt", "The Band", "First", "Rock", "2001"},
                      [](struct timespec t) {
                          t.tv_nsec = t.tv_nsec == 0 ? 1 : t.tv_nsec - 1;
                          return t;
                      });
         },
         {"a/two.mp3", "broken.mp3"}, "The Band"},
        {"another size at the same time",
         [](M m) {
             retag_at(m + "/a/two.mp3", {"Two, longer", "The Band", "First", "Rock", "2001"},
                      [](struct timespec t) { return t; });
         },
         {"a/two.mp3", "broken.mp3"}, "The Band"},
        {"its tag stripped",
         [](M m) { write_untagged_mp3(m + "/c/five.mp3"); },
         {"broken.mp3", "c/five.mp3"}, "The Band"},
        {"a broken file mended",
         [](M m) {
             write_mp3(m + "/broken.mp3", {"Mended", "Other", "Second", "Pop", "1999"});
         },
         {"broken.mp3"}, "The Band"},
        {"a file broken",
         [](M m) { write_file(m + "/a/two.mp3", "not any more\n"); },
         {"a/two.mp3", "broken.mp3"}, "The Band"},
        {"a playlist added and one removed",
         [](M m) {
             fs::remove(m + "/list.m3u");
             write_file(m + "/c/new.m3u", "five.mp3\n");
         },
         {"broken.mp3"}, "The Band"},
    };
    for (const ChangeCase &c : cases) {
        SCOPED_TRACE(c.name);
        start_over();
        if (HasFatalFailure())
            return;
        c.change(music_);

        std::string messages;
        std::vector<std::string> opened;
        ASSERT_EQ(update(&messages, &opened), 0) << messages;
        EXPECT_EQ(opened, c.opened);
        LibraryRows updated = library_rows();

        StderrCapture err;
        err.start();
        LibraryRows fresh = full_rebuild_rows();
        std::string fresh_messages = err.finish();
        EXPECT_EQ(updated, fresh);
        EXPECT_EQ(messages, fresh_messages);
        EXPECT_EQ(query_one("SELECT count(*) FROM orvop_artists WHERE name = 'the band';"), "1");
        EXPECT_EQ(query_one("SELECT name FROM orvop_artists WHERE name = 'the band';"), c.artist);

        /* Settled: the next update reads only what still fails, and keeps
         * every row. */
        ASSERT_EQ(update(&messages, &opened), 0) << messages;
        EXPECT_EQ(opened, failed(fresh_messages));
        EXPECT_EQ(library_rows(), fresh);
    }
}

/* The library.db of the version before the file list: its first update
 * reads every audio file once and adds the list as a table of its own;
 * the tables, indexes and version row it had stay exactly as they were.
 * The next update opens nothing. */
TEST_F(UpdateTest, LibraryWithoutAFileListIsReadOnceAndKeepsItsSchema)
{
    write_mp3(music("a/one.mp3"), {"One", "The Band", "First", "Rock", "2001"});
    write_mp3(music("a/two.mp3"), {"Two", "THE BAND", "first", "Rock", "2001"});
    write_untagged_mp3(music("b/untagged.mp3"));
    write_file(music("b/list.m3u"), "");
    ASSERT_EQ(library_open(), 0);
    /* The rows as the full rebuild of that version left them. */
    library_scan_dir(music_.c_str());
    const char *schema = "SELECT type, name, tbl_name, sql FROM sqlite_master "
                         "WHERE name NOT LIKE '%file_state%' ORDER BY name;";
    Rows before = query(schema);
    ASSERT_EQ(before.size(), 25u);  /* nine tables, sixteen indexes */
    ASSERT_EQ(query_one("SELECT count(*) FROM sqlite_master WHERE name LIKE '%file_state%';"), "0");

    std::string messages;
    std::vector<std::string> opened;
    ASSERT_EQ(update(&messages, &opened), 0) << messages;
    EXPECT_EQ(opened, (std::vector<std::string>{"a/one.mp3", "a/two.mp3", "b/untagged.mp3"}));
    EXPECT_EQ(messages, "");
    EXPECT_EQ(query(schema), before);
    EXPECT_EQ(query("SELECT version, typeof(version) FROM orvop_version;"),
              (Rows{{"1", "integer"}}));
    EXPECT_EQ(count_rows("orvop_file_state"), 4);

    ASSERT_EQ(update(&messages, &opened), 0) << messages;
    EXPECT_EQ(opened, std::vector<std::string>{});
    EXPECT_EQ(messages, "");
    LibraryRows kept = library_rows();
    EXPECT_EQ(kept, full_rebuild_rows());
}

struct ListCase {
    const char *name;
    const char *sql;      /* done to the library after its first update */
    const char *message;  /* the update's line on standard error */
    std::vector<std::string> opened;
};

/* A file list that does not match the rows, holds a line the update does
 * not understand, or is larger than the update keeps in memory: the update
 * reads every file, as the full rebuild does. Lines and rows that match no
 * file just go. Either way the list is right again afterwards. */
TEST_F(UpdateTest, FileListThatCannotBeUsedMakesTheUpdateReadEverything)
{
    const std::string mismatch =
        "library update: the list of files does not match the library; reading every file\n";
    const std::string too_large =
        "library update: more than " + std::to_string(LIBRARY_UPDATE_MAX_FILES) + " files or " +
        std::to_string(LIBRARY_UPDATE_MAX_PATH_BYTES) + " bytes of paths; reading every file\n";
    const std::vector<std::string> all = {"a/one.mp3", "a/two.mp3"};
    const ListCase cases[] = {
        {"a time that is no number",
         "UPDATE orvop_file_state SET mtime = 'soon' WHERE path LIKE '%one.mp3';",
         mismatch.c_str(), all},
        {"a kind it does not know",
         "UPDATE orvop_file_state SET kind = 7 WHERE path LIKE '%one.mp3';", mismatch.c_str(),
         all},
        {"a path that is no text",
         "UPDATE orvop_file_state SET path = x'00ff' WHERE path LIKE '%one.mp3';",
         mismatch.c_str(), all},
        {"a track the list does not know",
         "DELETE FROM orvop_file_state WHERE path LIKE '%one.mp3';", mismatch.c_str(), all},
        {"a playlist row written by something else",
         "INSERT INTO orvop_playlists(path) VALUES('/elsewhere/x.m3u');", mismatch.c_str(), all},
        {"more lines than the update keeps",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i <= 50000) "
         "INSERT INTO orvop_file_state(path, mtime, size, kind) "
         "SELECT '/nowhere/' || i || '.m3u', 0, 0, 2 FROM n;",
         too_large.c_str(), all},
        {"more path bytes than the update keeps",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1100) "
         "INSERT INTO orvop_file_state(path, mtime, size, kind) "
         "SELECT '/nowhere/' || i || '/' || replace(hex(zeroblob(2000)), '0', 'x'), 0, 0, 2 "
         "FROM n;",
         too_large.c_str(), all},
        /* The counts still match: what changed is read again, and its
         * rows go whatever its line says it was. */
        {"a track and a playlist that changed, their kinds swapped",
         "UPDATE orvop_file_state SET mtime = 1, kind = 2 - kind "
         "WHERE path LIKE '%one.mp3' OR path LIKE '%list.m3u';",
         "", {"a/one.mp3"}},
        /* The line of no file goes, the file it stood for is read, its old
         * rows replaced. */
        {"a line whose path names no file",
         "UPDATE orvop_file_state SET path = '/elsewhere/one.mp3' WHERE path LIKE '%one.mp3';",
         "", {"a/one.mp3"}},
    };
    for (const ListCase &c : cases) {
        SCOPED_TRACE(c.name);
        start_empty();
        write_mp3(music("a/one.mp3"), {"One", "The Band", "First", "Rock", "2001"});
        write_mp3(music("a/two.mp3"), {"Two", "Other", "Second", "Pop", "1999"});
        write_file(music("list.m3u"), "");
        ASSERT_EQ(library_open(), 0);
        ASSERT_EQ(library_update(), 0);
        ASSERT_EQ(db_exec(library_db, c.sql, NULL), 0) << db_err_msg;

        std::string messages;
        std::vector<std::string> opened;
        ASSERT_EQ(update(&messages, &opened), 0) << messages;
        EXPECT_EQ(messages, c.message);
        EXPECT_EQ(opened, c.opened);
        LibraryRows updated = library_rows();
        EXPECT_EQ(updated, full_rebuild_rows());

        ASSERT_EQ(update(&messages, &opened), 0) << messages;
        EXPECT_EQ(messages, "");
        EXPECT_EQ(opened, std::vector<std::string>{});
    }
}

/* A "fan": every real folder of a chain holds one track and two links to
 * the next one, so that the last of kLevels folders is reached by
 * 2^kLevels paths. The rebuild and the update each read every real folder
 * once (its first path in the walk's order: the "a" links), open each file
 * once, and give the same rows; two links to "." and one to ".." lead
 * nowhere new. */
TEST_F(UpdateTest, LinkFanIsReadOncePerRealFolder)
{
    const int kLevels = 8;
    std::string real = dir_ + "/real";
    std::vector<std::string> expected;
    std::string via = "";
    for (int i = 0; i < kLevels; i++) {
        std::string folder = real + "/" + std::to_string(i);
        std::string title = "T" + std::to_string(i);
        write_mp3(made(folder + "/t.mp3"), {title.c_str(), "Fan", "Fan", "Rock", "2001"});
        std::string next = i + 1 < kLevels ? "../" + std::to_string(i + 1) : ".";
        ASSERT_EQ(symlink(next.c_str(), (folder + "/a").c_str()), 0);
        ASSERT_EQ(symlink(next.c_str(), (folder + "/b").c_str()), 0);
        via += "a/";
        expected.push_back(via + "t.mp3");
    }
    ASSERT_EQ(symlink((real + "/0").c_str(), music("a").c_str()), 0);
    ASSERT_EQ(symlink((real + "/0").c_str(), music("b").c_str()), 0);
    ASSERT_EQ(symlink(".", music("here1").c_str()), 0);
    ASSERT_EQ(symlink(".", music("here2").c_str()), 0);
    ASSERT_EQ(symlink("..", music("up").c_str()), 0);
    const std::string deepest_path = expected.back();
    std::sort(expected.begin(), expected.end());

    ASSERT_EQ(library_open(), 0);
    OpenCounter opens;
    StderrCapture err;
    err.start();
    int result = library_scan();
    std::string messages = err.finish();
    ASSERT_EQ(result, 0);
    EXPECT_EQ(messages, "");
    EXPECT_EQ(relative(opens.opened()), expected);
    EXPECT_EQ(count_rows("orvop_tracks"), kLevels);
    LibraryRows rebuilt = library_rows();

    /* The deepest track changes: the update walks the same fan. */
    std::string deepest = real + "/" + std::to_string(kLevels - 1) + "/t.mp3";
    retag_at(deepest, {"Changed", "Fan", "Fan", "Rock", "2001"},
             [](struct timespec t) { t.tv_sec += 10; return t; });
    std::vector<std::string> opened;
    ASSERT_EQ(update(&messages, &opened), 0) << messages;
    EXPECT_EQ(messages, "");
    EXPECT_EQ(opened, std::vector<std::string>{deepest_path});
    EXPECT_EQ(count_rows("orvop_tracks"), kLevels);
    LibraryRows updated = library_rows();
    EXPECT_EQ(updated, full_rebuild_rows());
    EXPECT_FALSE(updated == rebuilt);
}

} // namespace
