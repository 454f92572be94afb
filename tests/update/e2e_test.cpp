/* The player run headless from a copy of the program folder, with its update
 * host pointing at a server of the test on 127.0.0.1: it installs a package
 * that replaces its own executable, shuts down and starts itself again with
 * the same arguments; the restarted run's own update check brings a second
 * package whose input script drives the third run. A quit while a package
 * trickles in leaves no download behind. */
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "player/update/update.h"
#include "tests/update/update_fixture.h"

using namespace update_test;
namespace fs = std::filesystem;

namespace {

/* The request of the running version. */
const char kAnswerPath[] = "/orvo-player/update/" UPDATE_PACKAGE_ID "/" UPDATE_VERSION;
/* Bounds the whole chain of runs; it normally takes a few seconds. */
const int kRunLimitMs = 120000;

using orvo_test::dist_dir;
using orvo_test::run_player;

/* A program folder as installed, without the state a run leaves, and with
 * the player that knows the test's key; a server for its update check. */
class UpdateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GT(server.port(), 0);
        std::string dist = dist_dir();
        ASSERT_TRUE(exists(dist + "/orvo-player"));
        prog = dir / "prog";
        orvo_test::copy_program_folder(dist, prog);
        fs::copy_file(ORVO_TEST_PLAYER, prog + "/orvo-player", fs::copy_options::overwrite_existing);
    }
    /* The player's environment: the input script of the folder, this
     * server and key, and short timeouts. */
    std::vector<std::pair<std::string, std::string>> player_env()
    {
        return {{"VELK_INPUT", prog + "/input.txt"},
                {"ORVO_UPDATE_HOST", server.host()},
                {"ORVO_TEST_UPDATE_KEY", key.public_hex()},
                {"VELK_HTTP_CONNECT_TIMEOUT", "5000"},
                {"VELK_HTTP_IDLE_TIMEOUT", "5000"}};
    }

    TempDir dir;
    HttpServer server;
    KeyPair key;
    std::string prog;
};

TEST_F(UpdateEndToEnd, InstallsAndStartsAgainWithTheSameArguments)
{
    std::string player_bytes = read_file(prog + "/orvo-player");

    /* The first two runs quit by their script only if no update came: the
     * bound of a run that fails. */
    write_file(prog + "/input.txt", "60000 press 0x100\n");

    /* Package 1 replaces the running executable (with the same program) and
     * brings a marker; package 2, fetched by the restarted run, brings the
     * script of the third run: volume up, then quit. */
    std::string pkg1 = make_zip_bytes(dir / "p1.zip", {
        {"orvo-player", player_bytes, 0100755, false},
        {"docs/", "", 040755, false},
        {"docs/marker.txt", "package one", 0100644, false},
    });
    std::string pkg2 = make_zip_bytes(dir / "p2.zip", {
        {"input.txt", "200 press 0x10000\n500 press 0x100\n", 0100644, false},
        {"docs/marker2.txt", "package two", 0100644, false},
    });
    ASSERT_FALSE(pkg1.empty());
    ASSERT_FALSE(pkg2.empty());
    server.set("/pkg/one.zip", pkg1);
    server.set("/pkg/one.zip.sig", key.sign(pkg1, newer_version(1)));
    server.set("/pkg/two.zip", pkg2);
    server.set("/pkg/two.zip.sig", key.sign(pkg2, newer_version(2)));
    server.set(kAnswerPath, {{200, server.url("/pkg/one.zip") + "\n"},
                             {200, server.url("/pkg/two.zip") + "\n"},
                             {200, ""}});

    /* The configuration lies outside the program folder, named on the
     * command line: every run that reads and writes it got the arguments. */
    fs::create_directories(dir / "conf");
    std::string cfg = dir / "conf/settings.xml";
    int status = run_player(prog, {"-c", cfg}, player_env(), dir / "stderr.txt", kRunLimitMs);
    std::string err = read_file(dir / "stderr.txt");
    EXPECT_EQ(status, 0) << err;

    EXPECT_EQ(server.count("/pkg/one.zip.sig"), 1);
    EXPECT_EQ(server.count("/pkg/one.zip"), 1);
    EXPECT_EQ(server.count("/pkg/two.zip"), 1) << "the restarted run did not check for updates";
    EXPECT_GE(server.count(kAnswerPath), 2);
    EXPECT_EQ(read_file(prog + "/docs/marker.txt"), "package one");
    EXPECT_EQ(read_file(prog + "/docs/marker2.txt"), "package two");
    EXPECT_EQ(read_file(prog + "/orvo-player"), player_bytes);
    struct stat st;
    ASSERT_EQ(stat((prog + "/orvo-player").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0111u);
    /* The third run played package 2's script with the same -c argument:
     * the volume went from the default 30 to 35 in that file. */
    std::string saved = read_file(cfg);
    EXPECT_NE(saved.find("<vol>35</vol>"), std::string::npos) << saved;
    EXPECT_FALSE(exists(prog + "/config.txt"));
}

/* The package comes slowly; the player is quit once its download has
 * begun. It ends at once, without waiting for the download, and the
 * partial package is gone at the exit. */
TEST_F(UpdateEndToEnd, QuitDuringDownloadLeavesNoPackage)
{

    std::string noise;
    uint32_t x = 7;
    for (int k = 0; k < 300000; k++) {
        x = x * 1103515245u + 12345u;
        noise += (char)(x >> 16);
    }
    std::string pkg = make_zip_bytes(dir / "slow.zip", {{"docs/noise.bin", noise, 0100644, true}});
    ASSERT_FALSE(pkg.empty());
    server.set(kAnswerPath, server.url("/pkg/slow.zip") + "\n");
    server.set("/pkg/slow.zip.sig", key.sign(pkg, newer_version(1)));
    /* The head and 4 KiB at once, then 256 bytes every 50 ms (the whole
     * package would take a minute) until the player hangs up. */
    std::atomic<size_t> sent{0};
    server.handle("/pkg/slow.zip", [&](int fd, const HttpServer::Request &) {
        orvo_test::http_send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(pkg.size()) +
                                         "\r\nConnection: close\r\n\r\n");
        size_t at = 0;
        for (size_t piece = 4096; at < pkg.size(); piece = 256) {
            size_t n = std::min(piece, pkg.size() - at);
            if (send(fd, pkg.data() + at, n, MSG_NOSIGNAL) != (ssize_t)n)
                break;
            at += n;
            sent = at;
            usleep(50 * 1000);
        }
    });
    write_file(prog + "/input.txt", "0 wait downloading 30000\n300 press 0x100\n");
    int status = run_player(prog, {}, player_env(), dir / "stderr.txt", kRunLimitMs);
    std::string err = read_file(dir / "stderr.txt");
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(server.count("/pkg/slow.zip"), 1);
    EXPECT_GT(sent.load(), 0u);
    EXPECT_LT(sent.load(), pkg.size()) << "the download was over before the quit";
    EXPECT_FALSE(exists(prog + "/_tmp/update.zip")) << err;
    EXPECT_FALSE(exists(prog + "/_tmp"));
    EXPECT_FALSE(exists(prog + "/docs/noise.bin"));
}

}  // namespace
