/* Start-up and shutdown sequences run in this process: a failing start-up
 * step reports its message and the whole shutdown still runs; failing
 * shutdown steps are reported one by one; a modified configuration is
 * saved on the way out. The loop is ended by a scripted quit key. */
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/velk_test.h"
#include "player/lists/list.h"
#include "player/playback/view_play.h"
#include "player/shell/config.h"
#include "player/shell/program.h"
#include "player/shell/view.h"
#include "tests/shell/test_util.h"

using shell_test::TempDir;
using shell_test::file_exists;
using shell_test::read_file;
using shell_test::write_file;

namespace {

/* Runs main_run in a temporary working folder that holds the font and the
 * skins, with the scripted input given; the status, standard error in err. */
class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        std::filesystem::create_symlink(shell_test::dist_dir() + "/KestilAquaEJ.ttf", dir / "KestilAquaEJ.ttf");
        std::filesystem::create_symlink(shell_test::dist_dir() + "/skins", dir / "skins");
        /* No sound device: the output runs at real-time pace into nothing. */
        setenv("VELK_AUDIO", "null", 1);
        setenv("VELK_VIDEO", "headless", 1);
        /* The update check at start-up asks a port nobody listens on. */
        setenv("ORVO_UPDATE_HOST", ("127.0.0.1:" + std::to_string(orvo_test::closed_port())).c_str(), 1);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        velk_test_fault_reset();
    }
    void TearDown() override
    {
        velk_test_fault_reset();
        unsetenv("VELK_INPUT");
        unsetenv("ORVO_UPDATE_HOST");
        EXPECT_EQ(chdir(old_cwd), 0);
    }

    int run(std::vector<std::string> args, const std::string &script = "100 press 0x100\n")
    {
        write_file(dir / "input.txt", script);
        setenv("VELK_INPUT", (dir / "input.txt").c_str(), 1);
        args.insert(args.begin(), "orvo-player");
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        cfg_modified = 0;
        testing::internal::CaptureStderr();
        int status = main_run((int)args.size(), argv.data());
        err = testing::internal::GetCapturedStderr();
        return status;
    }

    TempDir dir;
    char old_cwd[4096];
    std::string err;
};

TEST_F(Program, QuitKeyEndsTheRunAndSavesTheDefaults)
{
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(file_exists(dir / "config.txt"));
    EXPECT_EQ(cfg_modified, 0);
}

