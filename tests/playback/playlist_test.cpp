/* The current playlist: adding and labels, the M3U reader, removal, the
 * three playback orders and "current.m3u"; the saved playlists screen. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

#include "libs/db/db.h"
#include "platform/velk_test.h"
#include "player/lists/list_playlists.h"
#include "player/shell/view.h"
#include "tests/playback/playback_test_util.h"

using orvo_test::playback_fixture;
using playback_test::PlaybackTest;
using shell_test::read_file;
using shell_test::write_file;

namespace {

void collect_into(const char *path, void *user)
{
    ((std::vector<std::string> *)user)->push_back(path);
}

class Playlist : public PlaybackTest {
protected:
    /* A library whose playlist table holds paths, and the saved playlists
     * screen built from it. */
    sqlite3 *saved_playlists(const std::vector<std::string> &paths)
    {
        sqlite3 *db = db_open((dir / "library.db").c_str());
        EXPECT_NE(db, nullptr);
        EXPECT_EQ(db_exec(db, "CREATE TABLE orvop_playlists(id INTEGER PRIMARY KEY, path TEXT NOT NULL);",
                          nullptr),
                  0);
        for (const std::string &path : paths) {
            char *sql = db_mprintf("INSERT INTO orvop_playlists(path) VALUES(%Q);", path.c_str());
            EXPECT_EQ(db_exec(db, sql, nullptr), 0);
            db_free(sql);
        }
        library_db = db;
        list_playlists->init();
        return db;
    }
    const list_cur_playlist_entry *entry(unsigned int i) const
    {
        return &((const list_cur_playlist_entry *)list_cur_playlist_cur->data)[i];
    }
};

TEST_F(Playlist, DuplicateAddIsRefused)
{
    EXPECT_EQ(list_cur_playlist_add("/music/a.mp3", nullptr, nullptr), 0);
    EXPECT_EQ(list_cur_playlist_add("/music/a.mp3", "Name", "Artist"), -1);
    EXPECT_EQ(list_cur_playlist_cur->count, 1u);
}

TEST_F(Playlist, LabelsFromTheCallerTheLibraryOrTheFileName)
{
    sqlite3 *db = db_open((dir / "library.db").c_str());
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(db_exec(db,
                      "CREATE TABLE orvop_tracks(id INTEGER PRIMARY KEY, name TEXT, url INTEGER, artist INTEGER);"
                      "CREATE TABLE orvop_artists(id INTEGER PRIMARY KEY, name TEXT);"
                      "CREATE TABLE orvop_urls(id INTEGER PRIMARY KEY, path TEXT);"
                      "INSERT INTO orvop_urls VALUES(1, '/m/known.mp3');"
                      "INSERT INTO orvop_urls VALUES(2, '/m/it''s.mp3');"
                      "INSERT INTO orvop_artists VALUES(7, 'Singer');"
                      "INSERT INTO orvop_tracks VALUES(1, 'Song', 1, 7);"
                      "INSERT INTO orvop_tracks VALUES(2, 'Quote', 2, 7);",
                      nullptr),
              0);
    library_db = db;
    struct Case {
        const char *path, *name, *artist, *label;
    };
    const Case cases[] = {
        {"/m/known.mp3", nullptr, nullptr, "Song (Singer)"},
        {"/m/it's.mp3", nullptr, nullptr, "Quote (Singer)"},
        {"/m/unknown.mp3", nullptr, nullptr, "unknown.mp3"},
        {"/m/given.mp3", "Given", "Person", "Given (Person)"},
        {"/m/x/name-only.ogg", "Only", nullptr, "Only"},
    };
    for (const Case &c : cases)
        ASSERT_EQ(list_cur_playlist_add(c.path, c.name, c.artist), 0) << c.path;
    library_db = nullptr;
    db_close(db);
    ASSERT_EQ(list_cur_playlist_cur->count, 5u);
    for (unsigned int i = 0; i < 5; i++)
        EXPECT_STREQ(entry(i)->label, cases[i].label);
}

TEST_F(Playlist, LoadSkipsCommentsAndResolvesRelativeEntries)
{
    std::filesystem::create_directories(dir / "music/lists");
    const std::string music = dir / "music";
    write_file(dir / "music/lists/x.m3u", "#EXTM3U comment\r\na.mp3\r\n\r\n" + music + "/b.ogg\n../c.flac");
    list_cur_playlist_add("/old.mp3", nullptr, nullptr);
    char first[512] = "";
    ASSERT_EQ(list_cur_playlist_load((dir / "music/lists/x.m3u").c_str(), 0, first, sizeof first), 0);
    EXPECT_EQ(queued(), music + "/lists/a.mp3\n" + music + "/b.ogg\n" + music + "/c.flac\n");
    EXPECT_EQ(std::string(first), music + "/lists/a.mp3");
    EXPECT_EQ(list_cur_playlist->sel, 0);
    EXPECT_EQ(list_cur_playlist->count, 3u);

    /* Appending keeps what is queued and skips duplicates. */
    write_file(dir / "more.m3u", "a.mp3\n" + music + "/b.ogg\n");
    ASSERT_EQ(list_cur_playlist_load((dir / "more.m3u").c_str(), 1, nullptr, 0), 0);
    EXPECT_EQ(list_cur_playlist_cur->count, 4u);
    /* A missing file changes nothing. */
    EXPECT_EQ(list_cur_playlist_load((dir / "none.m3u").c_str(), 0, nullptr, 0), -1);
    EXPECT_EQ(list_cur_playlist_cur->count, 4u);
}

