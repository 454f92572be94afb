/* The update thread's body run synchronously in a temporary program folder
 * against an update server on 127.0.0.1: answers that are no update, the
 * leftover work folder, signed and refused packages, and the staged install
 * with its undo; plus the readers of the answer, the key and the signature. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <new>
#include <thread>

#include <gtest/gtest.h>

#include "platform/net.h"
#include "platform/velk_test.h"
#include "player/shell/program.h"
#include "player/update/update.h"
#include "tests/common/alloc_fail.h"
#include "tests/update/update_fixture.h"

using namespace update_test;

namespace {

/* The request of the running version. */
const char kAnswerPath[] = "/orvo-player/update/" UPDATE_PACKAGE_ID "/" UPDATE_VERSION;

class Update : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(sock_init(), 0); }

    void SetUp() override
    {
        ASSERT_GT(server.port(), 0);
        prog = dir / "prog";
        outside = dir / "outside";
        ASSERT_EQ(mkdir(prog.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd = cwd;
        ASSERT_EQ(chdir(prog.c_str()), 0);
        ASSERT_EQ(update_set_public_key(key.public_hex().c_str()), 0);
        setenv("ORVO_UPDATE_HOST", server.host().c_str(), 1);
        setenv("VELK_HTTP_CONNECT_TIMEOUT", "5000", 1);
        setenv("VELK_HTTP_IDLE_TIMEOUT", "5000", 1);
        program_running = 1;
        program_restarting = 0;
        velk_test_fault_reset();
    }

    void TearDown() override
    {
        velk_test_fault_reset();
        unsetenv("ORVO_UPDATE_HOST");
        EXPECT_EQ(chdir(old_cwd.c_str()), 0);
    }

    int run_worker() { return (int)(intptr_t)update_worker(nullptr); }

    /* Answers with the package URL (and a line end, as servers write it);
     * sig empty: no ".sig" beside the package. */
    void publish(const std::string &path, const std::string &package, const std::string &sig)
    {
        server.set(kAnswerPath, server.url(path) + "\r\n");
        server.set(path, package);
        if (sig.empty())
            server.remove(path + ".sig");
        else
            server.set(path + ".sig", sig);
    }

    std::string scratch() { return dir / "scratch.zip"; }

    void expect_no_restart()
    {
        EXPECT_EQ(program_restarting, 0);
        EXPECT_EQ(program_running, 1);
    }

    TempDir dir;
    HttpServer server;
    KeyPair key;
    std::string prog, outside, old_cwd;
};

TEST_F(Update, ParseAnswer)
{
    struct Case {
        std::string answer;
        bool update;
        std::string url;
    };
    std::string long_url = "http://h/" + std::string(291, 'a');   /* 300 bytes */
    std::string padded = "http://h/p.zip" + std::string(241, ' ') + "tail";   /* tail past 255 */
    const Case cases[] = {
        {"http://h/p.zip", true, "http://h/p.zip"},
        {"http://h/p.zip\r\n", true, "http://h/p.zip"},
        {" \t http://h/p.zip\n\n", true, "http://h/p.zip"},
        {long_url, true, long_url.substr(0, 255)},
        {padded, true, "http://h/p.zip"},
        {std::string("http://h/p.zip\0junk", 19), true, "http://h/p.zip"},
        {"", false, ""},
        {" \r\n", false, ""},
        {"HTTP://h/p.zip", false, ""},
        {"Http://h/p.zip", false, ""},
        {"https://h/p.zip", false, ""},
        {"http:/h/p.zip", false, ""},
        {"ftp://h/p.zip", false, ""},
        {"<html><body>Not Found</body></html>", false, ""},
        {"http://h/a b.zip", false, ""},
        {"http://h/p.zip\nhttp://other/x.zip", false, ""},
        {"http://h/p\x7f.zip", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        char url[256] = "unchanged";
        int r = update_parse_answer(c.answer.data(), (unsigned)c.answer.size(), url, sizeof url);
        EXPECT_EQ(r, c.update ? 0 : -1);
        if (c.update) {
            EXPECT_EQ(std::string(url), c.url);
        }
    }
    /* Too small an output refuses instead of cutting the URL. */
    char small[8];
    EXPECT_EQ(update_parse_answer("http://h/p.zip", 14, small, sizeof small), -1);
}

TEST_F(Update, KeyText)
{
    unsigned char out[32];
    std::string k(64, 'a');
    EXPECT_EQ(update_parse_key(k.c_str(), out), 0);
    EXPECT_EQ(out[0], 0xaa);
    EXPECT_EQ(update_parse_key((" " + std::string(64, 'F') + "\n").c_str(), out), 0);
    EXPECT_EQ(out[31], 0xff);
    EXPECT_EQ(update_parse_key(std::string(63, 'a').c_str(), out), -1);
    EXPECT_EQ(update_parse_key(std::string(66, 'a').c_str(), out), -1);
    EXPECT_EQ(update_parse_key((std::string(63, 'a') + "g").c_str(), out), -1);
    EXPECT_EQ(update_parse_key((std::string(32, 'a') + " " + std::string(32, 'a')).c_str(), out), -1);

    EXPECT_EQ(update_set_public_key("not a key"), -1);
    EXPECT_EQ(update_set_public_key(""), 0);
    EXPECT_EQ(update_set_public_key(key.public_hex().c_str()), 0);
}

TEST_F(Update, SignatureFile)
{
    std::string hex(128, '0');
    hex[0] = '1';
    struct Case {
        std::string text;
        const char *version;   /* nullptr: refused */
    };
    const Case cases[] = {
        {"0.5\n" + hex + "\n", "0.5"},
        {"0.5\r\n" + hex + "\r\n", "0.5"},
        {"\n  1.10.2 \n " + hex, "1.10.2"},
        {std::string(31, '1') + "\n" + hex, "1111111111111111111111111111111"},
        {hex + "\n", nullptr},                         /* no version line */
        {"0.5 " + hex, nullptr},                       /* one line */
        {"\n" + hex, nullptr},                         /* empty version */
        {std::string(32, '1') + "\n" + hex, nullptr},  /* 32 characters */
        {"v0.5\n" + hex, nullptr},
        {"0..5\n" + hex, nullptr},
        {"0.5.\n" + hex, nullptr},
        {".5\n" + hex, nullptr},
        {"0 5\n" + hex, nullptr},
        {"-1\n" + hex, nullptr},
        {std::string("0.5\0\n", 5) + hex, nullptr},
        {"0.5\n" + hex.substr(1), nullptr},
        {"0.5\n" + hex + "0", nullptr},
        {"0.5\n" + hex.substr(0, 64) + " " + hex.substr(64), nullptr},
        {"0.5\n" + std::string(128, 'z'), nullptr},
        {"0.5\n" + hex + std::string(200, ' '), nullptr},   /* past the bound */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char version[32] = "unchanged";
        unsigned char sig[64];
        int r = update_parse_signature(c.text.data(), (unsigned)c.text.size(), version, sizeof version, sig);
        EXPECT_EQ(r, c.version ? 0 : -1);
        if (c.version) {
            EXPECT_EQ(std::string(version), c.version);
            EXPECT_EQ(sig[0], 0x10);
            EXPECT_EQ(sig[63], 0x00);
        }
    }
}

TEST_F(Update, Versions)
{
    struct Case {
        const char *a, *b;
        int order;
    };
    const Case cases[] = {
        {"0.4", "0.4", 0},    {"0.5", "0.4", 1},     {"0.3", "0.4", -1},   {"0.10", "0.9", 1},
        {"0.10", "0.4", 1},   {"1", "0.99", 1},      {"0.4.1", "0.4", 1},  {"0.4.0", "0.4", 0},
        {"0.04", "0.4", 0},   {"00.4", "0.4", 0},    {"0.4", "0.4.0.1", -1},
        {"2.0", "10.0", -1},  {"99999999999999999999.1", "99999999999999999998.9", 1},
        {"0", "0.0.0", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(update_version_valid(c.a), 0);
        EXPECT_EQ(update_version_valid(c.b), 0);
        EXPECT_EQ(update_version_compare(c.a, c.b), c.order);
        EXPECT_EQ(update_version_compare(c.b, c.a), -c.order);
    }
    for (const char *bad : {"", ".", "1.", ".1", "1..2", "a", "1.a", "1 ", " 1", "1-2", "+1",
                            "11111111111111111111111111111111"})
        EXPECT_EQ(update_version_valid(bad), -1) << bad;
    EXPECT_EQ(update_version_valid(UPDATE_VERSION), 0);
}

TEST_F(Update, EntryNames)
{
    std::string longest = "d/" + std::string(UPDATE_NAME_MAX - 2, 'n');
    std::string too_long = longest + "n";
    struct Case {
        std::string name;
        int ok;
    };
    const Case cases[] = {
        {"a.txt", 1}, {"dir/", 1}, {"dir/sub/file", 1}, {"./a", 1}, {"a/./b", 1},
        {"..a/b", 1}, {"a../b", 1}, {"_tmpfile", 1}, {"x/_tmp/y", 1}, {"x/_tmp./y", 1},
        {"_tmp.x", 1}, {"_tmp.x/y", 1}, {" _tmp/x", 1}, {"a./b", 1}, {"a.", 1},
        {"", 0}, {"/x", 0}, {"/", 0}, {"../x", 0}, {"a/../b", 0}, {"a/..", 0}, {"..", 0},
        {"a/../", 0}, {"_tmp", 0}, {"_tmp/x", 0}, {"./_tmp/x", 0}, {"_TMP/x", 0},
        {".", 0}, {"a/.", 0}, {"./", 1}, {"a//b", 1},
        /* Names that a FAT file system folds to the work folder or to "",
         * "." or "..": trailing dots and spaces are dropped. */
        {"_tmp.", 0}, {"_tmp ", 0}, {"_tmp./x", 0}, {"_tmp /x", 0}, {"_Tmp. . ./x", 0},
        {"./_TMP../x", 0}, {"_tmp../", 0}, {"a/...", 0}, {"a/. /b", 0}, {"a/ ", 0},
        {"... /x", 0}, {".. /x", 0}, {"a/.. ", 0},
        {longest, 1}, {too_long, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(update_entry_name_ok(c.name.c_str()), c.ok) << "\"" << c.name << "\"";
}

/* Answers that are no update, and a server that is not there: nothing is
 * fetched beyond the answer, nothing written, no restart. */
TEST_F(Update, NoUpdate)
{
    std::string package = make_zip_bytes(scratch(), {{"marker.txt", "new", 0, false}});
    ASSERT_FALSE(package.empty());
    server.set("/pkg/update.zip", package);
    server.set("/pkg/update.zip.sig", key.sign(package));
    std::string html = "<html><head><title>Oops</title></head><body>error</body></html>";
    struct Case {
        const char *what;
        int status;
        std::string body;
        int result;
    };
    const Case cases[] = {
        {"empty", 200, "", 0},
        {"white space", 200, " \r\n\t", 0},
        {"capitals", 200, "HTTP://" + server.host() + "/pkg/update.zip", 0},
        {"https", 200, "https://" + server.host() + "/pkg/update.zip", 0},
        {"html page", 200, html, 0},
        {"two lines", 200, server.url("/pkg/update.zip") + "\n" + server.url("/pkg/update.zip"), 0},
        {"error page", 404, html, -1},
        {"server error", 500, server.url("/pkg/update.zip"), -1},
    };
    int asked = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        server.set(kAnswerPath, {{c.status, c.body}});
        EXPECT_EQ(run_worker(), c.result);
        asked++;
        EXPECT_EQ(server.count(kAnswerPath), asked);
        EXPECT_EQ(server.log().size(), (size_t)asked) << "fetched more than the answer";
        EXPECT_TRUE(snapshot(prog).empty());
        EXPECT_FALSE(exists("_tmp"));
        expect_no_restart();
    }

    int port = closed_port();
    ASSERT_GT(port, 0);
    setenv("ORVO_UPDATE_HOST", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    EXPECT_EQ(run_worker(), -1);
    EXPECT_FALSE(exists("_tmp"));
    expect_no_restart();

    /* A host that would change the request is not asked at all. */
    setenv("ORVO_UPDATE_HOST", (server.host() + "/evil?").c_str(), 1);
    EXPECT_EQ(run_worker(), -1);
    EXPECT_EQ(server.log().size(), (size_t)asked);
}

TEST_F(Update, AnswerIsCutAfter255Bytes)
{
    std::string prefix = server.url("/");
    std::string answer = prefix + std::string(300 - prefix.size(), 'a');
    ASSERT_EQ(answer.size(), 300u);
    server.set(kAnswerPath, answer);
    EXPECT_EQ(run_worker(), 0);
    std::vector<std::string> log = server.log();
    ASSERT_EQ(log.size(), 2u);
    /* The package URL is the first 255 bytes; its signature is asked first. */
    EXPECT_EQ(log[1], "/" + std::string(255 - prefix.size(), 'a') + ".sig");
    EXPECT_FALSE(exists("_tmp"));
    expect_no_restart();
}

TEST_F(Update, LeftoverWorkFolderIsRemoved)
{
    ASSERT_EQ(mkdir("_tmp", 0755), 0);
    ASSERT_EQ(mkdir("_tmp/sub", 0755), 0);
    write_file("_tmp/update.zip", "old download");
    write_file("_tmp/sub/orvo-player.3", "moved aside");
    server.set(kAnswerPath, "");
    EXPECT_EQ(run_worker(), 0);
    EXPECT_FALSE(exists("_tmp"));
    EXPECT_EQ(server.count(kAnswerPath), 1);
}

TEST_F(Update, WorkFolderThatCannotBeRemovedStopsTheCheck)
{
    ASSERT_EQ(mkdir("_tmp", 0755), 0);
    velk_test_fault("file_remove", 1, 1);
    server.set(kAnswerPath, "");
    EXPECT_EQ(run_worker(), -1);
    EXPECT_TRUE(exists("_tmp"));
    EXPECT_TRUE(server.log().empty());
}

/* "_tmp" as a link to a folder outside: the link goes, the folder keeps its
 * files, and the update then works in a real "_tmp". */
TEST_F(Update, WorkFolderLinkIsRemovedAsALink)
{
    write_file(outside + "/keep.txt", "keep");
    ASSERT_EQ(mkdir((outside + "/sub").c_str(), 0755), 0);
    write_file(outside + "/sub/deep.txt", "deep");
    ASSERT_EQ(symlink(outside.c_str(), "_tmp"), 0);
    auto before = snapshot(outside);
    std::string package = make_zip_bytes(scratch(), {{"marker.txt", "new", 0, false}});
    publish("/pkg/update.zip", package, key.sign(package));

    EXPECT_EQ(run_worker(), 0);
    EXPECT_EQ(snapshot(outside), before);
    struct stat st;
    ASSERT_EQ(lstat("_tmp", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(read_file("marker.txt"), "new");
}

TEST_F(Update, SignedPackageIsInstalledAndRestartAsked)
{
    write_file("old.txt", "old");
    ASSERT_EQ(chmod("old.txt", 0600), 0);
    std::string blob;
    for (int i = 0; i < 5000; i++)
        blob += (char)(i * 7 % 251);
    std::vector<ZipEntry> entries = {
        {"docs/", "", 040755, false},
        {"docs/readme.txt", "read me", 0100644, false},
        {"old.txt", "new", 0, false},                 /* no Unix mode: keeps the old file's */
        {"bin/tool", "#!/bin/sh\necho tool\n", 0100755, false},
        {"data/blob.bin", blob, 0, true},
        {"empty.txt", "", 0100644, false},
    };
    std::string package = make_zip_bytes(scratch(), entries);
    publish("/pkg/update-1.zip", package, key.sign(package));

    EXPECT_EQ(run_worker(), 0);
    EXPECT_EQ(program_restarting, 1);
    EXPECT_EQ(program_running, 0);
    EXPECT_EQ(read_file("docs/readme.txt"), "read me");
    EXPECT_EQ(read_file("old.txt"), "new");
    EXPECT_EQ(read_file("bin/tool"), "#!/bin/sh\necho tool\n");
    EXPECT_EQ(read_file("data/blob.bin"), blob);
    EXPECT_TRUE(exists("empty.txt"));
    struct stat st;
    ASSERT_EQ(stat("bin/tool", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(stat("docs/readme.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(stat("old.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    /* The replaced file is kept in the work folder under its index. */
    EXPECT_EQ(read_file("_tmp/old.txt.2"), "old");
    EXPECT_EQ(read_file("_tmp/update.zip"), package);
    EXPECT_FALSE(exists("_tmp/stage"));
    std::vector<std::string> log = server.log();
    std::vector<std::string> want = {kAnswerPath, "/pkg/update-1.zip.sig", "/pkg/update-1.zip"};
    EXPECT_EQ(log, want);
}

TEST_F(Update, EmptyPackageStillRestarts)
{
    std::string package = make_zip_bytes(scratch(), {});
    ASSERT_FALSE(package.empty());
    publish("/pkg/empty.zip", package, key.sign(package));
    EXPECT_EQ(run_worker(), 0);
    EXPECT_EQ(program_restarting, 1);
    EXPECT_EQ(program_running, 0);
    EXPECT_TRUE(snapshot(prog).empty());
}

/* The record of a refused package matches only itself, byte for byte, in
 * a regular file of at most UPDATE_REFUSED_MAX bytes; it is written
 * durably. */
TEST_F(Update, RefusedRecord)
{
    unsigned char sig[UPDATE_SIG_BYTES], other_sig[UPDATE_SIG_BYTES];
    for (int k = 0; k < UPDATE_SIG_BYTES; k++) {
        sig[k] = (unsigned char)(k * 7 + 1);
        other_sig[k] = sig[k];
    }
    other_sig[63] ^= 1;
    KeyPair other;
    const std::string version = newer_version();
    char text[UPDATE_REFUSED_MAX];
    int n = update_refused_text(version.c_str(), sig, key.pk, text, sizeof text);
    ASSERT_GT(n, 0);
    std::string record(text, (size_t)n);
    EXPECT_EQ(record, UPDATE_REFUSED_HEADER "version " + version + "\nsignature " + to_hex(sig, sizeof sig) +
                          "\nkey " + key.public_hex() + "\n");
    EXPECT_EQ(update_refused_text("0.x", sig, key.pk, text, sizeof text), -1);
    EXPECT_EQ(update_refused_text(version.c_str(), sig, key.pk, text, 40), -1);

    ASSERT_EQ(update_refused_write(UPDATE_REFUSED_FILE, version.c_str(), sig, key.pk), 0);
    EXPECT_EQ(read_file(UPDATE_REFUSED_FILE), record);
    EXPECT_FALSE(exists(UPDATE_REFUSED_FILE ".tmp"));
    struct Case {
        const char *what;
        std::string bytes;   /* the file */
        std::string version;
        const unsigned char *sig;
        const unsigned char *key;
        int same;
    };
    const Case cases[] = {
        {"the record", record, version, sig, key.pk, 1},
        {"another signature", record, version, other_sig, key.pk, 0},
        {"another key", record, version, sig, other.pk, 0},
        {"another version", record, newer_version(2), sig, key.pk, 0},
        {"a byte more", record + "\n", version, sig, key.pk, 0},
        {"cut short", record.substr(0, record.size() - 1), version, sig, key.pk, 0},
        {"empty", "", version, sig, key.pk, 0},
        {"larger than a record", record + std::string(UPDATE_REFUSED_MAX, 'x'), version, sig, key.pk, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file("record.txt", c.bytes);
        EXPECT_EQ(update_refused_before("record.txt", c.version.c_str(), c.sig, c.key), c.same);
    }
    EXPECT_EQ(update_refused_before("missing.txt", version.c_str(), sig, key.pk), 0);
    ASSERT_EQ(mkdir("folder", 0755), 0);
    EXPECT_EQ(update_refused_before("folder", version.c_str(), sig, key.pk), 0);
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    EXPECT_FALSE(orvo_test::blocks_on_fifo("fifo", [&] {
        EXPECT_EQ(update_refused_before("fifo", version.c_str(), sig, key.pk), 0);
    }));
}

/* The exit during a download that trickles in: the work folder goes at
 * once, and the thread, when its read returns, makes nothing again and
 * installs nothing; nor does a check that reaches its download after the
 * exit. An exit with no download running removes nothing. */
TEST_F(Update, ExitRemovesTheDownloadThatRuns)
{
    write_file("keep.txt", "kept");
    update_stop();
    EXPECT_EQ(read_file("keep.txt"), "kept");

    std::string package = make_zip_bytes(scratch(), {{"a.txt", std::string(20000, 'a'), 0, true}});
    ASSERT_FALSE(package.empty());
    server.set(kAnswerPath, server.url("/pkg/slow.zip") + "\n");
    server.set("/pkg/slow.zip.sig", key.sign(package));
    server.handle("/pkg/slow.zip", [&](int fd, const HttpServer::Request &) {
        orvo_test::http_send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(package.size()) +
                                         "\r\nConnection: close\r\n\r\n");
        for (size_t at = 0; at < package.size(); at += 100) {
            if (send(fd, package.data() + at, std::min<size_t>(100, package.size() - at), MSG_NOSIGNAL) <= 0)
                break;
            usleep(20 * 1000);
        }
    });
    std::thread worker([this] { run_worker(); });
    EXPECT_TRUE(orvo_test::eventually([] { return exists(UPDATE_PACKAGE_FILE); }));
    __atomic_store_n(&program_running, (uint8_t)0, __ATOMIC_SEQ_CST);
    update_stop();
    EXPECT_FALSE(exists(UPDATE_WORK_DIR));
    worker.join();
    EXPECT_FALSE(exists(UPDATE_WORK_DIR));
    EXPECT_FALSE(exists("a.txt"));
    EXPECT_EQ(program_restarting, 0);
    EXPECT_EQ(read_file("keep.txt"), "kept");

    /* A check that gets to its download after the exit makes nothing. */
    server.set("/pkg/slow.zip", package);
    run_worker();
    EXPECT_FALSE(exists(UPDATE_WORK_DIR));
    EXPECT_FALSE(exists("a.txt"));
    EXPECT_EQ(program_restarting, 0);
}

/* Versions newer than the running one, compared number by number: the last
 * number with one digit more ("0.10" for "0.4", smaller as text), longer
 * ones, and the first number one higher. */
TEST_F(Update, NewerVersionsInstall)
{
    int n = 0;
    std::string running = UPDATE_VERSION;
    size_t last = running.rfind('.') + 1;   /* 0 when there is one number */
    std::string more_digits = running.substr(0, last) + "1" + std::string(running.size() - last, '0');
    std::string next_first = std::to_string(atoi(UPDATE_VERSION) + 1);
    for (const std::string &version : {more_digits, newer_version(1), running + ".0.1", next_first}) {
        SCOPED_TRACE(version);
        program_running = 1;
        program_restarting = 0;
        std::string package = make_zip_bytes(scratch(), {{"version.txt", version, 0, false}});
        std::string path = "/pkg/v" + std::to_string(n++) + ".zip";
        publish(path, package, key.sign(package, version));
        EXPECT_EQ(run_worker(), 0);
        EXPECT_EQ(read_file("version.txt"), version);
        EXPECT_EQ(program_restarting, 1);
        EXPECT_EQ(program_running, 0);
    }
}

TEST_F(Update, BuildWithoutKeyNeverInstalls)
{
    std::string package = make_zip_bytes(scratch(), {{"marker.txt", "new", 0, false}});
    publish("/pkg/update.zip", package, key.sign(package));
    for (const char *k : {"", "not a key"}) {
        SCOPED_TRACE(k);
        update_set_public_key(k);
        EXPECT_EQ(run_worker(), 0);
        EXPECT_TRUE(snapshot(prog).empty());
        EXPECT_FALSE(exists("_tmp"));
        expect_no_restart();
    }
    EXPECT_EQ(server.count("/pkg/update.zip"), 0);
    EXPECT_EQ(server.count("/pkg/update.zip.sig"), 0);
}

/* Packages that fail the version, the signature or the install: the
 * program folder (and the folder outside it) stays exactly as it was, the
 * work folder is gone again and no restart is asked. */
TEST_F(Update, RefusedPackagesChangeNothing)
{
    KeyPair other;
    std::vector<ZipEntry> good_entries = {{"a.txt", "A", 0, false}, {"old.txt", "new", 0, false}};
    std::string good = make_zip_bytes(scratch(), good_entries);
    std::string changed = good;
    changed[changed.size() / 2] ^= 0x01;
    auto zip = [&](const std::vector<ZipEntry> &e) { return make_zip_bytes(scratch(), e); };
    /* A stored entry whose data no longer match its checksum, last in the
     * archive so that the entries before it are unpacked first. */
    std::string bad_crc = zip({{"a.txt", "A", 0, true}, {"b.txt", "BBBBBBBB", 0, true}});
    size_t at = bad_crc.find("BBBBBBBB");
    ASSERT_NE(at, std::string::npos);
    bad_crc[at + 3] = 'X';
    std::string abs_name = outside + "/abs.txt";

    std::string parent = zip({{"a.txt", "A", 0, false}, {"../x.txt", "X", 0, false}});
    std::string absolute = zip({{"a.txt", "A", 0, false}, {abs_name, "X", 0, false}});
    std::string work = zip({{"a.txt", "A", 0, false}, {"_tmp/stage/0", "X", 0, false}});
    std::string over_folder = zip({{"a.txt", "A", 0, false}, {"keep", "X", 0, false}});
    /* Names that FAT folds to the work folder. */
    std::string work_dot = zip({{"a.txt", "A", 0, false}, {"_tmp./x", "X", 0, false}});
    std::string work_space = zip({{"a.txt", "A", 0, false}, {"_TMP /x", "X", 0, false}});
    /* Folders of the program folder that are links to the folder outside. */
    std::string via_link = zip({{"a.txt", "A", 0, false}, {"skins/evil.txt", "X", 0, false}});
    std::string link_folder = zip({{"a.txt", "A", 0, false}, {"skins/", "", 0, false}});
    std::string deep_link = zip({{"a.txt", "A", 0, false}, {"keep/link/sub/evil.txt", "X", 0, false}});
    std::string not_zip(1000, 'P');
    std::string sig_text = key.sign(good);
    std::string hex = sig_text.substr(sig_text.find('\n') + 1, 128);
    std::string raw(64, '\0');
    ASSERT_EQ(sodium_hex2bin((unsigned char *)&raw[0], 64, hex.data(), 128, nullptr, nullptr, nullptr), 0);
    /* The signature of 0.3 with its version line changed to a newer one. */
    std::string relabelled = key.sign(good, "0.3");
    relabelled.replace(0, 3, newer_version(9));

    struct Case {
        const char *what;
        std::string package;
        std::string sig;      /* empty: none published */
        bool downloaded;      /* the package was fetched */
        bool refused = false; /* its signature was refused and remembered */
    };
    const Case cases[] = {
        {"one byte changed", changed, sig_text, true, true},
        {"other key", good, other.sign(good), true, true},
        {"missing signature", good, "", false},
        {"signature not hex", good, "0.5\n" + std::string(128, 'z') + "\n", false},
        {"raw signature", good, "0.5\n" + raw, false},
        {"signature too long", good, sig_text + std::string(200, '0'), false},
        /* Replays: a package signed without a version, or for a version
         * that is not newer than the running one. */
        {"unversioned signature", good, key.sign_unversioned(good), false},
        {"older version", good, key.sign(good, "0.3"), false},
        {"same version", good, key.sign(good, UPDATE_VERSION), false},
        {"same version written longer", good, key.sign(good, UPDATE_VERSION ".0"), false},
        {"version line changed", good, relabelled, true, true},
        {"signed for another version", good, newer_version(2) + sig_text.substr(sig_text.find('\n')), true, true},
        {"parent segment", parent, key.sign(parent), true},
        {"absolute name", absolute, key.sign(absolute), true},
        {"work folder", work, key.sign(work), true},
        {"work folder with a dot", work_dot, key.sign(work_dot), true},
        {"work folder with a space", work_space, key.sign(work_space), true},
        {"file below a link", via_link, key.sign(via_link), true},
        {"folder that is a link", link_folder, key.sign(link_folder), true},
        {"file below a deeper link", deep_link, key.sign(deep_link), true},
        {"checksum", bad_crc, key.sign(bad_crc), true},
        {"file over folder", over_folder, key.sign(over_folder), true},
        {"not a zip", not_zip, key.sign(not_zip), true},
    };
    write_file(outside + "/keep.txt", "outside");
    ASSERT_EQ(symlink(outside.c_str(), "skins"), 0);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        std::filesystem::remove_all("_tmp", ec);
        std::filesystem::remove_all("_tmp.", ec);
        std::filesystem::remove_all("_TMP ", ec);
        write_file("old.txt", "old");
        std::filesystem::create_directories("keep");
        write_file("keep/inner.txt", "inner");
        unlink("keep/link");
        ASSERT_EQ(symlink(outside.c_str(), "keep/link"), 0);
        auto before = snapshot(prog);
        auto outside_before = snapshot(outside);
        std::string path = "/pkg/" + std::to_string(n++) + ".zip";
        publish(path, c.package, c.sig);

        EXPECT_EQ(run_worker(), 0);
        /* A refused signature is the one change: its record. */
        EXPECT_EQ(exists(UPDATE_REFUSED_FILE), c.refused);
        unlink(UPDATE_REFUSED_FILE);
        EXPECT_EQ(snapshot(prog), before);
        EXPECT_EQ(snapshot(outside), outside_before);
        EXPECT_FALSE(exists(dir / "x.txt"));
        EXPECT_FALSE(exists("_tmp"));
        EXPECT_EQ(server.count(path), c.downloaded ? 1 : 0);
        expect_no_restart();
    }
}

/* Packages past a bound are refused before anything is unpacked: too many
 * entries, an entry or all entries together unpacking to too much (zip
 * bombs). update_check_package, which the publisher's tool runs, says the
 * same. */
TEST_F(Update, BoundsOfThePackage)
{
    std::vector<ZipEntry> many;
    for (int i = 0; i <= UPDATE_ENTRIES_MAX; i++)
        many.push_back({"f" + std::to_string(i), "", 0, true});
    std::vector<ZipEntry> enough(many.begin(), many.end() - 1);
    struct Case {
        const char *what;
        std::function<bool(const std::string &)> make;
        int result;
    };
    const unsigned long entry_max = UPDATE_ENTRY_SIZE_MAX;
    const int total_count = (int)(UPDATE_TOTAL_SIZE_MAX / UPDATE_ENTRY_SIZE_MAX) + 1;
    const Case cases[] = {
        {"entries at the bound", [&](const std::string &p) { return make_zip(p, enough); }, 0},
        {"one entry too many", [&](const std::string &p) { return make_zip(p, many); }, -1},
        {"entry at the bound", [&](const std::string &p) { return make_bomb_zip(p, 1, entry_max); }, 0},
        {"entry past the bound", [&](const std::string &p) { return make_bomb_zip(p, 1, entry_max + 1); }, -1},
        {"total past the bound",
         [&](const std::string &p) { return make_bomb_zip(p, total_count, entry_max); }, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        std::filesystem::remove_all(prog, ec);
        ASSERT_EQ(mkdir(prog.c_str(), 0755), 0);
        ASSERT_EQ(chdir(prog.c_str()), 0);
        std::string package = dir / "bound.zip";
        ASSERT_TRUE(c.make(package));
        EXPECT_EQ(update_check_package(package.c_str()), c.result);
        EXPECT_EQ(update_install(package.c_str()), c.result);
        if (c.result != 0) {
            EXPECT_TRUE(snapshot(prog).empty());
            EXPECT_FALSE(exists("_tmp"));
        } else {
            EXPECT_FALSE(snapshot(prog).empty());
        }
        unlink(package.c_str());
    }
}

/* A target that cannot be opened for writing (a running program) is moved
 * aside to "_tmp/<name>.<index>" and the new file takes its place. */
TEST_F(Update, BusyTargetIsMovedAside)
{
    std::string old_bytes = read_file("/bin/sleep");
    ASSERT_FALSE(old_bytes.empty());
    write_file("busy", old_bytes);
    ASSERT_EQ(chmod("busy", 0755), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl("./busy", "busy", "30", (char *)nullptr);
        _exit(127);
    }
    /* Wait (at most 10 s) until the program runs from the file. */
    bool busy = false;
    for (int i = 0; i < 1000 && !busy; i++) {
        int fd = open("busy", O_WRONLY | O_CLOEXEC);
        if (fd >= 0)
            close(fd);
        busy = fd < 0 && errno == ETXTBSY;
        if (!busy) {
            struct timespec ts = {0, 10 * 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
    }
    EXPECT_TRUE(busy);
    std::string package = dir / "busy.zip";
    ASSERT_TRUE(make_zip(package, {{"first.txt", "1", 0, false}, {"busy", "new busy", 0100755, false}}));
    EXPECT_EQ(update_install(package.c_str()), 0);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(read_file("busy"), "new busy");
    EXPECT_EQ(read_file("_tmp/busy.1"), old_bytes);
    EXPECT_EQ(read_file("first.txt"), "1");
}

/* A failure in any step of the install, also in the middle of moving the
 * files into place, leaves the folder as it was. */
TEST_F(Update, FailurePartWayLeavesTheFolderAsItWas)
{
    std::string package = dir / "package.zip";
    ASSERT_TRUE(make_zip(package, {
                                      {"new/", "", 0, false},
                                      {"new/deep/a.txt", "a", 0, false},
                                      {"old.txt", "new", 0, false},
                                      {"keep/inner.txt", "changed", 0, false},
                                      {"c.txt", "c", 0, false},
                                  }));
    struct Case {
        const char *op;
        int nth;
    };
    /* Renames 1 to 4 move the four files into place; fopen 1 to 4 and
     * mkdir 1 (the stage folder) belong to the unpacking. */
    const Case cases[] = {{"file_rename", 1}, {"file_rename", 2}, {"file_rename", 3},
                          {"file_rename", 4}, {"file_fopen", 4},  {"file_mkdir", 1},
                          {"file_mkdir", 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.nth));
        std::error_code ec;
        std::filesystem::remove_all("_tmp", ec);
        write_file("old.txt", "old");
        std::filesystem::create_directories("keep");
        write_file("keep/inner.txt", "inner");
        auto before = snapshot(prog);
        velk_test_fault_reset();
        velk_test_fault(c.op, c.nth, 1);
        EXPECT_EQ(update_install(package.c_str()), -1);
        velk_test_fault_reset();
        EXPECT_EQ(snapshot(prog), before);
        EXPECT_FALSE(exists("_tmp"));
    }
    EXPECT_EQ(update_install(package.c_str()), 0);
    EXPECT_EQ(read_file("new/deep/a.txt"), "a");
    EXPECT_EQ(read_file("old.txt"), "new");
    EXPECT_EQ(read_file("keep/inner.txt"), "changed");
    EXPECT_EQ(read_file("c.txt"), "c");
}

/* An allocation that fails anywhere in the install ends it with -1 and
 * the folder as it was, never with an abort of the update thread. */
TEST_F(Update, AllocationFailureLeavesTheFolderAsItWas)
{
    std::string package = dir / "package.zip";
    ASSERT_TRUE(make_zip(package, {
                                      {"new/", "", 0, false},
                                      {"new/deep/a.txt", "a", 0, false},
                                      {"old.txt", "new", 0, false},
                                      {"keep/inner.txt", "changed", 0, false},
                                      {"c.txt", "c", 0, false},
                                  }));
    int failed = 0;
    for (long nth = 1; nth < 1000; nth++) {
        SCOPED_TRACE(nth);
        std::error_code ec;
        std::filesystem::remove_all("_tmp", ec);
        write_file("old.txt", "old");
        std::filesystem::create_directories("keep");
        write_file("keep/inner.txt", "inner");
        auto before = snapshot(prog);
        orvo_test::alloc_count = 0;
        orvo_test::alloc_fail_at = nth;
        int r = update_install(package.c_str());
        bool hit = orvo_test::alloc_count >= nth;
        orvo_test::alloc_fail_at = 0;
        if (!hit) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(read_file("keep/inner.txt"), "changed");
            break;
        }
        failed++;
        EXPECT_EQ(r, -1);
        EXPECT_EQ(snapshot(prog), before);
        EXPECT_FALSE(exists("_tmp"));
    }
    /* The install allocates (names, lists), so failures were tried. */
    EXPECT_GT(failed, 3);
}

/* A folder entry whose folder cannot be made (a file stands there) is
 * passed over, as an unpack in place passes it over; a file below it is a
 * failure. A file entry that names a link replaces the link itself. */
TEST_F(Update, FolderEntryOverAFileAndFileOverALink)
{
    write_file("a.txt", "old");
    write_file(outside + "/keep.txt", "outside");
    ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), "link.txt"), 0);
    auto outside_before = snapshot(outside);
    std::string package = dir / "package.zip";
    ASSERT_TRUE(make_zip(package, {{"a.txt/", "", 0, false}, {"b.txt", "B", 0, false},
                                   {"link.txt", "now a file", 0, false}}));
    EXPECT_EQ(update_install(package.c_str()), 0);
    EXPECT_EQ(read_file("a.txt"), "old");
    EXPECT_EQ(read_file("b.txt"), "B");
    struct stat st;
    ASSERT_EQ(lstat("link.txt", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file("link.txt"), "now a file");
    EXPECT_EQ(snapshot(outside), outside_before);

    auto before = snapshot(prog);
    ASSERT_TRUE(make_zip(package, {{"b.txt", "B2", 0, false}, {"a.txt/", "", 0, false},
                                   {"a.txt/c.txt", "C", 0, false}}));
    EXPECT_EQ(update_install(package.c_str()), -1);
    EXPECT_EQ(snapshot(prog), before);
}

/* The same name twice: the later entry wins, as in an unpack in place. */
TEST_F(Update, RepeatedEntryLastOneWins)
{
    write_file("a.txt", "old");
    std::string package = dir / "package.zip";
    ASSERT_TRUE(make_zip(package, {{"a.txt", "first", 0, false}, {"a.txt", "second", 0, false}}));
    EXPECT_EQ(update_install(package.c_str()), 0);
    EXPECT_EQ(read_file("a.txt"), "second");
    EXPECT_EQ(read_file("_tmp/a.txt.0"), "old");
    EXPECT_EQ(read_file("_tmp/a.txt.1"), "first");
}

TEST_F(Update, VerifyFile)
{
    std::string path = dir / "file.bin";
    std::string bytes(100000, 'q');
    write_file(path, bytes);
    unsigned char sig[64];
    char version[32];
    std::string text = key.sign(bytes, "0.7");
    ASSERT_EQ(update_parse_signature(text.data(), (unsigned)text.size(), version, sizeof version, sig), 0);
    EXPECT_STREQ(version, "0.7");
    EXPECT_EQ(update_verify_file(path.c_str(), "0.7", sig, key.pk), 0);
    /* The version is signed with the package. */
    EXPECT_EQ(update_verify_file(path.c_str(), "0.8", sig, key.pk), -1);
    EXPECT_EQ(update_verify_file(path.c_str(), "0.7.0", sig, key.pk), -1);
    EXPECT_EQ(update_verify_file(path.c_str(), "x", sig, key.pk), -1);
    KeyPair other;
    EXPECT_EQ(update_verify_file(path.c_str(), "0.7", sig, other.pk), -1);
    /* A signature over the package alone does not verify. */
    std::string alone = key.sign_unversioned(bytes);
    ASSERT_EQ(sodium_hex2bin(sig, 64, alone.data(), 128, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(update_verify_file(path.c_str(), "0.7", sig, key.pk), -1);
    ASSERT_EQ(update_parse_signature(text.data(), (unsigned)text.size(), version, sizeof version, sig), 0);
    write_file(path, bytes + "x");
    EXPECT_EQ(update_verify_file(path.c_str(), "0.7", sig, key.pk), -1);
    EXPECT_EQ(update_verify_file((dir / "missing").c_str(), "0.7", sig, key.pk), -1);
}

}  // namespace
