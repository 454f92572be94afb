/* The real orvo-player, started headless from a copy of the program folder
 * with a scripted key sequence: what it writes as configuration, where, and
 * its exit status. */
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/image.h"
#include "tests/common/fixtures.h"
#include "tests/common/player_test.h"
#include "tests/common/screen_check.h"
#include "tests/shell/test_util.h"

using shell_test::file_exists;
using shell_test::read_file;
using shell_test::write_file;

namespace fs = std::filesystem;

namespace {

using Player = orvo_test::PlayerTest;

TEST_F(Player, FirstRunWritesTheDefaultConfiguration)
{
    ASSERT_FALSE(file_exists(prog + "/config.txt"));
    EXPECT_EQ(run_script({}, "300 press 0x100\n"), 0) << err;
    EXPECT_EQ(read_file(prog + "/config.txt"), orvo_test::default_config().text());
    EXPECT_FALSE(file_exists(prog + "/config.txt.tmp"));
}

TEST_F(Player, PowerOffCombinationEndsInOrder)
{
    EXPECT_EQ(run_script({}, "300 down 0x200\n400 press 0x4\n"), 0) << err;
    EXPECT_EQ(read_file(prog + "/config.txt"), orvo_test::default_config().text());
}

/* -c and --config name a file in another folder: it is read (its volume is
 * the base of the volume key) and written back there, and the program
 * folder gets no config.txt. */
TEST_F(Player, ConfigurationFileInAnotherFolder)
{
    struct Case {
        const char *option;
        bool relative;
    };
    const Case cases[] = {{"-c", false}, {"--config", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        fs::create_directories(dir / "elsewhere");
        std::string cfg = dir / "elsewhere/my config.txt";
        orvo_test::ConfigText config = orvo_test::default_config()
                                           .set("vol", "55")
                                           .set("lang", "en")
                                           .set("display_off_timeout", "0")
                                           .set("playback_order", "repeat");
        write_file(cfg, config.text());

        std::string arg = c.relative ? "../elsewhere/my config.txt" : cfg;
        /* Far apart: keys that arrive in one poll merge, and quit wins. */
        EXPECT_EQ(run_script({c.option, arg}, "1200 press 0x10000\n3000 press 0x100\n"), 0) << err;
        EXPECT_EQ(read_file(cfg), config.set("vol", "60").text());
        EXPECT_FALSE(file_exists(prog + "/config.txt"));
    }
}

TEST_F(Player, UnknownOptionEndsWith255AndWritesNothing)
{
    const std::vector<std::vector<std::string>> cases = {{"--bogus"}, {"-q"}, {"-c"}};
    for (const auto &args : cases) {
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(run_script(args, "300 press 0x100\n"), 255) << err;
        EXPECT_FALSE(file_exists(prog + "/config.txt"));
    }
}

TEST_F(Player, PresentsFrames)
{
    EXPECT_EQ(run_script({}, "400 shot first\n500 press 0x100\n", {{"VELK_SHOTS", shots}}), 0) << err;
    /* The first-run screen: the languages, the cursor on the first. */
    ASSERT_TRUE(orvo_test::reference_font_ready(shell_test::dist_dir()));
    orvo_test::Shot first = orvo_test::read_shot(shots + "/first.png");
    orvo_test::expect_list(first, "Welcome!", {"한국어", "English", "日本語"}, 0);
    orvo_test::expect_text(first, orvo_test::kListPath, "Select youb language.", 12,
                           orvo_test::kListPathText);
}

/* The SDL sound device on a machine without a sound card (as this one):
 * ALSA's library wrote eight lines of its own ("ALSA lib confmisc.c:855:
 * (parse_card) cannot find card '0'" ...) before the sound output's one
 * line, which says the same. Where a device opens the run plays; either
 * way no line of ALSA's shows. */
TEST_F(Player, TheSdlSoundDeviceLeavesNoAlsaLines)
{
    configure(orvo_test::test_config(dir.path()));
    int status = run_script({}, "500 press 0x100\n", {{"VELK_AUDIO", "sdl"}});
    EXPECT_TRUE(status == 0 || status == 255) << status << ": " << err;
    if (status == 255) {
        EXPECT_NE(err.find("sound_open"), std::string::npos) << err;
    }
    EXPECT_EQ(err.find("ALSA lib"), std::string::npos) << err;
}

/* A font setting that cannot be opened (it cannot be mended on a console
 * without a text editor) falls back to the program folder's own font with
 * a line on standard error; the setting stays as written, and a FIFO or a
 * device does not hold the start. Only when the program's font is missing
 * too does the start fail, as before. */
TEST_F(Player, AFontThatCannotBeOpenedFallsBackToTheProgramsFont)
{
    std::string fifo = dir / "font.fifo", folder = dir / "fonts";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(folder);
    std::string mp3 = orvo_test::fixture("SHELL_FIXTURES", "steps.mp3");
    ASSERT_TRUE(file_exists(mp3));
    const std::string bad[] = {dir / "gone.ttf", folder, "/dev/zero", fifo, mp3};
    ASSERT_TRUE(orvo_test::reference_font_ready(shell_test::dist_dir()));
    for (const std::string &font : bad) {
        SCOPED_TRACE(font);
        std::string config = orvo_test::default_config().set("font", font).set("display_off_timeout", "0").text();
        write_file(prog + "/config.txt", config);
        fs::remove_all(shots);
        EXPECT_EQ(run_script({}, "600 shot menu\n800 press 0x100\n", {{"VELK_SHOTS", shots}}, 20000), 0)
            << err;
        EXPECT_NE(err.find("font \"" + font + "\" cannot be opened; using KestilAquaEJ.ttf\n"),
                  std::string::npos)
            << err;
        EXPECT_EQ(read_file(prog + "/config.txt"), config);
        /* The main menu, drawn with the program's font. */
        orvo_test::expect_list(orvo_test::read_shot(shots + "/menu.png"), "主菜单",
                               {"当前播放列表", "打开", "艺术家", "专辑", "流派", "曲目", "播放列表",
                                "更新媒体库", "设置"},
                               0);
    }

    /* The program's own font gone as well: the start fails as it did. */
    ASSERT_EQ(unlink((prog + "/KestilAquaEJ.ttf").c_str()), 0);
    for (const std::string &font : {dir / "gone.ttf", std::string("KestilAquaEJ.ttf")}) {
        SCOPED_TRACE(font);
        std::string config = orvo_test::default_config().set("font", font).text();
        write_file(prog + "/config.txt", config);
        EXPECT_EQ(run_script({}, "800 press 0x100\n", {}, 20000), 255) << err;
        EXPECT_NE(err.find("font_open failed\n"), std::string::npos) << err;
        EXPECT_EQ(read_file(prog + "/config.txt"), config);
    }
}

}  // namespace
