/* The library browser over a small scanned library: the levels and their
 * entries, descending and going back to the row left, queueing and playing,
 * leaving for the main menu; and the entries that bring the library up to
 * date (main menu, first run, the settings' rebuild) with the real update
 * or rebuild, which have the saved playlists rebuilt. */
#include <string.h>
#include <time.h>

#include <functional>

#include "libs/font/font.h"
#include "platform/fb.h"
#include "platform/sys.h"
#include "platform/velk_test.h"

#include "player/lists/list_cfg.h"
#include "player/lists/list_cur_playlist.h"
#include "player/lists/list_library.h"
#include "player/lists/list_main.h"
#include "player/lists/list_playlists.h"
#include "player/playback/play.h"
#include "player/playback/view_play.h"
#include "player/shell/program.h"
#include "player/shell/view.h"
#include "tests/common/headless_screen.h"
#include "tests/library/library_fixture.h"

using namespace library_test;

namespace {

class LibraryBrowser : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        /* The views for real (headless, fake clock): choosing a track
         * selects the now-playing view, which renders at once. */
        std::filesystem::create_symlink(orvo_test::dist_dir() + "/skins", dir_ + "/skins");
        ASSERT_NO_FATAL_FAILURE(orvo_test::headless_screen_up(true));
        cfg_load_default();
        snprintf(cfg_library_path, sizeof cfg_library_path, "%s", music_.c_str());
        ASSERT_EQ(view_init(), 0);
        view_selected = view_list;
        play_end();
        play_fpath[0] = '\0';
        cfg_playback_order = 0;
        list_cur_playlist->init();
        list_cur_playlist_clear();
        /* Beta has three tracks on two albums; A1 exists under two artists. */
        write_mp3(music("beta/zulu.mp3"), {"Zulu", "Beta", "B1", "Rock", "2001"});
        write_mp3(music("beta/alpha.mp3"), {"Alpha", "Beta", "B2", "Rock", "2002"});
        write_mp3(music("beta/mike.mp3"), {"Mike", "Beta", "B1", "Rock", "2001"});
        write_mp3(music("band/song.mp3"), {"Song", "Alpha Band", "A1", "Pop", "1999"});
        write_mp3(music("cat/track.mp3"), {"Track", "Cat", "A1", "Jazz", "1980"});
        ASSERT_EQ(library_open(), 0);
    }

    void TearDown() override
    {
        list_library->exit();
        play_end();
        list_cur_playlist_clear();
        list_cur_playlist->exit();
        view_list_free(list_cur_playlist);
        list_cur_playlist->count = 0;
        list_playlists->exit();
        view_list_free(list_playlists);
        list_playlists->count = 0;
        view_exit();
        view_selected = nullptr;
        list_page_selected = nullptr;
        orvo_test::headless_screen_down(true);
        LibraryTest::TearDown();
    }

    /* The main menu's opening of a level. */
    void open(const char *key, const char *title)
    {
        list_library_reset_conds();
        ASSERT_EQ(list_library_add_cond_key(key, title), 0);
        list_library->sel = 0;
        view_list_select(list_library);
        view_selected = view_list;
    }

    int act(int index, int code) { return list_library->action(view_list, list_library, index, code); }

    static std::vector<std::string> entries()
    {
        std::vector<std::string> out;
        for (unsigned int i = 0; i < list_library->count; i++)
            out.push_back(list_library->items[i]);
        return out;
    }

    static std::vector<std::string> queued()
    {
        std::vector<std::string> out;
        const auto *e = (const list_cur_playlist_entry *)list_cur_playlist_cur->data;
        for (unsigned int i = 0; i < list_cur_playlist_cur->count; i++)
            out.push_back(e[i].label);
        return out;
    }
};

typedef std::vector<std::string> Texts;

