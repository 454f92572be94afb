/* The development update server tools/update-server run on a free port of
 * 127.0.0.1 over a release folder made by orvo-release: the player's update
 * check against it finds the new package, downloads it byte for byte,
 * verifies and installs it; paths that lead out of the folder, and files
 * that are no package, get 404. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/net.h"
#include "player/shell/program.h"
#include "player/update/update.h"
#include "tests/update/update_fixture.h"

using namespace update_test;

namespace {

const char kAnswerPath[] = "/orvo-player/update/" UPDATE_PACKAGE_ID "/" UPDATE_VERSION;
/* How long the server may take to start listening; it normally needs well
 * under a second. */
const int kStartLimitMs = 30000;
/* Bound of one request of the test's own client. */
const int kRequestLimitS = 20;

/* True when python3 can be found on the search path. */
bool have_python3()
{
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && access((dir + "/python3").c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

/* The server over one folder on a port the system picks: started with
 * --port 0, it prints "serving FOLDER on http://127.0.0.1:PORT" first. */
class ServerProcess {
public:
    ServerProcess(const std::string &folder, const std::string &err_path)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (err < 0 || dup2(fds[1], 1) < 0 || dup2(err, 2) < 0)
                _exit(120);
            execl(ORVO_UPDATE_SERVER, ORVO_UPDATE_SERVER, folder.c_str(), "--port", "0", (char *)nullptr);
            _exit(121);
        }
        close(fds[1]);
        out_ = fds[0];
        if (pid_ > 0)
            port_ = read_port();
    }
    ~ServerProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        /* Open until the server is gone: it writes its start lines there. */
        if (out_ >= 0)
            close(out_);
    }
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    int port() const { return port_; }
    const std::string &banner() const { return banner_; }

private:
    /* The port of the first line, read within kStartLimitMs; 0 when the
     * server did not start. */
    int read_port()
    {
        struct timespec t0;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        char buf[256];
        for (;;) {
            size_t eol = banner_.find('\n');
            if (eol != std::string::npos) {
                size_t colon = banner_.rfind(':', eol);
                return colon == std::string::npos ? 0 : atoi(banner_.c_str() + colon + 1);
            }
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long waited = (now.tv_sec - t0.tv_sec) * 1000 + (now.tv_nsec - t0.tv_nsec) / 1000000;
            if (waited >= kStartLimitMs)
                return 0;
            struct pollfd p = {out_, POLLIN, 0};
            if (poll(&p, 1, (int)(kStartLimitMs - waited)) <= 0)
                continue;
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0)
                return 0;
            banner_.append(buf, (size_t)n);
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
    std::string banner_;
};

struct Reply {
    int status;   /* 0: no answer */
    std::string body;
};

/* One GET of the raw request target (sent exactly as given, no clean-up of
 * "..") with HTTP/1.0, so the server closes the connection after it. */
Reply http_get(int port, const std::string &target)
{
    Reply reply = {0, ""};
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return reply;
    struct timeval tv = {kRequestLimitS, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    std::string raw;
    if (connect(fd, (sockaddr *)&addr, sizeof addr) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t)request.size()) {
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
            raw.append(buf, (size_t)n);
    }
    close(fd);
    size_t head_end = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.", 0) != 0 || raw.size() < 12 || head_end == std::string::npos)
        return reply;
    reply.status = atoi(raw.c_str() + 9);
    reply.body = raw.substr(head_end + 4);
    return reply;
}

/* Bytes of every value 0 to 255 in a changing order, count long. */
std::string binary_bytes(size_t count)
{
    std::string out;
    uint32_t x = 12345;
    for (size_t i = 0; i < count; i++) {
        x = x * 1103515245u + 12345u;
        out += (char)(x >> 16);
    }
    return out;
}

class UpdateServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(sock_init(), 0); }

    void SetUp() override
    {
        if (!have_python3())
            GTEST_SKIP() << "python3 is not installed: the update server cannot run";
        release = dir / "release";
        std::filesystem::create_directories(release);
    }

    CommandResult tool(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {ORVO_RELEASE_TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_command(dir, argv);
    }

    /* A program folder made into release/name with orvo-release pack and
     * signed for version with a key made here; the public key in *pub. */
    void publish(const std::string &name, const std::string &version, std::string *pub)
    {
        std::string secret = dir / "publisher.key";
        if (!exists(secret)) {
            CommandResult keygen = tool({"keygen", secret});
            ASSERT_EQ(keygen.status, 0) << keygen.err;
            public_hex = keygen.out.substr(0, 64);
        }
        std::string dist = dir / ("dist-" + name);
        std::filesystem::create_directories(dist + "/libs");
        std::filesystem::create_directories(dist + "/docs");
        write_file(dist + "/orvo-player", "#!/bin/sh\necho " + version + "\n");
        ASSERT_EQ(chmod((dist + "/orvo-player").c_str(), 0755), 0);
        write_file(dist + "/libs/libvelk-audio.so", binary_bytes(200000));
        write_file(dist + "/docs/version.txt", version);
        CommandResult pack = tool({"pack", dist, release + "/" + name});
        ASSERT_EQ(pack.status, 0) << pack.err;
        CommandResult sign = tool({"sign", secret, release + "/" + name, version});
        ASSERT_EQ(sign.status, 0) << sign.err;
        *pub = public_hex;
    }

    /* Makes the program folder prog of the running version and works in
     * it, as the player's update thread does, with the key pub and the
     * server on port; whether it could. */
    bool enter_program_folder(const std::string &prog, const std::string &pub, int port)
    {
        std::filesystem::create_directories(prog + "/docs");
        write_file(prog + "/docs/version.txt", UPDATE_VERSION);
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr || chdir(prog.c_str()) != 0)
            return false;
        old_cwd = cwd;
        std::string host = "127.0.0.1:" + std::to_string(port);
        setenv("ORVO_UPDATE_HOST", host.c_str(), 1);
        setenv("VELK_HTTP_CONNECT_TIMEOUT", "10000", 1);
        setenv("VELK_HTTP_IDLE_TIMEOUT", "10000", 1);
        return update_set_public_key(pub.c_str()) == 0;
    }
    bool leave_program_folder()
    {
        unsetenv("ORVO_UPDATE_HOST");
        update_set_public_key(nullptr);
        return chdir(old_cwd.c_str()) == 0;
    }

    TempDir dir;
    std::string release, public_hex, old_cwd;
};

/* The player's update logic, pointed at the server by its host setting, is
 * offered the newest package, downloads it byte for byte, verifies and
 * installs it and asks for the restart. */
