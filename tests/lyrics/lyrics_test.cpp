/* Lyrics of the now-playing screen: the LRC line shape, the line selection,
 * the audio fingerprint and the fetch from a lyrics server, which here is the
 * tests' HTTP server on 127.0.0.1, run on a thread of its own. */
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fb.h"
#include "platform/file.h"
#include "platform/md5.h"
#include "platform/velk_test.h"
#include "player/playback/play.h"
#include "player/playback/view_play.h"
#include "player/playback/view_play_lyrics.h"
#include "player/shell/program.h"
#include "player/skin/skin.h"
#include "tests/common/fake_track.h"
#include "tests/common/http_server.h"
#include "tests/common/test_util.h"

namespace {

using orvo_test::eventually;
using orvo_test::thread_count;

std::string md5_hex(const std::string &bytes)
{
    md5_state_t st;
    md5_init(&st);
    md5_append(&st, (const uint8_t *)bytes.data(), (int)bytes.size());
    uint8_t d[16];
    md5_finish(&st, d);
    char hex[33];
    for (int k = 0; k < 16; k++)
        snprintf(hex + 2 * k, 3, "%02x", d[k]);
    return hex;
}

class Lyrics : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/orvo-lyrics-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        set_pos(0);
    }
    void TearDown() override
    {
        view_play_free_lyrics();
        set_pos(0);
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    static void set_pos(int32_t pos)
    {
        pthread_mutex_lock(&play_lock);
        play_pos = pos;
        pthread_mutex_unlock(&play_lock);
    }
    std::string write(const std::string &name, const std::string &bytes)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static bool exists(const std::string &path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }
    std::string listing()
    {
        std::string cmd = "ls -A '" + dir + "'", out;
        FILE *p = popen(cmd.c_str(), "r");
        char buf[256];
        while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr)
            out += buf;
        if (p != nullptr)
            pclose(p);
        return out;
    }
    static std::string shown()
    {
        const char *lines[4];
        int n = view_play_lyrics_lines(lines, 4);
        std::string out;
        for (int k = 0; k < n; k++)
            out += std::string(k ? "|" : "") + lines[k];
        return out;
    }
    std::string dir;
};

TEST(LrcLine, ShapeAndTime)
{
    struct Case {
        const char *line;
        int32_t ms;  /* -1: ignored */
        const char *text;
    };
    const Case cases[] = {
        {"[01:02.50]Hello", 62500, "Hello"},
        {"[01:02:50]Hello", 62500, "Hello"},
        {"[1:02.50]Hello", -1, nullptr},
        {"[01:02.500]Hello", -1, nullptr},
        {"[00:00.00]Intro", -1, nullptr},
        {"[ar:Someone]", -1, nullptr},
        {"[ti:Title]", -1, nullptr},
        {"[00:05.00][00:09.00]Refrain", 5000, "[00:09.00]Refrain"},
        {"[99:59.99]", 5999990, ""},
        {"[01:02.5", -1, nullptr},
        {"", -1, nullptr},
        {" [01:02.50]x", -1, nullptr},
    };
    for (const Case &c : cases) {
        int32_t ms = -1;
        const char *text = nullptr;
        int r = lyrics_parse_line(c.line, &ms, &text);
        if (c.ms < 0) {
            EXPECT_EQ(r, -1) << c.line;
        } else {
            ASSERT_EQ(r, 0) << c.line;
            EXPECT_EQ(ms, c.ms) << c.line;
            EXPECT_STREQ(text, c.text) << c.line;
        }
    }
}

TEST_F(Lyrics, FileKeepsTimedLinesInOrderCutAtLineEnd)
{
    std::string lrc = "[ar:Someone]\r\n[00:03.00]Three\r\n[00:01.00]One\n[00:00.00]Intro\n"
                      "[00:02.00]Two";
    ASSERT_EQ(view_play_lyrics_read_memory(lrc.data(), lrc.size()), 3u);
    ASSERT_TRUE(view_play_lyrics_loaded());
    EXPECT_STREQ(view_play_lyrics[0], "Three");
    EXPECT_EQ(view_play_lyrics_times[0], 3000);
    EXPECT_STREQ(view_play_lyrics[1], "One");
    EXPECT_STREQ(view_play_lyrics[2], "Two");
    std::string none = "[ar:x]\n[ti:y]\n";
    EXPECT_EQ(view_play_lyrics_read_memory(none.data(), none.size()), 0u);
    EXPECT_FALSE(view_play_lyrics_loaded());
    std::string binary("[00:01.00]a\0b\n[00:01\0.00]c\n", 28);
    EXPECT_EQ(view_play_lyrics_read_memory(binary.data(), binary.size()), 1u);
}

