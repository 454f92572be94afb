/* The real orvo-player run headless from a copy of the program folder over
 * a small library: "更新媒体库" scans it (held in the open of one file until
 * the progress message has been photographed), then Artists, an artist, an album
 * and a track, which plays; screenshots along the way. And the two ways to
 * bring the library up to date: the main menu's update, which reads only
 * files whose time or size changed, and the full rebuild at the end of the
 * settings, which reads every file. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/db/db.h"
#include "platform/image.h"
#include "tests/common/player_test.h"
#include "tests/common/screen_check.h"
#include "tests/library/library_fixture.h"

using orvo_test::file_exists;
using orvo_test::read_file;
using orvo_test::write_file;

namespace fs = std::filesystem;

namespace {

class BrowserPlayer : public orvo_test::PlayerTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(orvo_test::PlayerTest::SetUp());
        fs::create_directories(music + "/b");
        configure(orvo_test::test_config(music).set("lang", "en"));
    }

    /* Pixels of the bottom band where the first overlay message lies, in
     * the message's blue (blue channel high, red and green low). */
    int blue_in_message_band(const std::string &name)
    {
        image *img = image_read((shots + "/" + name + ".png").c_str());
        if (img == nullptr) {
            ADD_FAILURE() << "no screenshot " << name;
            return -1;
        }
        int n = 0;
        for (uint32_t y = img->height - 18; y < img->height - 6; y++)
            for (uint32_t x = 0; x < img->width; x++) {
                uint32_t p = img->pixels[y * img->width + x];
                if ((p & 0xFF) >= 0xC0 && ((p >> 8) & 0xFF) < 0x40 && ((p >> 16) & 0xFF) < 0x40)
                    n++;
            }
        image_free(img);
        return n;
    }

    /* One run of the player with the script; screenshots go to shots. */
    int run(const std::string &script) { return run_script({}, script, {{"VELK_SHOTS", shots}}); }

    /* Track titles with their file names in prog's library.db, by title. */
    std::vector<std::string> titles()
    {
        std::vector<std::string> out;
        struct sqlite3 *db = db_open((prog + "/library.db").c_str());
        db_res *res = nullptr;
        if (db != nullptr &&
            db_exec(db, "SELECT t.name, u.path FROM orvop_tracks t JOIN orvop_urls u "
                        "ON t.url = u.id ORDER BY t.name;", &res) == 0)
            for (uint32_t r = 0; r < res->row_count; r++)
                out.push_back(std::string(res->rows[r][0]) + " " +
                              fs::path(res->rows[r][1]).filename().string());
        db_free_res(res);
        if (db != nullptr)
            db_close(db);
        return out;
    }

    std::string music = dir / "music";
};

using orvo_test::script_lines;