TEST_F(LibraryBrowser, DescendsAndReturnsToTheRowLeft)
{
    ASSERT_EQ(library_scan(), 0);
    open("artist", "Artists");
    EXPECT_EQ(entries(), (Texts{"All Artists (3 曲目)", "Alpha Band", "Beta", "Cat"}));
    EXPECT_STREQ(list_library->title, "Artists");
    EXPECT_STREQ(list_library->path, "");

    /* An artist's albums, its name as the path, album names alone. */
    EXPECT_EQ(act(2, 0), 0);
    EXPECT_EQ(entries(), (Texts{"All Albums (2 曲目)", "B1", "B2"}));
    EXPECT_STREQ(list_library->title, "Albums");
    EXPECT_STREQ(list_library->path, "Beta");
    EXPECT_EQ(list_library->sel, 0);

    /* Back: the artists again, the cursor on Beta. */
    list_library->sel = 2;
    EXPECT_EQ(act(-1, 0), 0);
    EXPECT_EQ(list_library_nconds, 1u);
    EXPECT_EQ(entries()[0], "All Artists (3 曲目)");
    EXPECT_EQ(list_library->sel, 2);

    /* Down to the tracks of one album; back from there lands on the album. */
    ASSERT_EQ(act(2, 0), 0);
    ASSERT_EQ(act(1, 0), 0);
    EXPECT_EQ(entries(), (Texts{"All Tracks (2 曲目)", "Mike", "Zulu"}));
    EXPECT_STREQ(list_library->path, "Beta > B1");
    EXPECT_EQ(act(-1, 0), 0);
    EXPECT_EQ(list_library->sel, 1);
    EXPECT_STREQ(list_library->path, "Beta");

    /* The all-albums entry adds no name to the path and no restriction. */
    ASSERT_EQ(act(0, 0), 0);
    EXPECT_EQ(entries(), (Texts{"All Tracks (3 曲目)", "Alpha", "Mike", "Zulu"}));
    EXPECT_STREQ(list_library->path, "Beta");
    EXPECT_EQ(act(-1, 0), 0);
    EXPECT_EQ(list_library->sel, 0);
}

TEST_F(LibraryBrowser, AlbumsShowTheirArtistOnlyAtTheTop)
{
    ASSERT_EQ(library_scan(), 0);
    open("album", "Albums");
    EXPECT_EQ(entries(), (Texts{"All Albums (4 曲目)", "A1 (Alpha Band)", "A1 (Cat)", "B1 (Beta)", "B2 (Beta)"}));
    /* Through a genre and an artist: the names alone, both in the path. */
    open("genre", "Genres");
    EXPECT_EQ(entries(), (Texts{"All Genres (3 曲目)", "Jazz", "Pop", "Rock"}));
    ASSERT_EQ(act(3, 0), 0);
    EXPECT_EQ(entries(), (Texts{"All Artists (1 曲目)", "Beta"}));
    ASSERT_EQ(act(1, 0), 0);
    EXPECT_EQ(entries(), (Texts{"All Albums (2 曲目)", "B1", "B2"}));
    EXPECT_STREQ(list_library->path, "Rock > Beta");
    /* Four levels fill the stack. */
    ASSERT_EQ(act(2, 0), 0);
    EXPECT_EQ(list_library_nconds, 4u);
    EXPECT_EQ(entries(), (Texts{"All Tracks (1 曲目)", "Alpha"}));
    EXPECT_EQ(list_library_add_cond_key("artist", "Artists"), -1);
    EXPECT_EQ(list_library_nconds, 4u);
}

TEST_F(LibraryBrowser, QueueKeyOnAnArtistPlaysItsTracksAndStays)
{
    ASSERT_EQ(library_scan(), 0);
    open("artist", "Artists");
    EXPECT_EQ(act(2, 2), 0);
    EXPECT_EQ(queued(), (Texts{"Alpha (Beta)", "Mike (Beta)", "Zulu (Beta)"}));
    EXPECT_EQ(std::string(play_fpath), music_ + "/beta/alpha.mp3");
    EXPECT_NE(play_handle, nullptr);
    EXPECT_EQ(list_cur_playlist->count, 3u);
    /* The list stays as it was. */
    EXPECT_EQ(list_page_selected, list_library);
    EXPECT_EQ(view_selected, view_list);
    EXPECT_EQ(list_library_nconds, 1u);
    EXPECT_EQ(entries().size(), 4u);
}

TEST_F(LibraryBrowser, ChoosingATrackQueuesItAloneAndShowsNowPlaying)
{
    ASSERT_EQ(library_scan(), 0);
    open("artist", "Artists");
    ASSERT_EQ(act(2, 0), 0);   /* Beta */
    ASSERT_EQ(act(0, 0), 0);   /* all its albums */
    ASSERT_EQ(act(3, 0), 0);   /* Zulu */
    EXPECT_EQ(queued(), (Texts{"Zulu (Beta)"}));
    EXPECT_EQ(std::string(play_fpath), music_ + "/beta/zulu.mp3");
    EXPECT_EQ(view_selected, view_play);

    /* A missing file is queued all the same; the next row plays. */
    view_selected = view_list;
    std::filesystem::remove(music_ + "/beta/alpha.mp3");
    open("track", "Tracks");
    ASSERT_EQ(act(0, 1), 0);
    EXPECT_EQ(queued().size(), 5u);
    EXPECT_EQ(std::string(play_fpath), music_ + "/beta/mike.mp3");
    EXPECT_EQ(view_selected, view_play);
}