/* A UTF-8 byte-order mark before the first line is skipped; elsewhere it
 * stays text, and a line that is only part of one is not timed. */
TEST_F(Lyrics, ByteOrderMarkBeforeTheFirstLine)
{
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        std::string lrc;
        unsigned int count;
        const char *first;
    };
    const Case cases[] = {
        {bom + "[00:01.00]One\n[00:02.00]Two\n", 2, "One"},
        {bom + "[ti:T]\r\n[00:01.00]One\r\n", 1, "One"},
        {"[00:01.00]One\n" + bom + "[00:02.00]Two\n", 1, "One"},
        {"[00:01.00]" + bom + "One\n", 1, "\xEF\xBB\xBFOne"},
        {"\xEF\xBB[00:01.00]One\n[00:02.00]Two\n", 1, "Two"},
        {bom, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lrc);
        EXPECT_EQ(view_play_lyrics_read_memory(c.lrc.data(), c.lrc.size()), c.count);
        if (c.first) {
            ASSERT_TRUE(view_play_lyrics_loaded());
            EXPECT_STREQ(view_play_lyrics[0], c.first);
        }
    }
}

TEST_F(Lyrics, SelectionShowsDueGroupsAndKeepsLinesOnSeekBack)
{
    std::string lrc = "[00:02.00]A\n[00:04.00]B1\n[00:04.00]B2\n[00:04.00]B3\n"
                      "[00:06.00]C\n[00:08.00]D\n[00:08.00]E\n[00:08.00]F\n[00:08.00]G\n[00:08.00]H\n";
    ASSERT_EQ(view_play_lyrics_read_memory(lrc.data(), lrc.size()), 10u);
    EXPECT_EQ(shown(), "");
    set_pos(2000);
    EXPECT_EQ(view_play_lyrics_select(), 1);
    EXPECT_EQ(shown(), "A");
    set_pos(4500);
    view_play_lyrics_select();
    EXPECT_EQ(shown(), "B1|B2|B3");
    EXPECT_EQ(view_play_lyrics_select(), 0);
    /* A seek past many lines: the last three due at once. */
    set_pos(9000);
    view_play_lyrics_select();
    EXPECT_EQ(shown(), "F|G|H");
    /* Back into the group at 4 s: it shows again. */
    set_pos(5000);
    view_play_lyrics_select();
    EXPECT_EQ(shown(), "B1|B2|B3");
    /* Back before the first line: nothing changes until it is due. */
    set_pos(500);
    for (int k = 0; k < 3; k++)
        view_play_lyrics_select();
    EXPECT_EQ(shown(), "B1|B2|B3");
    set_pos(2100);
    view_play_lyrics_select();
    EXPECT_EQ(shown(), "A");
}

TEST_F(Lyrics, SelectionAfterLoadShowsLinesAlreadyDue)
{
    set_pos(7000);
    std::string lrc = "[00:02.00]A\n[00:04.00]B\n[00:06.00]C\n[00:06.00]D\n[00:08.00]E\n";
    ASSERT_EQ(view_play_lyrics_read_memory(lrc.data(), lrc.size()), 5u);
    EXPECT_EQ(shown(), "B|C|D");
}

/* A file is read up to its first 512 KiB and up to 4096 timed lines; what
 * lies past either bound is ignored. */
TEST_F(Lyrics, FileIsReadOnlyUpToItsBounds)
{
    const std::string filler = std::string(100, 'x') + "\n";
    struct Case {
        const char *what;
        std::string lrc;
        unsigned int kept;
    };
    std::string many;
    for (int k = 1; k <= 5000; k++) {
        char line[32];
        snprintf(line, sizeof line, "[%02d:%02d.00]%d\n", k / 60 % 100, k % 60, k);
        many += line;
    }
    std::string before, after, inside;
    for (int k = 0; k < 5300; k++)
        before += filler;  /* 535 300 bytes */
    for (int k = 0; k < 5000; k++)
        inside += filler;  /* 505 000 bytes */
    const Case cases[] = {
        {"line past 512 KiB", before + "[00:01.00]late\n", 0},
        {"line inside 512 KiB", inside + "[00:01.00]in time\n" + filler + filler, 1},
        {"line first, then a huge file", "[00:01.00]first\n" + before + before, 1},
        {"5000 timed lines", many, 4096},
    };
    for (const Case &c : cases) {
        std::string path = write("bounds.lrc", c.lrc);
        FILE *f = fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(view_play_lyrics_read(f), c.kept) << c.what;
        fclose(f);
        EXPECT_EQ(view_play_lyrics_read_memory(c.lrc.data(), c.lrc.size()), c.kept) << c.what;
    }
}