TEST_F(Playlist, RemoveMovesTheCursorAndRefusesBadIndices)
{
    for (const char *p : {"/a.mp3", "/b.mp3", "/c.mp3"})
        list_cur_playlist_add(p, nullptr, nullptr);
    list_cur_playlist_changed();
    list_cur_playlist->sel = 2;
    EXPECT_EQ(list_cur_playlist_remove(3), -1);
    EXPECT_EQ(list_cur_playlist_remove(-1), -1);
    EXPECT_EQ(list_cur_playlist_remove(2), 0);
    EXPECT_EQ(list_cur_playlist->sel, 1);
    EXPECT_EQ(queued(), "/a.mp3\n/b.mp3\n");
    EXPECT_STREQ(list_cur_playlist->path, "Current Playlist (2 曲目)");
    list_cur_playlist_remove(0);
    list_cur_playlist->sel = 0;
    EXPECT_EQ(list_cur_playlist_remove(0), 0);
    EXPECT_EQ(list_cur_playlist->sel, -1);
    EXPECT_EQ(list_cur_playlist->count, 0u);
}

class Order : public PlaybackTest {
protected:
    void SetUp() override
    {
        PlaybackTest::SetUp();
        for (const char *name : {"first.mp3", "second.mp3", "low.mp3"})
            paths.push_back(playback_fixture(name));
    }
    std::vector<std::string> paths;
};

TEST_F(Order, NormalWrapsBothWays)
{
    for (const std::string &p : paths)
        list_cur_playlist_add(p.c_str(), nullptr, nullptr);
    EXPECT_EQ(list_cur_playlist_go(1), -1);   /* nothing started yet */
    ASSERT_EQ(play_begin(paths[0].c_str()), 0);
    EXPECT_EQ(list_cur_playlist_go(-1), 0);
    EXPECT_EQ(std::string(play_fpath), paths[2]);
    EXPECT_EQ(list_cur_playlist_go(+1), 0);
    EXPECT_EQ(std::string(play_fpath), paths[0]);
    EXPECT_EQ(list_cur_playlist_go(+1), 0);
    EXPECT_EQ(std::string(play_fpath), paths[1]);
    /* The cursor is not moved by the playback order. */
    EXPECT_EQ(list_cur_playlist->sel, -1);
}

TEST_F(Order, RepeatReplaysTheTrack)
{
    cfg_playback_order = 1;
    for (const std::string &p : paths)
        list_cur_playlist_add(p.c_str(), nullptr, nullptr);
    ASSERT_EQ(play_begin(paths[1].c_str()), 0);
    for (int step : {+1, -1}) {
        uint32_t id = play_handle_id;
        EXPECT_EQ(list_cur_playlist_go(step), 0);
        EXPECT_EQ(std::string(play_fpath), paths[1]);
        EXPECT_EQ(play_handle_id, id + 2);
    }
}

TEST_F(Order, ShuffleWithTwoAlwaysPlaysTheOther)
{
    cfg_playback_order = 2;
    list_cur_playlist_add(paths[0].c_str(), nullptr, nullptr);
    list_cur_playlist_add(paths[1].c_str(), nullptr, nullptr);
    ASSERT_EQ(play_begin(paths[0].c_str()), 0);
    srand(1);
    for (int i = 0; i < 20; i++) {
        std::string before = play_fpath;
        ASSERT_EQ(list_cur_playlist_go(+1), 0);
        EXPECT_NE(std::string(play_fpath), before);
    }
    /* One entry: it plays again. */
    list_cur_playlist_remove(1);
    ASSERT_EQ(play_begin(paths[0].c_str()), 0);
    EXPECT_EQ(list_cur_playlist_go(+1), 0);
    EXPECT_EQ(std::string(play_fpath), paths[0]);
}

TEST_F(Order, TrackNotQueuedGoesNowhere)
{
    list_cur_playlist_add(paths[0].c_str(), nullptr, nullptr);
    ASSERT_EQ(play_begin(paths[1].c_str()), 0);
    EXPECT_EQ(list_cur_playlist_go(+1), -1);
    EXPECT_EQ(std::string(play_fpath), paths[1]);
}