TEST_F(LibraryBrowser, LeavingForTheMainMenu)
{
    ASSERT_EQ(library_scan(), 0);
    /* The menu key keeps the levels. */
    open("artist", "Artists");
    ASSERT_EQ(act(1, 0), 0);
    memset(input_key, 0, sizeof input_key);
    input_key[0] = 0x200;
    view_list->key_checked = 1;
    EXPECT_EQ(list_library->input(view_list, list_library), -1);
    view_list->key_checked = 0;
    memset(input_key, 0, sizeof input_key);
    EXPECT_EQ(list_page_selected, list_main);
    EXPECT_EQ(list_library_nconds, 2u);

    /* Back pops level by level, then leaves from the top. */
    view_list_select(list_library);
    EXPECT_EQ(act(-1, 0), 0);
    EXPECT_EQ(list_page_selected, list_library);
    EXPECT_EQ(act(-1, 0), -1);
    EXPECT_EQ(list_page_selected, list_main);
    EXPECT_EQ(list_library_nconds, 0u);
    EXPECT_EQ(list_library->count, 0u);
}

TEST_F(LibraryBrowser, FailedQueryLeavesAnEmptyLevel)
{
    /* Before any scan the tables exist but hold nothing; without a
     * connection the query fails. Either way back still works. */
    open("artist", "Artists");
    EXPECT_EQ(entries(), (Texts{"All Artists (0 曲目)"}));
    library_close();
    open("artist", "Artists");
    EXPECT_EQ(list_library->count, 0u);
    EXPECT_EQ(act(0, 0), 0);
    EXPECT_EQ(act(-1, 0), -1);
    EXPECT_EQ(list_page_selected, list_main);
}

struct UpdateEntryCase {
    const char *name;
    std::function<void()> choose;
    bool reads_all;  /* the full rebuild, rather than only the new file */
};

/* "更新媒体库" and the first-run "Yes" run the update on its thread, which
 * reads only the file added since; "重建媒体库" at the end of the settings
 * runs the full rebuild, which reads them all. Either way the list view
 * then rebuilds the saved playlists from the new library. */
TEST_F(LibraryBrowser, UpdateEntriesReadWhatChangedAndTheRebuildReadsAll)
{
    ASSERT_EQ(library_update(), 0);
    const UpdateEntryCase cases[] = {
        {"main menu",
         [] {
             view_list_select(list_main);
             EXPECT_EQ(list_main->action(view_list, list_main, 7, 0), 0);
         },
         false},
        {"first run",
         [] {
             list_run_once_step = 1;
             view_list_select(list_run_once);
             EXPECT_EQ(list_run_once->action(view_list, list_run_once, 0, 0), 0);
             EXPECT_EQ(list_page_selected, list_main);
         },
         false},
        {"settings",
         [] {
             list_cfg_cur = nullptr;
             list_cfg->refresh();
             view_list_select(list_cfg);
             EXPECT_EQ(list_cfg->action(view_list, list_cfg, LIST_CFG_REBUILD, 0), 0);
             EXPECT_EQ(list_page_selected, list_cfg);
         },
         true},
    };
    int n = 0;
    for (const UpdateEntryCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = "new" + std::to_string(n++);
        write_mp3(music(name + ".mp3"), {name.c_str(), "Beta", "B1", "Rock", "2001"});
        write_file(music(name + ".m3u"), name + ".mp3\n");
        int tracks = count_rows("orvop_tracks") + 1;
        OpenCounter opens;
        c.choose();
        /* The menu's exit would stop the scan: wait for its end instead
         * (bounded only against a hang). */
        for (int i = 0; i < 6000 && __atomic_load_n(&list_main_updating, __ATOMIC_ACQUIRE); i++) {
            struct timespec ts = {0, 10 * 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
        ASSERT_EQ(__atomic_load_n(&list_main_updating, __ATOMIC_ACQUIRE), 0);
        list_main->exit();   /* joins the finished thread */
        EXPECT_EQ(opens.opened().size(), c.reads_all ? (size_t)tracks : 1u);
        EXPECT_EQ(count_rows("orvop_tracks"), tracks);
        EXPECT_EQ(list_main_refresh_playlists, 1);
        list_page_selected = nullptr;
        view_list->input(view_list);
        EXPECT_EQ(list_main_refresh_playlists, 0);
        ASSERT_EQ(list_playlists->count, (unsigned int)n);
        EXPECT_EQ(list_playlists->items[n - 1], name + ".m3u");
    }
}

}  // namespace