/* The shown lines are placed in the element's box; any 32-bit geometry of a
 * skin is worked out without overflow (the sanitizer build aborts on one). */
TEST_F(Lyrics, DrawnWhateverTheGeometry)
{
    std::string lrc = "[00:01.00]A\n[00:01.00]B\n[00:01.00]C\n";
    set_pos(2000);
    ASSERT_EQ(view_play_lyrics_read_memory(lrc.data(), lrc.size()), 3u);
    ASSERT_EQ(shown(), "A|B|C");
    framebuffer *fb = fb_create(320, 240);
    ASSERT_NE(fb, nullptr);
    const int32_t extremes[] = {INT32_MAX, INT32_MIN, INT32_MIN + 1, -1, 0, 12};
    SkinElement e{};
    for (int32_t a : extremes)
        for (int32_t b : extremes) {
            e.x = a;
            e.y = b;
            e.width = b;
            e.height = a;
            e.font_size = b;
            view_play_lyrics_draw(fb, &e);
            e.y = a;
            e.height = b;
            e.font_size = a;
            view_play_lyrics_draw(fb, &e);
        }
    fb_free(fb);
}

std::string id3(unsigned int size, uint8_t flags)
{
    return orvo_test::id3v2_header(size, 3, flags) + std::string(size, 'T') + ((flags & 0x10) ? std::string("3DI") + std::string(7, 'F') : "");
}

std::string audio(size_t n)
{
    std::string a(n, '\0');
    uint32_t x = 12345;
    for (size_t k = 0; k < n; k++) {
        x = x * 1103515245u + 12345u;
        a[k] = (char)(x >> 16);
    }
    a[0] = (char)0xff;
    return a;
}

TEST_F(Lyrics, FingerprintSkipsTagsAndPaddingAndReadsAtMost160KiB)
{
    char hex[33];
    std::string small = audio(5000);
    std::string plain = write("plain.mp3", small);
    ASSERT_EQ(view_play_lyrics_fingerprint(plain.c_str(), hex), 0);
    EXPECT_EQ(std::string(hex), md5_hex(small));
    std::string tagged = write("tagged.mp3", id3(300, 0) + id3(40, 0x10) + std::string(700, '\0') + small);
    ASSERT_EQ(view_play_lyrics_fingerprint(tagged.c_str(), hex), 0);
    EXPECT_EQ(std::string(hex), md5_hex(small));

    std::string big = audio(300000);
    std::string big_path = write("big.mp3", id3(10, 0) + big);
    ASSERT_EQ(view_play_lyrics_fingerprint(big_path.c_str(), hex), 0);
    EXPECT_EQ(std::string(hex), md5_hex(big.substr(0, 163840)));

    std::string abc = write("abc.mp3", "abc");
    ASSERT_EQ(view_play_lyrics_fingerprint(abc.c_str(), hex), 0);
    EXPECT_STREQ(hex, "900150983cd24fb0d6963f7d28e17f72");

    std::string broken = id3(20, 0);
    broken[8] = (char)0x81;
    std::string broken_path = write("broken.mp3", broken + small);
    EXPECT_EQ(view_play_lyrics_fingerprint(broken_path.c_str(), hex), -1);
    EXPECT_EQ(view_play_lyrics_fingerprint((dir + "/missing.mp3").c_str(), hex), -1);
}

/* The lyrics server's answer to every path: "full" sends the body, "cut"
 * promises more than it sends and closes, "404" refuses. */
void serve(orvo_test::HttpServer &server, const std::string &mode, const std::string &body)
{
    if (mode == "404") {
        server.set("*", {{404, "not found"}});
    } else if (mode == "cut") {
        server.raw("*", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                            std::to_string(body.size() + 1000) + "\r\nConnection: close\r\n\r\n" + body);
    } else {
        server.set("*", body);
    }
}