TEST_F(UpdateServer, OffersAndDeliversTheNewestPackage)
{
    /* Numbers compared one by one: 10 is more than 9. */
    const std::string newer = UPDATE_VERSION ".9";
    const std::string newest = UPDATE_VERSION ".10";
    std::string pub;
    publish("orvo-player-same.zip", UPDATE_VERSION, &pub);
    publish("orvo-player-newer.zip", newer, &pub);
    publish("orvo-player-newest.zip", newest, &pub);
    /* A package without a well-formed signature file is not offered, even
     * for a higher version. */
    write_file(release + "/orvo-player-unsigned.zip", read_file(release + "/orvo-player-newest.zip"));
    write_file(release + "/orvo-player-unsigned.zip.sig", "99\nnot a signature\n");
    std::string package = read_file(release + "/orvo-player-newest.zip");
    ASSERT_FALSE(package.empty());

    ServerProcess server(release, dir / "server.err");
    ASSERT_GT(server.port(), 0) << server.banner() << read_file(dir / "server.err");
    std::string base = "http://127.0.0.1:" + std::to_string(server.port());

    /* The answers: the newest package for older players, nothing for the
     * newest one or beyond. */
    struct Case {
        std::string version;
        std::string answer;
    };
    const Case answers[] = {
        {UPDATE_VERSION, base + "/orvo-player-newest.zip\n"},
        {"0", base + "/orvo-player-newest.zip\n"},
        {newer, base + "/orvo-player-newest.zip\n"},
        {newest, ""},
        {newest + ".0", ""},
        {"99", ""},
    };
    for (const Case &c : answers) {
        SCOPED_TRACE(c.version);
        Reply r = http_get(server.port(), "/orvo-player/update/" UPDATE_PACKAGE_ID "/" + c.version);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, c.answer);
    }

    /* The update check run as the player's thread runs it, in a program
     * folder with an old file that the package replaces. */
    std::string prog = dir / "prog";
    ASSERT_TRUE(enter_program_folder(prog, pub, server.port()));
    program_running = 1;
    program_restarting = 0;
    int result = (int)(intptr_t)update_worker(nullptr);
    ASSERT_TRUE(leave_program_folder());

    EXPECT_EQ(result, 0);
    EXPECT_EQ(program_restarting, 1) << read_file(dir / "server.err");
    EXPECT_EQ(program_running, 0);
    EXPECT_EQ(read_file(prog + "/_tmp/update.zip"), package);
    EXPECT_EQ(read_file(prog + "/docs/version.txt"), newest);
    EXPECT_EQ(read_file(prog + "/libs/libvelk-audio.so"), binary_bytes(200000));
    EXPECT_EQ(read_file(prog + "/orvo-player"), "#!/bin/sh\necho " + newest + "\n");
    /* The player asked with its own version, then fetched the signature
     * file and the package. */
    std::string log = read_file(dir / "server.err");
    size_t asked = log.find("\"GET " + std::string(kAnswerPath) + " ");
    size_t sig = log.find("\"GET /orvo-player-newest.zip.sig ");
    size_t got = log.find("\"GET /orvo-player-newest.zip ");
    EXPECT_NE(asked, std::string::npos) << log;
    EXPECT_NE(sig, std::string::npos) << log;
    EXPECT_NE(got, std::string::npos) << log;
    EXPECT_LT(asked, sig);
    EXPECT_LT(sig, got);
    EXPECT_EQ(log.find("warning"), std::string::npos) << log;

    /* Asked again with the old version after the download, as a player
     * whose package did not raise its version does at every start: the
     * same answer, and the publisher is told why. */
    Reply again = http_get(server.port(), kAnswerPath);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, base + "/orvo-player-newest.zip\n");
    log = read_file(dir / "server.err");
    EXPECT_NE(log.find("warning: 127.0.0.1 downloaded orvo-player-newest.zip and asks again as version " UPDATE_VERSION),
              std::string::npos)
        << log;
}

/* Only package and signature files of the folder are served; a path that
 * leads out of it, by ".." or an absolute path or a link, gets 404 even
 * when the file it names exists and is a package. */
TEST_F(UpdateServer, ServesOnlyPackagesInsideTheFolder)
{
    std::string pub;
    publish("orvo-player-new.zip", UPDATE_VERSION ".1", &pub);
    std::string package = read_file(release + "/orvo-player-new.zip");
    std::string sig = read_file(release + "/orvo-player-new.zip.sig");
    std::string outside = dir / "outside";
    std::filesystem::create_directories(outside);
    write_file(outside + "/secret.zip", "outside the folder");
    std::filesystem::create_directories(release + "/sub");
    write_file(release + "/sub/inner.zip", "inner package");
    write_file(release + "/.hidden.zip", "hidden");
    write_file(release + "/notes.txt", "notes");
    std::filesystem::copy_file(dir / "publisher.key", release + "/publisher.key");
    ASSERT_EQ(symlink((outside + "/secret.zip").c_str(), (release + "/link.zip").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (release + "/linked").c_str()), 0);

    ServerProcess server(release, dir / "server.err");
    ASSERT_GT(server.port(), 0) << server.banner() << read_file(dir / "server.err");

    std::string rel_up = "/../" + std::filesystem::path(outside).filename().string() + "/secret.zip";
    struct Case {
        std::string target;
        int status;
        std::string body;   /* checked for 200 */
    };
    const Case cases[] = {
        {"/orvo-player-new.zip", 200, package},
        {"/orvo-player-new.zip.sig", 200, sig},
        {"/sub/inner.zip", 200, "inner package"},
        {"/orvo-player-new.zip?from=test", 200, package},
        {rel_up, 404, ""},
        {"/sub/.." + rel_up, 404, ""},
        {"/%2e%2e/outside/secret.zip", 404, ""},
        {"/%2E%2E%2Foutside%2Fsecret.zip", 404, ""},
        {"/..%2foutside%2fsecret.zip", 404, ""},
        {outside + "/secret.zip", 404, ""},
        {"/" + outside + "/secret.zip", 404, ""},
        {"/%2F" + outside.substr(1) + "/secret.zip", 404, ""},
        {"/link.zip", 404, ""},
        {"/linked/secret.zip", 404, ""},
        {"/./orvo-player-new.zip", 404, ""},
        {"/sub/../orvo-player-new.zip", 404, ""},
        {"/.hidden.zip", 404, ""},
        {"/publisher.key", 404, ""},
        {"/notes.txt", 404, ""},
        {"/missing.zip", 404, ""},
        {"/", 404, ""},
        {"/orvo-player-new.zip%00.zip", 404, ""},
        {"/%ff.zip", 404, ""},
        {"/orvo-player/update/other-package/0.1", 404, ""},
        {"/orvo-player/update/" UPDATE_PACKAGE_ID "/0.1;x", 404, ""},
        {"/orvo-player/update/" UPDATE_PACKAGE_ID "/../../orvo-player-new.zip", 404, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        Reply r = http_get(server.port(), c.target);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(r.body, c.body);
        } else {
            EXPECT_EQ(r.body.find("outside the folder"), std::string::npos);
        }
    }
}