TEST_F(Playlist, CurrentFileHoldsExactlyThePathsAfterEveryChange)
{
    const std::string m3u = dir / "current.m3u";
    list_cur_playlist_add("/a b.mp3", nullptr, nullptr);
    list_cur_playlist_add("/c.ogg", nullptr, nullptr);
    list_cur_playlist_changed();
    EXPECT_EQ(read_file(m3u), "/a b.mp3\r\n/c.ogg\r\n");
    list_cur_playlist_add("/d.flac", nullptr, nullptr);
    list_cur_playlist_changed();
    EXPECT_EQ(read_file(m3u), "/a b.mp3\r\n/c.ogg\r\n/d.flac\r\n");
    list_cur_playlist_remove(0);
    EXPECT_EQ(read_file(m3u), "/c.ogg\r\n/d.flac\r\n");
    write_file(dir / "p.m3u", "/x.mp3\n");
    list_cur_playlist_load((dir / "p.m3u").c_str(), 1, nullptr, 0);
    EXPECT_EQ(read_file(m3u), "/c.ogg\r\n/d.flac\r\n/x.mp3\r\n");
    list_cur_playlist_clear();
    EXPECT_TRUE(shell_test::file_exists(m3u));
    EXPECT_EQ(read_file(m3u), "");
    EXPECT_FALSE(shell_test::file_exists(dir / "current.m3u.tmp"));

    /* The saved queue comes back at start. */
    list_cur_playlist_add("/back.mp3", nullptr, nullptr);
    list_cur_playlist_changed();
    list_cur_playlist->exit();
    list_cur_playlist->init();
    EXPECT_EQ(queued(), "/back.mp3\n");
}

/* Start-up reads "current.m3u" and leaves it as it is, whatever its form:
 * only a change of the queue writes it, as the paths with CR LF. */