class Fetch : public Lyrics {
protected:
    void SetUp() override
    {
        Lyrics::SetUp();
        const char *old = getenv("ORVO_LYRICS_HOST");
        saved = old != nullptr ? old : "";
        had = old != nullptr;
        track = write("song.mp3", id3(30, 0) + audio(4000));
        lrc = dir + "/song.lrc";
    }
    void TearDown() override
    {
        if (had)
            setenv("ORVO_LYRICS_HOST", saved.c_str(), 1);
        else
            unsetenv("ORVO_LYRICS_HOST");
        Lyrics::TearDown();
    }
    void use(int port)
    {
        std::string host = "127.0.0.1:" + std::to_string(port);
        setenv("ORVO_LYRICS_HOST", host.c_str(), 1);
    }
    /* Runs the loading thread's body here, for the playing track id. */
    void run(uint32_t id_now)
    {
        auto *req = (view_play_lyrics_request *)calloc(1, sizeof(view_play_lyrics_request));
        req->id = 77;
        snprintf(req->audio, sizeof req->audio, "%s", track.c_str());
        snprintf(req->lrc, sizeof req->lrc, "%s", lrc.c_str());
        pthread_mutex_lock(&play_lock);
        uint32_t saved_id = play_handle_id;
        __atomic_store_n(&play_handle_id, id_now, __ATOMIC_RELEASE);
        pthread_mutex_unlock(&play_lock);
        view_play_lyrics_thread(req);
        pthread_mutex_lock(&play_lock);
        __atomic_store_n(&play_handle_id, saved_id, __ATOMIC_RELEASE);
        pthread_mutex_unlock(&play_lock);
    }
    std::string slurp(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string track, lrc, saved;
    bool had = false;
};

const char body[] = "[ti:Song]\n[00:01.00]First line\n[00:03.00]Second line\n";

TEST_F(Fetch, AnswerIsStoredAndShown)
{
    orvo_test::HttpServer server;
    serve(server, "full", body);
    use(server.port());
    set_pos(1500);
    run(77);
    char hex[33];
    ASSERT_EQ(view_play_lyrics_fingerprint(track.c_str(), hex), 0);
    EXPECT_EQ(server.log(), std::vector<std::string>{std::string("/live-lyrics/fetch/") + hex});
    EXPECT_EQ(slurp(lrc), body);
    ASSERT_TRUE(view_play_lyrics_loaded());
    EXPECT_EQ(shown(), "First line");
    EXPECT_EQ(listing(), "song.lrc\nsong.mp3\n");
}

TEST_F(Fetch, LocalFileIsUsedWithoutAsking)
{
    orvo_test::HttpServer server;
    serve(server, "full", body);
    use(server.port());
    write("song.lrc", "[00:01.00]Local\n");
    set_pos(1000);
    run(77);
    EXPECT_EQ(server.connections(), 0);
    EXPECT_EQ(shown(), "Local");
}

/* The steps of durable writes reported by the platform's test hook. */
std::vector<std::string> durable_steps;

void record_durable_step(const char *step, const char *path)
{
    durable_steps.push_back(std::string(step) + " " + (path ? path : "(stream)"));
}

/* A blank ".lrc" (an older player could leave one empty, or cut it to
 * nothing) is no lyrics: the server is asked again and its answer replaces
 * the file, synced before it takes the name and the folder after. A file
 * with text but no timed line is lyrics without timing, and is kept. */
TEST_F(Fetch, BlankFileIsFetchedAgainAndReplacedDurably)
{
    orvo_test::HttpServer server;
    serve(server, "full", body);
    use(server.port());
    for (const std::string &blank : {std::string(), std::string("\n \t\r\n"), std::string("\xEF\xBB\xBF\n")}) {
        write("song.lrc", blank);
        durable_steps.clear();
        file_test_set_sync_hook(record_durable_step);
        set_pos(1500);
        run(77);
        file_test_set_sync_hook(nullptr);
        EXPECT_EQ(slurp(lrc), body) << blank.size();
        EXPECT_EQ(shown(), "First line") << blank.size();
        EXPECT_EQ(listing(), "song.lrc\nsong.mp3\n");
        EXPECT_EQ(durable_steps, (std::vector<std::string>{"sync (stream)", "rename " + lrc, "sync_folder " + dir}));
        view_play_free_lyrics();
    }
    EXPECT_EQ(server.log().size(), 3u);
    write("song.lrc", "[ti:Song]\nwords without time\n");
    run(77);
    EXPECT_EQ(server.log().size(), 3u) << "a file with text is not fetched again";
    EXPECT_EQ(slurp(lrc), "[ti:Song]\nwords without time\n");
    EXPECT_FALSE(view_play_lyrics_loaded());
}

/* An answer of blanks only holds no lyrics: nothing is stored, and a blank
 * file already there stays as it is. */
TEST_F(Fetch, BlankAnswerIsNotStored)
{
    for (const std::string &answer : {std::string(), std::string(" \r\n\n")}) {
        orvo_test::HttpServer server;
        serve(server, "full", answer);
        use(server.port());
        run(77);
        EXPECT_EQ(server.log().size(), 1u);
        EXPECT_EQ(listing(), "song.mp3\n") << answer.size();
        write("song.lrc", "\n");
        run(77);
        EXPECT_EQ(server.log().size(), 2u);
        EXPECT_EQ(listing(), "song.lrc\nsong.mp3\n") << answer.size();
        EXPECT_EQ(slurp(lrc), "\n");
        EXPECT_FALSE(view_play_lyrics_loaded());
        unlink(lrc.c_str());
    }
}

TEST_F(Fetch, FailuresStoreNothing)
{
    {
        orvo_test::HttpServer refused;
        serve(refused, "404", "");
        use(refused.port());
        run(77);
        EXPECT_EQ(refused.log().size(), 1u);
    }
    EXPECT_FALSE(view_play_lyrics_loaded());
    EXPECT_EQ(listing(), "song.mp3\n");
    int port = orvo_test::closed_port();
    ASSERT_GT(port, 0);
    use(port);
    run(77);
    EXPECT_FALSE(view_play_lyrics_loaded());
    EXPECT_EQ(listing(), "song.mp3\n");
    orvo_test::HttpServer cut;
    serve(cut, "cut", body);
    use(cut.port());
    run(77);
    EXPECT_EQ(cut.log().size(), 1u);
    EXPECT_FALSE(view_play_lyrics_loaded());
    EXPECT_EQ(listing(), "song.mp3\n");
    /* A host that would change the request path is not asked at all. */
    orvo_test::HttpServer asked;
    serve(asked, "full", body);
    for (const char *tail : {"/other?x=", "@evil", "#x"}) {
        std::string host = "127.0.0.1:" + std::to_string(asked.port()) + tail;
        setenv("ORVO_LYRICS_HOST", host.c_str(), 1);
        run(77);
        EXPECT_EQ(asked.connections(), 0) << tail;
        EXPECT_FALSE(view_play_lyrics_loaded());
        EXPECT_EQ(listing(), "song.mp3\n");
    }
}

TEST_F(Fetch, BrokenTagSizeAsksNothing)
{
    orvo_test::HttpServer server;
    serve(server, "full", body);
    use(server.port());
    std::string broken = id3(20, 0);
    broken[6] = (char)0x80;
    track = write("song.mp3", broken + audio(100));
    run(77);
    EXPECT_EQ(server.connections(), 0);
    EXPECT_FALSE(view_play_lyrics_loaded());
    EXPECT_FALSE(exists(lrc));
}

/* The track changes once the whole answer has come: the answer is stored,
 * the lyrics of the track that no longer plays are dropped. */
TEST_F(Fetch, ChangedTrackDropsResultButKeepsFile)
{
    orvo_test::HttpServer server;
    server.handle("*", [](int fd, const orvo_test::HttpServer::Request &) {
        orvo_test::http_send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(strlen(body)) +
                                         "\r\nConnection: close\r\n\r\n" + body);
        pthread_mutex_lock(&play_lock);
        __atomic_store_n(&play_handle_id, 78u, __ATOMIC_RELEASE);
        pthread_mutex_unlock(&play_lock);
        orvo_test::http_wait_for_close(fd);
    });
    use(server.port());
    set_pos(1500);
    run(77);
    EXPECT_EQ(server.log().size(), 1u);
    EXPECT_FALSE(view_play_lyrics_loaded());
    EXPECT_EQ(slurp(lrc), body);
    EXPECT_EQ(listing(), "song.lrc\nsong.mp3\n");
}

