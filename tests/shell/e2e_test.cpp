/* The real orvo-player, started headless from a copy of the program folder
 * with a scripted key sequence: what it writes as configuration, where, and
 * its exit status. */
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/image.h"
#include "tests/common/screen_check.h"
#include "tests/shell/test_util.h"

using shell_test::TempDir;
using shell_test::file_exists;
using shell_test::read_file;
using shell_test::write_file;

namespace fs = std::filesystem;

namespace {

/* Bounds a hung player; a normal run takes well under a second. */
const int kRunLimitMs = 60000;

std::string expected_defaults()
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                       "\r\n"
                       "<cfg version=\"0.1\">\r\n"
                       "\t<vol>30</vol>\r\n"
                       "\t<skin_play>skins/Aqua_Ver0.4.zip</skin_play>\r\n"
                       "\t<skin_list>skins/Aqua_Ver0.4.zip</skin_list>\r\n"
                       "\t<display_off_timeout>30</display_off_timeout>\r\n"
                       "\t<lang>ko</lang>\r\n"
                       "\t<playback_order>shuffle</playback_order>\r\n"
                       "\t<font>KestilAquaEJ.ttf</font>\r\n") +
           "\t<library_path>" + (access("/usr", R_OK | X_OK) == 0 ? "/usr" : "") + "</library_path>\r\n" +
           "\t<debug>0</debug>\r\n"
           "</cfg>\r\n";
}

class Player : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string dist = shell_test::dist_dir();
        ASSERT_TRUE(file_exists(dist + "/orvo-player"));
        prog = dir / "prog";
        /* The program folder as it is installed, without the state a run
         * leaves behind. */
        orvo_test::copy_program_folder(dist, prog);
    }

    /* Runs the player in the program folder with the script; exit status,
     * or -1000 when it had to be killed. */
    int run(const std::vector<std::string> &args, const std::string &script,
            const std::string &shots = "")
    {
        std::vector<std::pair<std::string, std::string>> env;
        if (!shots.empty())
            env.push_back({"VELK_SHOTS", shots});
        return orvo_test::run_scripted(dir.path(), prog, args, script, env, &err, kRunLimitMs);
    }

    TempDir dir;
    std::string prog;
    std::string err;
};

TEST_F(Player, FirstRunWritesTheDefaultConfiguration)
{
    ASSERT_FALSE(file_exists(prog + "/config.txt"));
    EXPECT_EQ(run({}, "300 press 0x100\n"), 0) << err;
    EXPECT_EQ(read_file(prog + "/config.txt"), expected_defaults());
    EXPECT_FALSE(file_exists(prog + "/config.txt.tmp"));
}

TEST_F(Player, PowerOffCombinationEndsInOrder)
{
    EXPECT_EQ(run({}, "300 down 0x200\n400 press 0x4\n"), 0) << err;
    EXPECT_EQ(read_file(prog + "/config.txt"), expected_defaults());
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
        std::string body = expected_defaults();
        auto replace = [&body](const std::string &from, const std::string &to) {
            body.replace(body.find(from), from.size(), to);
        };
        replace("<vol>30</vol>", "<vol>55</vol>");
        replace("<lang>ko</lang>", "<lang>en</lang>");
        replace("<display_off_timeout>30<", "<display_off_timeout>0<");
        replace("<playback_order>shuffle<", "<playback_order>repeat<");
        write_file(cfg, body);

        std::string arg = c.relative ? "../elsewhere/my config.txt" : cfg;
        /* Far apart: keys that arrive in one poll merge, and quit wins. */
        EXPECT_EQ(run({c.option, arg}, "1200 press 0x10000\n3000 press 0x100\n"), 0) << err;
        replace("<vol>55</vol>", "<vol>60</vol>");
        EXPECT_EQ(read_file(cfg), body);
        EXPECT_FALSE(file_exists(prog + "/config.txt"));
    }
}

TEST_F(Player, UnknownOptionEndsWith255AndWritesNothing)
{
    const std::vector<std::vector<std::string>> cases = {{"--bogus"}, {"-q"}, {"-c"}};
    for (const auto &args : cases) {
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(run(args, "300 press 0x100\n"), 255) << err;
        EXPECT_FALSE(file_exists(prog + "/config.txt"));
    }
}

TEST_F(Player, PresentsFrames)
{
    std::string shots = dir / "shots";
    EXPECT_EQ(run({}, "400 shot first\n500 press 0x100\n", shots), 0) << err;
    /* The first-run screen: the languages, the cursor on the first. */
    ASSERT_TRUE(orvo_test::reference_font_ready(shell_test::dist_dir()));
    orvo_test::Shot first = orvo_test::read_shot(shots + "/first.png");
    orvo_test::expect_list(first, "Welcome!", {"한국어", "English", "日本語"}, 0);
    orvo_test::expect_text(first, orvo_test::kListPath, "Select youb language.", 12,
                           orvo_test::kListPathText);
}

}  // namespace