TEST_F(Playlist, StartUpLeavesCurrentFileAsItIs)
{
    const std::string m3u = dir / "current.m3u";
    struct Case {
        const char *what;
        std::string text;
        const char *queued;
    };
    const Case cases[] = {
        {"line feeds", "/m/a.mp3\n/m/b.mp3\n", "/m/a.mp3\n/m/b.mp3\n"},
        {"extended M3U", "#EXTM3U\r\n#EXTINF:1,A\r\n/m/a.mp3\r\n", "/m/a.mp3\n"},
        {"a duplicate and no last line end", "/m/a.mp3\r\n/m/a.mp3\r\n/m/b.mp3", "/m/a.mp3\n/m/b.mp3\n"},
        {"empty", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        list_cur_playlist->exit();
        write_file(m3u, c.text);
        list_cur_playlist->init();
        EXPECT_EQ(queued(), c.queued);
        EXPECT_EQ(read_file(m3u), c.text);
        /* Exit keeps it too. */
        list_cur_playlist->exit();
        EXPECT_EQ(read_file(m3u), c.text);
        list_cur_playlist->init();
        list_cur_playlist_add("/m/new.mp3", nullptr, nullptr);
        list_cur_playlist_changed();
        std::string written;
        for (size_t at = 0, end; (end = std::string(c.queued).find('\n', at)) != std::string::npos; at = end + 1)
            written += std::string(c.queued).substr(at, end - at) + "\r\n";
        EXPECT_EQ(read_file(m3u), written + "/m/new.mp3\r\n");
    }
    /* No file at start: none is made until the queue changes. */
    list_cur_playlist->exit();
    std::filesystem::remove(m3u);
    list_cur_playlist->init();
    EXPECT_FALSE(shell_test::file_exists(m3u));
    list_cur_playlist_add("/m/a.mp3", nullptr, nullptr);
    list_cur_playlist_changed();
    EXPECT_EQ(read_file(m3u), "/m/a.mp3\r\n");
}

TEST_F(Playlist, UnwritableCurrentFileKeepsTheOldOne)
{
    const std::string m3u = dir / "current.m3u";
    list_cur_playlist_add("/a.mp3", nullptr, nullptr);
    list_cur_playlist_changed();
    /* The temporary file cannot be made: the saved queue stays whole. */
    std::filesystem::create_directories(dir / "current.m3u.tmp/blocker");
    list_cur_playlist_add("/b.mp3", nullptr, nullptr);
    list_cur_playlist_changed();
    EXPECT_EQ(read_file(m3u), "/a.mp3\r\n");
    EXPECT_EQ(list_cur_playlist_cur->count, 2u);
}

TEST_F(Playlist, SavedPlaylistsByFileName)
{
    const std::string p = dir / "saved.m3u";
    write_file(p, playback_fixture("first.mp3") + "\n" + playback_fixture("second.mp3") + "\n");
    sqlite3 *db = saved_playlists({p});
    ASSERT_EQ(list_playlists->count, 1u);
    EXPECT_STREQ(list_playlists->items[0], "saved.m3u");
    EXPECT_STREQ(list_playlists->title, "播放列表");
    view v = {};
    EXPECT_EQ(list_playlists->action(&v, list_playlists, 0, 2), 0);
    EXPECT_EQ(queued(), playback_fixture("first.mp3") + "\n" + playback_fixture("second.mp3") + "\n");
    EXPECT_EQ(std::string(play_fpath), playback_fixture("first.mp3"));
    /* Without the table the list is empty. */
    library_db = nullptr;
    list_playlists->refresh();
    EXPECT_EQ(list_playlists->count, 0u);
    view_list_free(list_playlists);
    list_playlists->exit();
    db_close(db);
}


/* Texts of the overlay messages, oldest first. */
std::vector<std::string> messages()
{
    std::vector<std::string> texts;
    for (linked_node *n = overlay_msg_queue.first; n != nullptr; n = n->next)
        texts.push_back(((const overlay_message *)n->item)->text);
    return texts;
}

/* Playlist files from anywhere, set up in the test's folder. */
class Hostile : public Playlist {
protected:
    void SetUp() override
    {
        Playlist::SetUp();
        velk_test_fault_reset();
        overlay_msg->exit();
    }
    void TearDown() override
    {
        velk_test_fault_reset();
        overlay_msg->exit();
        Playlist::TearDown();
    }
    /* A file of size bytes that takes no room on the disk. */
    void make_sparse(const std::string &path, long size)
    {
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(ftruncate(fileno(f), size), 0);
        fclose(f);
    }
    /* "/m/0.mp3" ... for count entries. */
    static std::string numbered(unsigned int count)
    {
        std::string s;
        for (unsigned int i = 0; i < count; i++)
            s += "/m/" + std::to_string(i) + ".mp3\r\n";
        return s;
    }
};

/* Above the size bound, not a regular file, or a device behind a link: the
 * file is not read (a FIFO does not block), the queue stays, a message
 * says why. */
TEST_F(Hostile, PlaylistsThatAreNotReadAtAll)
{
    const std::string big = dir / "big.m3u";
    make_sparse(big, M3U_MAX_BYTES + 1);
    ASSERT_EQ(symlink(big.c_str(), (dir / "link-big.m3u").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir / "zero.m3u").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo.m3u").c_str(), 0600), 0);
    std::filesystem::create_directories(dir / "folder.m3u");
    const std::pair<std::string, const char *> cases[] = {
        {big, "The playlist is too large."},
        {dir / "link-big.m3u", "The playlist is too large."},
        {dir / "zero.m3u", "The playlist could not be read."},
        {dir / "fifo.m3u", "The playlist could not be read."},
        {dir / "folder.m3u", "The playlist could not be read."},
    };
    list_cur_playlist_add("/kept.mp3", nullptr, nullptr);
    list_cur_playlist_changed();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        overlay_msg->exit();
        char first[512] = "";
        EXPECT_EQ(list_cur_playlist_load(c.first.c_str(), 1, first, sizeof first), -1);
        EXPECT_EQ(queued(), "/kept.mp3\n");
        EXPECT_STREQ(first, "");
        EXPECT_EQ(messages(), std::vector<std::string>{c.second});
    }
    /* The largest file read is the bound itself. */
    make_sparse(big, M3U_MAX_BYTES);
    EXPECT_EQ(list_cur_playlist_load(big.c_str(), 1, nullptr, 0), 0);
    EXPECT_EQ(read_file(dir / "current.m3u"), "/kept.mp3\r\n");
}

/* The queue holds at most LIST_CUR_PLAYLIST_MAX entries and M3U_MAX_BYTES
 * of paths: a longer playlist fills it, says so once, and stops there. */
TEST_F(Hostile, QueueIsBoundedInEntriesAndBytes)
{
    const std::string long_name(996, 'n');
    struct Case {
        const char *name;
        std::string bytes;
        unsigned int expected;
        std::string first;
        std::string more;   /* an entry that no longer fits */
    };
    std::string long_paths;
    for (unsigned int i = 0; i < 2092; i++)   /* 1002 bytes a line: within M3U_MAX_BYTES */
        long_paths += "/" + std::to_string(1000 + i) + long_name + "\n";
    const Case cases[] = {
        {"entries", numbered(LIST_CUR_PLAYLIST_MAX + 10), LIST_CUR_PLAYLIST_MAX, "/m/0.mp3", "/one/more.mp3"},
        /* Paths of 1001 bytes take 1003 with CR LF in "current.m3u". */
        {"bytes", long_paths, M3U_MAX_BYTES / 1003, "/1000" + long_name, "/9999" + long_name},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        list_cur_playlist_clear();
        overlay_msg->exit();
        write_file(dir / "long.m3u", c.bytes);
        char first[1024] = "";
        EXPECT_EQ(list_cur_playlist_load((dir / "long.m3u").c_str(), 1, first, sizeof first), 0);
        EXPECT_EQ(list_cur_playlist_cur->count, c.expected);
        EXPECT_EQ(std::string(first), c.first);
        EXPECT_EQ(messages(), std::vector<std::string>{"The current playlist is full."});
        EXPECT_EQ(list_cur_playlist_add(c.more.c_str(), nullptr, nullptr), -1);
        EXPECT_EQ(messages().size(), 1u);
        EXPECT_LE(read_file(dir / "current.m3u").size(), (size_t)M3U_MAX_BYTES);
        /* Room again after a removal. */
        EXPECT_EQ(list_cur_playlist_remove(0), 0);
        EXPECT_EQ(list_cur_playlist_add(c.more.c_str(), nullptr, nullptr), 0);
    }
    /* A path too long to be read back from "current.m3u" is not queued. */
    list_cur_playlist_clear();
    EXPECT_EQ(list_cur_playlist_add(("/" + std::string(M3U_MAX_LINE, 'x')).c_str(), nullptr, nullptr), -1);
    EXPECT_EQ(list_cur_playlist_add(("/" + std::string(M3U_MAX_LINE - 1, 'x')).c_str(), nullptr, nullptr), 0);
}

/* The file is read in pieces: lines, and a CR LF, split between pieces,
 * and lines longer than M3U_MAX_LINE come out as the bytes reader gives
 * them. */
TEST_F(Hostile, PiecesReadLikeTheWholeFile)
{
    std::string bytes = "#EXTM3U\r\n";
    unsigned int n = 0;
    while (bytes.size() < 3072)
        bytes += "/s/" + std::to_string(n++) + ".mp3\r\n";
    /* CR is the last byte of the first piece, LF the first of the next. */
    bytes += "/" + std::string(4095 - bytes.size() - 1, 'p') + "\r\n";
    EXPECT_EQ(bytes[4095], '\r');
    uint32_t seed = 1;
    for (unsigned int len = 1; bytes.size() < 20000; len = (len * 37 + 11) % 1500) {
        std::string line = "/l/" + std::to_string(n++) + "-";
        for (unsigned int i = 0; i < len; i++) {
            seed = seed * 1103515245u + 12345u;
            line += (char)('a' + (seed >> 16) % 26);
        }
        bytes += line + (n % 2 ? "\n" : "\r\n");
    }
    bytes += "last.ogg";
    write_file(dir / "pieces.m3u", bytes);
    std::vector<std::string> parsed;
    m3u_parse(bytes.data(), (unsigned int)bytes.size(), dir.path().c_str(), collect_into, &parsed);
    std::string want;
    std::set<std::string> seen;
    for (const std::string &p : parsed)
        if (seen.insert(p).second)
            want += p + "\n";
    ASSERT_EQ(list_cur_playlist_load((dir / "pieces.m3u").c_str(), 0, nullptr, 0), 0);
    EXPECT_TRUE(queued() == want) << "the file read in pieces differs from its bytes parsed whole";
    EXPECT_GT(parsed.size(), 60u);
    EXPECT_EQ(parsed.back(), dir / "last.ogg");
}

/* A read error part of the way through a saved playlist keeps the entries
 * read before it, with a message. */
TEST_F(Hostile, ReadErrorPartOfTheWay)
{
    write_file(dir / "saved.m3u", numbered(3000));
    velk_test_fault("list_cur_playlist_read", 2, 1);
    char first[512] = "";
    EXPECT_EQ(list_cur_playlist_load((dir / "saved.m3u").c_str(), 1, first, sizeof first), 0);
    EXPECT_GT(list_cur_playlist_cur->count, 0u);
    EXPECT_LT(list_cur_playlist_cur->count, 3000u);
    EXPECT_STREQ(first, "/m/0.mp3");
    EXPECT_EQ(messages(), std::vector<std::string>{"The playlist could not be read."});
}

/* "current.m3u" that is there but could not be read whole at start is
 * never replaced in that run: not by the empty queue, not by the part that
 * was read, not after a change. A missing one is written as usual. */
TEST_F(Hostile, CurrentFileNotReadWholeIsKept)
{
    const std::string m3u = dir / "current.m3u";
    struct Case {
        const char *name;
        const char *fault;   /* operation that fails, and its call */
        int nth;
        unsigned int entries;   /* in the file; 0: a sparse file above the bound */
        bool part;           /* some entries were read */
    };
    const Case cases[] = {
        {"read error part of the way", "list_cur_playlist_read", 2, 3000, true},
        {"not openable", "file_open_regular", 1, 3, false},
        {"above the size bound", nullptr, 0, 0, false},
        {"more entries than the queue holds", nullptr, 0, LIST_CUR_PLAYLIST_MAX + 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        list_cur_playlist->exit();
        if (c.entries == 0)
            make_sparse(m3u, M3U_MAX_BYTES + 1);
        else
            write_file(m3u, numbered(c.entries));
        const std::string before = read_file(m3u);
        if (c.fault != nullptr)
            velk_test_fault(c.fault, c.nth, 1);
        list_cur_playlist->init();
        velk_test_fault_reset();
        EXPECT_EQ(list_cur_playlist_cur->count > 0, c.part);
        EXPECT_EQ(read_file(m3u), before);
        overlay_msg->exit();
        list_cur_playlist_add("/new.mp3", nullptr, nullptr);
        list_cur_playlist_changed();
        list_cur_playlist_remove(0);
        EXPECT_EQ(read_file(m3u), before);
        const std::vector<std::string> shown = messages();
        EXPECT_EQ(std::count(shown.begin(), shown.end(), "current.m3u was not read; the playlist is not saved."), 1);
        EXPECT_FALSE(shell_test::file_exists(dir / "current.m3u.tmp"));
    }
    /* A FIFO is not waited for, and stays. */
    list_cur_playlist->exit();
    std::filesystem::remove(m3u);
    ASSERT_EQ(mkfifo(m3u.c_str(), 0600), 0);
    list_cur_playlist->init();
    list_cur_playlist_add("/new.mp3", nullptr, nullptr);
    list_cur_playlist_changed();
    struct stat st;
    ASSERT_EQ(stat(m3u.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    /* Missing: the queue starts empty and is saved. */
    list_cur_playlist->exit();
    std::filesystem::remove(m3u);
    list_cur_playlist->init();
    EXPECT_EQ(read_file(m3u), "");
    list_cur_playlist_add("/new.mp3", nullptr, nullptr);
    list_cur_playlist_changed();
    EXPECT_EQ(read_file(m3u), "/new.mp3\r\n");
}

TEST(PlaylistParse, LinesCommentsAndLongEntries)
{
    struct Case {
        std::string bytes;
        std::vector<std::string> paths;
    };
    const std::string long_line(1500, 'a');
    const Case cases[] = {
        {"", {}},
        {"#only a comment", {}},
        {"\r\n\n\r", {}},
        {"x.mp3", {"/f/x.mp3"}},
        {"./x.mp3\r\n../y.mp3\r\n/abs/z.mp3", {"/f/x.mp3", "/y.mp3", "/abs/z.mp3"}},
        {"  #not a comment", {"/f/  #not a comment"}},
        /* A line is read up to 1023 bytes; the rest is an entry of its own. */
        {"/" + long_line, {"/" + std::string(1022, 'a'), "/f/" + std::string(478, 'a')}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> got;
        m3u_parse(c.bytes.data(), (unsigned int)c.bytes.size(), "/f", collect_into, &got);
        EXPECT_EQ(got, c.paths) << c.bytes.substr(0, 40);
    }
}

/* A UTF-8 byte-order mark (EF BB BF) that begins the file is no part of the
 * first line; anywhere else its bytes are kept as they are. */
TEST(PlaylistParse, ByteOrderMarkAtTheStartIsSkipped)
{
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"mark and a relative path", bom + "x.mp3\r\n", {"/f/x.mp3"}},
        {"mark and an absolute path", bom + "/abs/x.mp3", {"/abs/x.mp3"}},
        {"mark and a header", bom + "#EXTM3U\r\n#EXTINF:1,x\r\nx.mp3", {"/f/x.mp3"}},
        {"mark only", bom, {}},
        {"mark and an empty line", bom + "\r\n", {}},
        {"no mark", "x.mp3\n/abs/y.mp3", {"/f/x.mp3", "/abs/y.mp3"}},
        {"mark in the middle", "a.mp3\n" + bom + "b.mp3", {"/f/a.mp3", "/f/" + bom + "b.mp3"}},
        {"mark at the end", "a.mp3\n" + bom, {"/f/a.mp3", "/f/" + bom}},
        {"second mark", bom + bom + "x.mp3", {"/f/" + bom + "x.mp3"}},
        {"first two bytes of a mark", "\xEF\xBBx.mp3", {"/f/\xEF\xBBx.mp3"}},
        {"first two bytes only", "\xEF\xBB", {"/f/\xEF\xBB"}},
        {"first byte and a line end", "\xEF\nx.mp3", {"/f/\xEF", "/f/x.mp3"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> got;
        m3u_parse(c.bytes.data(), (unsigned int)c.bytes.size(), "/f", collect_into, &got);
        EXPECT_EQ(got, c.paths) << c.name;
    }
}

/* The listener's next and previous over entries that do not open. */
class StepOver : public Hostile {
protected:
    /* Queues names, each a copy of a fixture in the test's folder or, for
     * names beginning with "gone", a file that is not there, or with "bad",
     * one that no decoder opens. */
    void queue(const std::vector<std::string> &names)
    {
        for (const std::string &name : names) {
            if (name.compare(0, 3, "bad") == 0)
                write_file(dir / name, "no audio in here");
            else if (name.compare(0, 4, "gone") != 0)
                std::filesystem::copy_file(playback_fixture("low.mp3"), dir / name,
                                           std::filesystem::copy_options::overwrite_existing);
            ASSERT_EQ(list_cur_playlist_add((dir / name).c_str(), nullptr, nullptr), 0);
        }
        list_cur_playlist_changed();
    }
    std::string playing() const
    {
        Lock guard(&play_lock);
        return play_handle != nullptr ? std::filesystem::path(play_fpath).filename().string() : "";
    }
};

/* One entry that does not open no longer traps next and previous: they step
 * over it in their direction, a message names it (and counts the others
 * stepped over with it), and the track end's own rule is unchanged. */
TEST_F(StepOver, NextAndPreviousStepOverEntriesThatFail)
{
    queue({"a.mp3", "gone1.mp3", "bad2.mp3", "b.mp3"});
    ASSERT_EQ(play_begin((dir / "a.mp3").c_str()), 0);
    struct Case {
        int order, step;
        const char *before, *after, *message;
    };
    const Case cases[] = {
        {0, +1, "a.mp3", "b.mp3", "gone1.mp3 and 1 more could not be played."},
        {0, -1, "b.mp3", "a.mp3", "bad2.mp3 and 1 more could not be played."},
        {0, -1, "a.mp3", "b.mp3", nullptr},
        {0, +1, "b.mp3", "a.mp3", nullptr},
        /* Repeat: the playing entry again, or, when it fails, the one
         * beside it. */
        {1, +1, "a.mp3", "a.mp3", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.before) + " " + std::to_string(c.step));
        cfg_playback_order = c.order;
        ASSERT_EQ(playing(), c.before);
        overlay_msg->exit();
        EXPECT_EQ(list_cur_playlist_go(c.step), 0);
        EXPECT_EQ(playing(), c.after);
        EXPECT_EQ(messages(), c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    }
    std::filesystem::remove(dir / "a.mp3");
    overlay_msg->exit();
    EXPECT_EQ(list_cur_playlist_go(+1), 0);
    EXPECT_EQ(playing(), "b.mp3");
    EXPECT_EQ(messages(), std::vector<std::string>{"a.mp3 and 2 more could not be played."});

    /* Shuffle: whatever the draw, the one other entry that opens. */
    cfg_playback_order = 2;
    queue({"c.mp3"});
    srand(7);
    for (int i = 0; i < 10; i++) {
        std::string before = playing();
        EXPECT_EQ(list_cur_playlist_go(+1), 0);
        EXPECT_EQ(playing(), before == "b.mp3" ? "c.mp3" : "b.mp3") << i;
    }
}

/* A queue in which nothing opens: a press tries each entry once, at most
 * LIST_CUR_PLAYLIST_SKIP_MAX of them, stops, and the next press carries on
 * from the last one tried. */
TEST_F(StepOver, QueueOfFailingEntriesIsBounded)
{
    for (int order : {0, 1, 2}) {
        SCOPED_TRACE(order);
        cfg_playback_order = order;
        list_cur_playlist_clear();
        std::vector<std::string> names = {"a.mp3"};
        for (int i = 0; i < 3; i++)
            names.push_back("gone" + std::to_string(i) + ".mp3");
        queue(names);
        ASSERT_EQ(play_begin((dir / "a.mp3").c_str()), 0);
        std::filesystem::remove(dir / "a.mp3");
        overlay_msg->exit();
        EXPECT_EQ(list_cur_playlist_go(+1), 0);
        EXPECT_EQ(playing(), "");
        ASSERT_EQ(messages().size(), 1u);
        EXPECT_NE(messages()[0].find(" and 3 more could not be played."), std::string::npos) << messages()[0];
        EXPECT_EQ(list_cur_playlist_go(-1), 0);
        EXPECT_EQ(playing(), "");
    }

    cfg_playback_order = 0;
    list_cur_playlist_clear();
    std::vector<std::string> names = {"a.mp3"};
    for (int i = 0; i < 2 * LIST_CUR_PLAYLIST_SKIP_MAX + 10; i++)
        names.push_back("gone" + std::to_string(i) + ".mp3");
    queue(names);
    ASSERT_EQ(play_begin((dir / "a.mp3").c_str()), 0);
    const std::string more = " and " + std::to_string(LIST_CUR_PLAYLIST_SKIP_MAX - 1) + " more could not be played.";
    for (int press = 0; press < 2; press++) {
        overlay_msg->exit();
        EXPECT_EQ(list_cur_playlist_go(+1), 0);
        EXPECT_EQ(playing(), "");
        EXPECT_EQ(messages(), std::vector<std::string>{
                                  "gone" + std::to_string(press * LIST_CUR_PLAYLIST_SKIP_MAX) + ".mp3" + more});
    }
    /* Backwards from the last one tried. */
    overlay_msg->exit();
    EXPECT_EQ(list_cur_playlist_go(-1), 0);
    EXPECT_EQ(messages(), std::vector<std::string>{
                              "gone" + std::to_string(2 * LIST_CUR_PLAYLIST_SKIP_MAX - 2) + ".mp3" + more});
}

/* A line break in a path would end its line in "current.m3u", which would
 * give back two entries and lose the track: such a path is not queued, one
 * message for the adds between two refreshes, and "current.m3u" holds
 * only whole entries. */
TEST_F(Hostile, PathsWithALineBreakAreNotQueued)
{
    const std::string breaks = "A path with a line break cannot be queued.";
    const char *const cases[] = {"/m/a\nb.mp3", "/m/a\rb.mp3", "/m/a\r\nb.mp3", "/m/folder\n/c.ogg",
                                 "\n"};
    list_cur_playlist_add("/m/kept.mp3", nullptr, nullptr);
    for (const char *path : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(list_cur_playlist_add(path, nullptr, nullptr), -1);
    }
    EXPECT_EQ(messages(), std::vector<std::string>{breaks});
    list_cur_playlist_changed();
    EXPECT_EQ(queued(), "/m/kept.mp3\n");
    EXPECT_EQ(read_file(dir / "current.m3u"), "/m/kept.mp3\r\n");

    /* After a refresh the next refusal is told again. */
    overlay_msg->exit();
    EXPECT_EQ(list_cur_playlist_add(cases[0], nullptr, nullptr), -1);
    EXPECT_EQ(messages(), std::vector<std::string>{breaks});

    /* A playlist file in a folder whose name holds one: its relative entries
     * would hold it too and are skipped, the absolute ones are queued. */
    list_cur_playlist_changed();
    overlay_msg->exit();
    const std::string folder = dir / "lists\nold";
    std::filesystem::create_directories(folder);
    write_file(folder + "/p.m3u", "a.mp3\r\n/m/abs.mp3\r\nb.mp3\r\n");
    char first[512] = "";
    ASSERT_EQ(list_cur_playlist_load((folder + "/p.m3u").c_str(), 1, first, sizeof first), 0);
    EXPECT_EQ(queued(), "/m/kept.mp3\n/m/abs.mp3\n");
    EXPECT_STREQ(first, "/m/abs.mp3");
    EXPECT_EQ(messages(), std::vector<std::string>{breaks});
    EXPECT_EQ(read_file(dir / "current.m3u"), "/m/kept.mp3\r\n/m/abs.mp3\r\n");
}

/* A library of an older scan may hold a playlist whose path has a line
 * break: it is not listed, and the entries after it still load their own
 * playlists. */
TEST_F(Playlist, SavedPlaylistWithALineBreakIsNotListed)
{
    write_file(dir / "one.m3u", playback_fixture("first.mp3") + "\n");
    write_file(dir / "two.m3u", playback_fixture("second.mp3") + "\n");
    sqlite3 *db = saved_playlists({dir / "one.m3u", dir / "bad\nname.m3u", dir / "two.m3u"});
    ASSERT_EQ(list_playlists->count, 2u);
    EXPECT_STREQ(list_playlists->items[0], "one.m3u");
    EXPECT_STREQ(list_playlists->items[1], "two.m3u");
    view v = {};
    EXPECT_EQ(list_playlists->action(&v, list_playlists, 1, 2), 0);
    EXPECT_EQ(queued(), playback_fixture("second.mp3") + "\n");
    EXPECT_EQ(list_playlists->action(&v, list_playlists, 2, 2), 0);   /* past the list */
    EXPECT_EQ(queued(), playback_fixture("second.mp3") + "\n");
    library_db = nullptr;
    view_list_free(list_playlists);
    list_playlists->exit();
    db_close(db);
}

/* Both kinds of playlist file go through the reader: "current.m3u" at start
 * and a saved playlist. */
TEST_F(Playlist, ByteOrderMarkOfAPlaylistFileIsSkipped)
{
    const std::string bom = "\xEF\xBB\xBF";
    list_cur_playlist->exit();
    write_file(dir / "current.m3u", bom + "/music/a.mp3\r\n/music/b.mp3\r\n");
    list_cur_playlist->init();
    EXPECT_EQ(queued(), "/music/a.mp3\n/music/b.mp3\n");
    /* Start-up only reads it; the first change writes it without the mark. */
    EXPECT_EQ(read_file(dir / "current.m3u"), bom + "/music/a.mp3\r\n/music/b.mp3\r\n");
    list_cur_playlist_changed();
    EXPECT_EQ(read_file(dir / "current.m3u"), "/music/a.mp3\r\n/music/b.mp3\r\n");

    std::filesystem::create_directories(dir / "lists");
    write_file(dir / "lists/saved.m3u8", bom + "#EXTM3U\r\nc.ogg\r\n");
    char first[512] = "";
    ASSERT_EQ(list_cur_playlist_load((dir / "lists/saved.m3u8").c_str(), 0, first, sizeof first), 0);
    EXPECT_EQ(queued(), dir / "lists/c.ogg\n");
    EXPECT_EQ(std::string(first), dir / "lists/c.ogg");
}

}  // namespace