/* A loading thread that starts after its track stopped playing asks
 * nothing. */
TEST_F(Fetch, TrackThatNoLongerPlaysAsksNothing)
{
    orvo_test::HttpServer server;
    serve(server, "full", body);
    use(server.port());
    run(78);
    EXPECT_EQ(server.connections(), 0);
    EXPECT_FALSE(view_play_lyrics_loaded());
    EXPECT_EQ(listing(), "song.mp3\n");
}

/* The HTTP timeouts of one test, long enough that a fetch which only a
 * timeout would end outlives every bound the test waits for. */
class SlowTimeouts {
public:
    SlowTimeouts()
    {
        for (const char *name : {"VELK_HTTP_CONNECT_TIMEOUT", "VELK_HTTP_IDLE_TIMEOUT"}) {
            const char *v = getenv(name);
            saved_.push_back({name, v != nullptr ? v : "", v != nullptr});
            setenv(name, "120000", 1);
        }
    }
    ~SlowTimeouts()
    {
        for (const Saved &v : saved_) {
            if (v.had)
                setenv(v.name, v.value.c_str(), 1);
            else
                unsetenv(v.name);
        }
    }

private:
    struct Saved {
        const char *name;
        std::string value;
        bool had;
    };
    std::vector<Saved> saved_;
};

