/* The current playlist: adding and labels, the M3U reader, removal, the
 * three playback orders and "current.m3u"; the saved playlists screen. */
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <vector>

#include "libs/db/db.h"
#include "player/lists/list_playlists.h"
#include "tests/playback/playback_test_util.h"

using playback_test::fixture;
using playback_test::PlaybackTest;
using shell_test::read_file;
using shell_test::write_file;

namespace {

class Playlist : public PlaybackTest {
protected:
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
    list_cur_playlist->refresh();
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
            paths.push_back(fixture(name));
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
    list_cur_playlist->refresh();
    EXPECT_EQ(read_file(m3u), "/a b.mp3\r\n/c.ogg\r\n");
    list_cur_playlist_add("/d.flac", nullptr, nullptr);
    list_cur_playlist->refresh();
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
    list_cur_playlist->refresh();
    list_cur_playlist->exit();
    list_cur_playlist->init();
    EXPECT_EQ(queued(), "/back.mp3\n");
}

TEST_F(Playlist, UnwritableCurrentFileKeepsTheOldOne)
{
    const std::string m3u = dir / "current.m3u";
    list_cur_playlist_add("/a.mp3", nullptr, nullptr);
    list_cur_playlist->refresh();
    /* The temporary file cannot be made: the saved queue stays whole. */
    std::filesystem::create_directories(dir / "current.m3u.tmp/blocker");
    list_cur_playlist_add("/b.mp3", nullptr, nullptr);
    list_cur_playlist->refresh();
    EXPECT_EQ(read_file(m3u), "/a.mp3\r\n");
    EXPECT_EQ(list_cur_playlist_cur->count, 2u);
}

TEST_F(Playlist, SavedPlaylistsByFileName)
{
    sqlite3 *db = db_open((dir / "library.db").c_str());
    ASSERT_NE(db, nullptr);
    const std::string p = dir / "saved.m3u";
    write_file(p, fixture("first.mp3") + "\n" + fixture("second.mp3") + "\n");
    char *sql = db_mprintf("CREATE TABLE orvop_playlists(id INTEGER PRIMARY KEY, path TEXT NOT NULL);"
                           "INSERT INTO orvop_playlists(path) VALUES(%Q);",
                           p.c_str());
    ASSERT_EQ(db_exec(db, sql, nullptr), 0);
    db_free(sql);
    library_db = db;
    list_playlists->init();
    ASSERT_EQ(list_playlists->count, 1u);
    EXPECT_STREQ(list_playlists->items[0], "saved.m3u");
    EXPECT_STREQ(list_playlists->title, "播放列表");
    view v = {};
    EXPECT_EQ(list_playlists->action(&v, list_playlists, 0, 2), 0);
    EXPECT_EQ(queued(), fixture("first.mp3") + "\n" + fixture("second.mp3") + "\n");
    EXPECT_EQ(std::string(play_fpath), fixture("first.mp3"));
    /* Without the table the list is empty. */
    library_db = nullptr;
    list_playlists->refresh();
    EXPECT_EQ(list_playlists->count, 0u);
    view_list_free(list_playlists);
    list_playlists->exit();
    db_close(db);
}

void collect(const char *path, void *user)
{
    ((std::vector<std::string> *)user)->push_back(path);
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
        list_cur_playlist_parse(c.bytes.data(), (unsigned int)c.bytes.size(), "/f", collect, &got);
        EXPECT_EQ(got, c.paths) << c.bytes.substr(0, 40);
    }
}

}  // namespace