TEST_F(BrowserPlayer, UpdateThenArtistAlbumTrackPlays)
{
    library_test::write_mp3(music + "/b/two.mp3", {"Two", "Beta", "Second", "Rock", "2001"});
    library_test::write_mp3(music + "/b/one.mp3", {"One", "Beta", "First", "Rock", "2001"});
    library_test::write_mp3(music + "/a.mp3", {"Solo", "Alpha", "Only", "Pop", "1999"});
    /* A file that is no MP3: the scan's open of it is held by a preloaded
     * shim until the progress message has been photographed. */
    std::string slow = music + "/slow.mp3";
    write_file(slow, "not audio");
    std::vector<std::string> lines = {"shot menu"};
    for (int i = 0; i < 7; i++)
        lines.push_back("press 0x10");    /* down to "更新媒体库" */
    lines.push_back("shot before");
    lines.push_back("press 0x2000");
    lines.push_back("shot updating");
    for (int i = 0; i < 5; i++)
        lines.push_back("press 0x1");     /* up to "艺术家"; the scan ends meanwhile */
    for (const char *line : {"press 0x2000", "shot artists",
                             "press 0x10", "press 0x10", "press 0x2000", "shot albums",   /* Beta */
                             "press 0x10", "press 0x2000", "shot tracks",                 /* First */
                             "press 0x10", "press 0x2000", "shot playing",                /* One */
                             "press 0x100"})
        lines.push_back(line);
    std::string script = script_lines(400, lines);
    std::string preload = ORVO_TEST_HOLD_OPEN_LIB;
    if (const char *old = getenv("LD_PRELOAD"))
        preload += std::string(":") + old;
    int status = run_script({}, script,
                            {{"VELK_SHOTS", shots}, {"LD_PRELOAD", preload}, {"ORVO_TEST_HOLD_OPEN", slow},
                             {"ORVO_TEST_HOLD_RELEASE", shots + "/updating.png"},
                             {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
    ASSERT_EQ(status, 0) << err;
    /* The held file is the one that cannot be read as audio. */
    EXPECT_EQ(err, "error scanning file: " + slow + "\n");
    /* "更新媒体库中   " in blue at the bottom while the scan runs. */
    EXPECT_EQ(blue_in_message_band("before"), 0);
    EXPECT_GT(blue_in_message_band("updating"), 20);

    /* Each screen shows its own list with the cursor in the middle slot:
     * the main menu, the artists, the albums of "Beta", the tracks of
     * "First", then the now-playing page of "One". */
    using orvo_test::expect_list;
    using orvo_test::expect_text;
    using orvo_test::read_shot;
    ASSERT_TRUE(orvo_test::reference_font_ready(orvo_test::dist_dir()));
    const std::vector<std::string> main_menu = {"当前播放列表", "打开", "艺术家", "专辑", "流派",
                                                "曲目", "播放列表", "更新媒体库", "设置"};
    expect_list(read_shot(shots + "/menu.png"), "主菜单", main_menu, 0);
    expect_list(read_shot(shots + "/before.png"), "主菜单", main_menu, 7);
    orvo_test::Shot artists = read_shot(shots + "/artists.png");
    expect_list(artists, "Artists", {"All Artists (2 曲目)", "Alpha", "Beta"}, 0);
    orvo_test::expect_no_ink(artists, orvo_test::kListPath, orvo_test::kListPathText, "a path on the top level");
    orvo_test::Shot albums = read_shot(shots + "/albums.png");
    expect_list(albums, "Albums", {"All Albums (2 曲目)", "First", "Second"}, 0);
    expect_text(albums, orvo_test::kListPath, "Beta", 12, orvo_test::kListPathText);
    orvo_test::Shot tracks = read_shot(shots + "/tracks.png");
    expect_list(tracks, "Tracks", {"All Tracks (1 曲目)", "One"}, 0);
    expect_text(tracks, orvo_test::kListPath, "Beta > First", 12, orvo_test::kListPathText);
    /* The now-playing page of a track without cover or lyrics: its
     * heading, then title, artist and album of the track, centred on the
     * panel. */
    orvo_test::Shot playing = read_shot(shots + "/playing.png");
    expect_text(playing, {80, 6, 158, 18}, "正在播放", 14, orvo_test::kWhite, TEXT_ALIGN_CENTER,
                orvo_test::rgb565(0x0B3566));
    orvo_test::expect_play_tags(playing, "One", "Beta", "First");
    /* Only the chosen track was queued, and it is the one playing. */
    EXPECT_EQ(read_file(prog + "/current.m3u"), music + "/b/one.mp3\r\n");
    EXPECT_TRUE(file_exists(prog + "/library.db"));
}

/* A file retagged by a tagger that keeps the file's time, at the same
 * size: the update does not see it (it reads only new files and files
 * whose time or size changed); the full rebuild at the end of the settings
 * does. Each run quits once the update or rebuild has finished. */
TEST_F(BrowserPlayer, MenuUpdateReadsWhatChangedAndTheSettingsRebuildReadsAll)
{
    library_test::write_mp3(music + "/a.mp3", {"Song", "Alpha", "Only", "Pop", "1999"});
    library_test::write_mp3(music + "/b/one.mp3", {"One", "Beta", "First", "Rock", "2001"});
    const std::string update = "1000 press 0x1\n1300 press 0x1\n1600 press 0x2000\n"
                               "1600 wait scanned 60000\n1900 press 0x100\n";
    /* Up from the first entry wraps to "设置", up again to "更新媒体库". */
    ASSERT_EQ(run(update), 0) << err;
    EXPECT_EQ(err, "");
    ASSERT_EQ(titles(), (std::vector<std::string>{"One one.mp3", "Song a.mp3"}));

    struct stat st = {};
    ASSERT_EQ(stat((music + "/a.mp3").c_str(), &st), 0);
    library_test::write_mp3(music + "/a.mp3", {"Tune", "Alpha", "Only", "Pop", "1999"});
    struct timespec kept[2] = {st.st_mtim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, (music + "/a.mp3").c_str(), kept, 0), 0);
    library_test::write_mp3(music + "/b/three.mp3", {"Three", "Beta", "First", "Rock", "2001"});
    ASSERT_EQ(run(update), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(titles(), (std::vector<std::string>{"One one.mp3", "Song a.mp3", "Three three.mp3"}));

    /* "设置", then up from its first entry to its last: "重建媒体库". */
    ASSERT_EQ(run("1000 press 0x1\n1300 press 0x2000\n1600 press 0x1\n1900 shot rebuild\n"
                  "2200 press 0x2000\n2200 wait scanned 60000\n2500 shot rebuilt\n"
                  "2800 press 0x100\n"),
              0)
        << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(titles(), (std::vector<std::string>{"One one.mp3", "Three three.mp3", "Tune a.mp3"}));
    ASSERT_TRUE(orvo_test::reference_font_ready(orvo_test::dist_dir()));
    const std::vector<std::string> settings = {"播放模式", "自动关屏", "播放皮肤", "菜单皮肤",
                                               "语言",     "自动关机", "重建媒体库"};
    orvo_test::expect_list(orvo_test::read_shot(shots + "/rebuild.png"), "设置", settings, 6);
    /* The screen stays on the entry through the rebuild. */
    orvo_test::expect_list(orvo_test::read_shot(shots + "/rebuilt.png"), "设置", settings, 6);
}

}  // namespace