/* Times the server's log shows a GET of the target. */
size_t gets_of(const std::string &log, const std::string &target)
{
    size_t n = 0;
    std::string line = "\"GET " + target + " ";
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        n++;
    return n;
}

/* A package whose signature the player refuses (the package changed after
 * it was signed) is downloaded once: the player says so and remembers it,
 * and the next start fetches the signature file only, and says why. Once
 * the publisher offers another package, it is downloaded and installed. */
TEST_F(UpdateServer, RefusedPackageIsNotDownloadedAgain)
{
    const std::string version = UPDATE_VERSION ".7";
    std::string pub;
    publish("orvo-player-next.zip", version, &pub);
    std::string zip = release + "/orvo-player-next.zip";
    std::string package = read_file(zip);
    ASSERT_FALSE(package.empty());
    package[package.size() / 2] ^= 0x20;
    write_file(zip, package);

    ServerProcess server(release, dir / "server.err");
    ASSERT_GT(server.port(), 0) << server.banner() << read_file(dir / "server.err");
    std::string prog = dir / "prog";
    ASSERT_TRUE(enter_program_folder(prog, pub, server.port()));
    /* One start of the player: its update check; what it said. */
    auto start = [] {
        program_running = 1;
        program_restarting = 0;
        testing::internal::CaptureStderr();
        int result = (int)(intptr_t)update_worker(nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, 0);
        return err;
    };

    std::string first = start();
    EXPECT_NE(first.find("update: package " + version + " refused"), std::string::npos) << first;
    EXPECT_EQ(program_restarting, 0);
    EXPECT_TRUE(exists(UPDATE_REFUSED_FILE));
    EXPECT_FALSE(exists(UPDATE_WORK_DIR));
    std::string second = start();
    EXPECT_NE(second.find("update: package " + version + " not downloaded: its signature was refused before"),
              std::string::npos)
        << second;
    EXPECT_EQ(program_restarting, 0);
    EXPECT_FALSE(exists(UPDATE_WORK_DIR));
    std::string log = read_file(dir / "server.err");
    EXPECT_EQ(gets_of(log, "/orvo-player-next.zip.sig"), 2u) << log;
    EXPECT_EQ(gets_of(log, "/orvo-player-next.zip"), 1u) << "the second start downloaded the package again\n" << log;
    EXPECT_EQ(read_file(prog + "/docs/version.txt"), UPDATE_VERSION);

    /* A new answer: the next version. */
    const std::string later = UPDATE_VERSION ".8";
    publish("orvo-player-later.zip", later, &pub);
    std::string third = start();
    EXPECT_EQ(program_restarting, 1) << third;
    EXPECT_EQ(read_file(prog + "/docs/version.txt"), later);
    log = read_file(dir / "server.err");
    EXPECT_EQ(gets_of(log, "/orvo-player-later.zip"), 1u) << log;
    EXPECT_EQ(gets_of(log, "/orvo-player-next.zip"), 1u) << log;

    program_running = 1;
    program_restarting = 0;
    ASSERT_TRUE(leave_program_folder());
}

}  // namespace