/* A resolver that never answers (through the platform's seam): it holds
 * every look-up of a name until the test lets it go. */
std::mutex hang_lock;
std::condition_variable hang_cond;
bool hang_released;
int hang_waiting;

int hanging_resolver(const char *, const char *, const struct addrinfo *, struct addrinfo **)
{
    std::unique_lock<std::mutex> lock(hang_lock);
    hang_waiting++;
    hang_cond.wait(lock, [] { return hang_released; });
    hang_waiting--;
    return EAI_AGAIN;
}

void hang_release(bool released)
{
    std::lock_guard<std::mutex> lock(hang_lock);
    hang_released = released;
    hang_cond.notify_all();
}

/* A change of track while the fetch waits ends it long before any timeout
 * would, its connection closed; nothing is stored. It waits for a server
 * that accepts and never answers, or for a name look-up that never ends. */
TEST_F(Fetch, TrackChangeEndsAWaitingFetch)
{
    SlowTimeouts slow;
    orvo_test::SilentServer silent;
    ASSERT_GT(silent.port(), 0);
    for (bool lookup : {false, true}) {
        SCOPED_TRACE(lookup ? "name look-up" : "silent server");
        if (lookup) {
            hang_release(false);
            velk_test_set_resolver(hanging_resolver);
            setenv("ORVO_LYRICS_HOST", "lyrics.hang.test", 1);
        } else {
            use(silent.port());
        }
        std::atomic<bool> done{false};
        std::thread loader([&] {
            run(77);
            done = true;
        });
        auto waiting = [&] {
            std::lock_guard<std::mutex> lock(hang_lock);
            return lookup ? hang_waiting == 1 : silent.open_connections() == 1;
        };
        EXPECT_TRUE(eventually(waiting));
        pthread_mutex_lock(&play_lock);
        __atomic_store_n(&play_handle_id, 78u, __ATOMIC_RELEASE);
        pthread_mutex_unlock(&play_lock);
        EXPECT_TRUE(eventually([&] { return done.load(); })) << "the fetch went on waiting";
        EXPECT_TRUE(eventually([&] { return silent.open_connections() == 0; }));
        /* A fetch that failed the test is let go, so the test ends. */
        hang_release(true);
        loader.join();
        velk_test_set_resolver(nullptr);
        EXPECT_FALSE(view_play_lyrics_loaded());
        EXPECT_EQ(listing(), "song.mp3\n");
    }
}

/* Tracks changed every 50 ms against a server that accepts and never
 * answers: the loading threads and the open connections stay within the
 * bound of fetches at once all along, and soon after the changes stop only
 * the playing track's fetch is left; once no track plays, none. */