TEST_F(Program, StartupFailureRunsTheWholeShutdown)
{
    struct Case {
        const char *op;
        const char *message;
        bool saves;   /* the defaults were loaded before the failure */
    };
    const Case cases[] = {
        {"sys_init", "sys_init falied\n", false},
        {"sock_init", "sock_init falied\n", false},
        {"key_open", "key_open failed\n", false},
        {"touch_open", "touch_open failed\n", false},
        {"sound_open", "sound_open failed\n", false},
        {"fb_open", "fb_open failed\n", true},
        {"fb_create", "view_init falied\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        std::filesystem::remove(dir / "config.txt");
        velk_test_fault(c.op, 1, 1);
        EXPECT_EQ(run({}), -1);
        velk_test_fault_reset();
        EXPECT_EQ(err, c.message) << "only the failing step reports";
        EXPECT_EQ(file_exists(dir / "config.txt"), c.saves);
    }
}

/* A configured font that is missing gives way to the program's own for the
 * run; only without that one does the start end. */
TEST_F(Program, MissingFontFallsBackToTheProgramsFont)
{
    const std::string cfg = "<cfg version=\"0.1\"><font>none.ttf</font><vol>20</vol></cfg>";
    write_file(dir / "my.cfg", cfg);
    EXPECT_EQ(run({"-c", dir / "my.cfg"}), 0);
    EXPECT_EQ(err, "font \"none.ttf\" cannot be opened; using KestilAquaEJ.ttf\n");
    /* The file was read whole and the setting kept: nothing written. */
    EXPECT_EQ(read_file(dir / "my.cfg"), cfg);

    std::filesystem::remove(dir / "KestilAquaEJ.ttf");
    EXPECT_EQ(run({"-c", dir / "my.cfg"}), -1);
    EXPECT_EQ(err, "font \"none.ttf\" cannot be opened; using KestilAquaEJ.ttf\nfont_open failed\n");
    EXPECT_EQ(read_file(dir / "my.cfg"), cfg);
}

TEST_F(Program, ShutdownFailuresAreReportedOneByOne)
{
    velk_test_fault("touch_close", 1, 1);
    velk_test_fault("fb_close", 1, 1);
    velk_test_fault("sock_exit", 1, 1);
    EXPECT_EQ(run({}), -1);
    EXPECT_EQ(err, "touch_close failed\nfb_close failed\nsock_exit falied\n");
    /* The configuration step between them still ran. */
    EXPECT_TRUE(file_exists(dir / "config.txt"));
}

TEST_F(Program, UnknownOptionRunsOnlyTheShutdown)
{
    const std::vector<std::vector<std::string>> cases = {{"--bogus"}, {"-x"}, {"-c"}, {"--config"}};
    for (const auto &args : cases) {
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(run(args), -1);
        EXPECT_FALSE(file_exists(dir / "config.txt"));
    }
}

TEST_F(Program, LastConfigOptionWins)
{
    write_file(dir / "a.cfg", "");
    EXPECT_EQ(run({"-c", dir / "a.cfg", "--config", dir / "b.cfg"}), 0);
    EXPECT_EQ(read_file(dir / "a.cfg"), "");
    EXPECT_TRUE(file_exists(dir / "b.cfg"));
    EXPECT_FALSE(file_exists(dir / "config.txt"));
}

TEST_F(Program, PowerOffCombinationEndsWithStatusZero)
{
    EXPECT_EQ(run({}, "100 down 0x200\n200 press 0x4\n"), 0);
    EXPECT_EQ(err, "");
}

TEST_F(Program, AudioArgumentsOpenTheNowPlayingScreen)
{
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(view_selected, view_list);
    EXPECT_EQ(run({"a.mp3", "b.mp3"}), 0);
    EXPECT_EQ(view_selected, view_play);
}

/* The self-update ends the loop with program_restarting set: the program
 * shuts down, saves its configuration and replaces itself with argv[0] and
 * the arguments it was started with. Here argv[0] is the shell, whose "-c"
 * doubles as the configuration option, so the restart leaves a mark. */
TEST_F(Program, SelfUpdateRestartsWithTheSameArguments)
{
    write_file(dir / "input.txt", "");
    pid_t pid = fork();
    if (pid == 0) {
        setenv("VELK_INPUT", (dir / "input.txt").c_str(), 1);
        view_selected = nullptr;   /* left by an earlier run in this process */
        std::thread updater([] {
            /* As the update thread does once it installed a package. */
            while (__atomic_load_n(&view_selected, __ATOMIC_ACQUIRE) == nullptr) {
                struct timespec ts = {0, 1000000};
                nanosleep(&ts, nullptr);
            }
            __atomic_store_n(&program_restarting, (uint8_t)1, __ATOMIC_SEQ_CST);
            __atomic_store_n(&program_running, (uint8_t)0, __ATOMIC_SEQ_CST);
        });
        std::string a0 = "/bin/sh", a1 = "-c", a2 = "echo restarted > restarted.txt";
        char *argv[] = {&a0[0], &a1[0], &a2[0], nullptr};
        main_run(3, argv);
        updater.join();
        _exit(99);   /* execv returned */
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    for (int waited = 0; waitpid(pid, &status, WNOHANG) != pid; waited += 10) {
        if (waited > 60000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "the restarted program did not end";
        }
        struct timespec ts = {0, 10 * 1000000};
        nanosleep(&ts, nullptr);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(dir / "restarted.txt"), "restarted\n");
    /* The configuration was saved before the restart, under the -c path. */
    EXPECT_TRUE(file_exists(dir / "echo restarted > restarted.txt"));
}

}  // namespace