TEST_F(Fetch, QuickTrackChangesKeepFetchesBounded)
{
    const int changes = 40;
    const int bound = 8;  /* LYRICS_FETCHES_MAX */
    SlowTimeouts slow;
    orvo_test::SilentServer silent;
    ASSERT_GT(silent.port(), 0);
    use(silent.port());
    int base = thread_count();
    ASSERT_GT(base, 0);
    int most_threads = 0, most_open = 0;
    {
        orvo_test::FakeTrack fake;
        for (int k = 0; k < changes; k++) {
            fake.open(track, 0, 0);
            view_play_request_lyrics();
            usleep(50000);
            most_threads = std::max(most_threads, thread_count() - base);
            most_open = std::max(most_open, silent.open_connections());
        }
        EXPECT_LE(most_threads, bound);
        EXPECT_LE(most_open, bound);
        EXPECT_TRUE(eventually([&] { return silent.open_connections() <= 1 && thread_count() <= base + 1; }))
            << silent.open_connections() << " connections and " << thread_count() - base << " threads left";
        EXPECT_GE(silent.connections(), 1);
    }
    EXPECT_TRUE(eventually([&] { return silent.open_connections() == 0 && thread_count() == base; }))
        << silent.open_connections() << " connections and " << thread_count() - base << " threads left";
    EXPECT_EQ(listing(), "song.mp3\n");
}

/* The development server of tools/: its fingerprint names the file it
 * serves, and the player fetches and shows it, in place of the empty
 * ".lrc" an older player left beside the track. */
TEST_F(Fetch, FromTheLyricsServerTool)
{
    const char *src = getenv("ORVO_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    std::string tool = std::string(src) + "/tools/lyrics-server/lyrics-server";
    std::string folder = dir + "/served";
    std::string source = write("source.lrc", "[00:02.00]From the tool\n");
    std::string cmd = "python3 '" + tool + "' add '" + folder + "' '" + track + "' '" + source + "' 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256] = "";
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    char hex[33];
    ASSERT_EQ(view_play_lyrics_fingerprint(track.c_str(), hex), 0);
    EXPECT_EQ(std::string(line), std::string(hex) + "\n");
    unlink(source.c_str());
    write("song.lrc", "");

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execlp("python3", "python3", tool.c_str(), "serve", folder.c_str(), "--port", "0", (char *)nullptr);
        _exit(127);
    }
    close(out[1]);
    FILE *from = fdopen(out[0], "r");
    char banner[512] = "";
    bool started = fgets(banner, sizeof banner, from) != nullptr;
    const char *colon = strrchr(banner, ':');
    if (started && colon != nullptr) {
        use(atoi(colon + 1));
        set_pos(2500);
        run(77);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    fclose(from);
    ASSERT_TRUE(started);
    EXPECT_EQ(shown(), "From the tool");
    EXPECT_EQ(slurp(lrc), "[00:02.00]From the tool\n");
}

/* A FIFO named as the track or as its ".lrc" file blocks nothing: no
 * fingerprint, no question to the server, no lyrics, no file. */
TEST_F(Fetch, FifoTrackOrLrcBlocksNothing)
{
    orvo_test::HttpServer server;
    serve(server, "full", body);
    use(server.port());
    std::string fifo_track = dir + "/pipe.mp3";
    ASSERT_EQ(mkfifo(fifo_track.c_str(), 0644), 0);
    char hex[33];
    int fp = 0;
    EXPECT_FALSE(orvo_test::blocks_on_fifo(fifo_track, [&] { fp = view_play_lyrics_fingerprint(fifo_track.c_str(), hex); }));
    EXPECT_EQ(fp, -1);
    EXPECT_FALSE(orvo_test::blocks_on_fifo(fifo_track, [&] {
        track = fifo_track;
        run(77);
    }));
    EXPECT_EQ(server.connections(), 0);
    EXPECT_FALSE(view_play_lyrics_loaded());

    track = dir + "/song.mp3";
    ASSERT_EQ(mkfifo(lrc.c_str(), 0644), 0);
    EXPECT_FALSE(orvo_test::blocks_on_fifo(lrc, [&] { run(77); }));
    EXPECT_EQ(server.connections(), 0);
    EXPECT_FALSE(view_play_lyrics_loaded());
    struct stat st;
    ASSERT_EQ(lstat(lrc.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the entry is left as it is";
}

/* An answer of at most 512 KiB is stored; a longer one, such as one that
 * never ends, is dropped as soon as it passes the bound: nothing is stored,
 * no temporary file stays. */
TEST_F(Fetch, AnswerPastTheBoundIsDropped)
{
    const size_t bound = 512 * 1024;
    std::string at_bound = body;
    at_bound.resize(bound, 'x');
    {
        orvo_test::HttpServer server;
        serve(server, "full", at_bound);
        use(server.port());
        set_pos(1500);
        run(77);
        EXPECT_EQ(slurp(lrc).size(), bound);
        EXPECT_EQ(shown(), "First line");
        unlink(lrc.c_str());
        view_play_free_lyrics();
    }
    {
        orvo_test::HttpServer server;
        serve(server, "full", at_bound + "y");
        use(server.port());
        run(77);
        EXPECT_FALSE(view_play_lyrics_loaded());
        EXPECT_EQ(listing(), "song.mp3\n");
    }
    /* No length, no end: the server sends until the player hangs up (or,
     * for a player that never would, until 16 MB went out). */
    std::atomic<size_t> sent{0};
    orvo_test::HttpServer endless;
    endless.handle("*", [&sent](int fd, const orvo_test::HttpServer::Request &) {
        orvo_test::http_send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n[00:01.00]Again\n");
        std::string piece(65536, 'z');
        while (sent < (16u << 20)) {
            ssize_t n = send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += (size_t)n;
        }
    });
    use(endless.port());
    run(77);
    EXPECT_FALSE(view_play_lyrics_loaded());
    EXPECT_EQ(listing(), "song.mp3\n");
    EXPECT_LT(sent.load(), (size_t)(16u << 20)) << "the player read on past the bound";
}

/* Storage full: the first failed write ends the fetch and the connection
 * at once, instead of reading the rest of the answer into nothing. The
 * fetch runs in a child process whose file size limit makes every write
 * to the temporary file fail. */
TEST_F(Fetch, FirstFailedWriteEndsTheFetch)
{
    std::atomic<int> hung_up{-1};
    orvo_test::HttpServer server;
    server.handle("*", [&hung_up](int fd, const orvo_test::HttpServer::Request &) {
        const size_t total = 300000;
        orvo_test::http_send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) +
                                         "\r\nConnection: close\r\n\r\n" + std::string(65536, 'a'));
        /* Waits for the player to hang up, at most 5 s (a player that goes
         * on reading would not), then sends the rest. */
        pollfd p = {fd, POLLIN | POLLRDHUP, 0};
        bool closed = false;
        for (int k = 0; k < 500 && !closed; k++) {
            char c;
            closed = poll(&p, 1, 10) > 0 && recv(fd, &c, 1, MSG_DONTWAIT) == 0;
        }
        hung_up = closed;
        if (!closed)
            orvo_test::http_send_all(fd, std::string(total - 65536, 'b'));
    });
    use(server.port());
    char hex[33];
    ASSERT_EQ(view_play_lyrics_fingerprint(track.c_str(), hex), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {1, 1};
        setrlimit(RLIMIT_FSIZE, &lim);
        _exit(view_play_lyrics_fetch(hex, lrc.c_str(), __atomic_load_n(&play_handle_id, __ATOMIC_ACQUIRE)) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the fetch did not fail";
    for (int k = 0; k < 1000 && hung_up < 0; k++)
        usleep(10000);
    EXPECT_EQ(hung_up.load(), 1);
    EXPECT_EQ(listing(), "song.mp3\n");
}

/* The player quits while the fetch waits for a slow server: the screen's
 * exit removes the temporary file at once, and the fetch, when its read
 * returns, stores nothing. */
TEST_F(Fetch, QuitDuringSlowAnswerLeavesNoFile)
{
    std::atomic<bool> release{false};
    orvo_test::HttpServer server;
    server.handle("*", [&release](int fd, const orvo_test::HttpServer::Request &) {
        orvo_test::http_send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: "
                                     "close\r\n\r\n[00:01.00]Slow\n");
        for (int k = 0; k < 2000 && !release; k++)
            usleep(10000);
    });
    use(server.port());
    std::thread loader([this] { run(77); });
    /* The fetch has begun once its temporary file is there. */
    std::string seen;
    for (int k = 0; k < 2000; k++) {
        seen = listing();
        if (seen.find("song.lrc.") != std::string::npos)
            break;
        usleep(10000);
    }
    EXPECT_NE(seen.find("song.lrc."), std::string::npos) << seen;
    __atomic_store_n(&program_running, (uint8_t)0, __ATOMIC_SEQ_CST);
    view_play_free_lyrics();  /* the screen's exit */
    EXPECT_EQ(listing(), "song.mp3\n");
    release = true;
    loader.join();
    __atomic_store_n(&program_running, (uint8_t)1, __ATOMIC_SEQ_CST);
    EXPECT_EQ(listing(), "song.mp3\n");
    EXPECT_FALSE(view_play_lyrics_loaded());
}

}  // namespace
