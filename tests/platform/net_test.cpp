/* http_open and sock_read against the tests' HTTP server on 127.0.0.1: body
 * framings, answers that give none, redirects, URLs that must never reach a
 * server, timeouts and the request itself. The same answers also go through
 * the reader's memory entry in pieces of every size, and URLs through the
 * URL entry, so every framing boundary is crossed. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <netdb.h>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/net.h"
#include "platform/velk_test.h"
#include "tests/common/http_server.h"

namespace {

using orvo_test::eventually;
using orvo_test::thread_count;

using orvo_test::HttpServer;
using orvo_test::SilentServer;

// The length is also written out by hand in body_cases, as Content-Length 5000 and as the chunk
// size 1388 (0x1388 = 5000), so a change here has to change both literals.
const std::string big(5000, 'x');   /* more than one receive buffer */

// Frames data as one HTTP chunk: the size in hex, a line end, the bytes, a line end. chunk("the ")
// gives "4\r\nthe \r\n". Empty data would give "0\r\n\r\n", which is the last chunk plus an empty
// trailer and so ends the body.
std::string chunk(const std::string &data)
{
    // A 64-bit size takes at most 16 hex digits; with CR, LF and the terminating NUL that is 19
    // bytes.
    char head[32];
    snprintf(head, sizeof head, "%zx\r\n", data.size());
    return head + data + "\r\n";
}

/* Reads the whole body in pieces of at most piece bytes; the last
 * sock_read result (0 or -1). */
int read_body(sock *s, std::string *body, int piece = 1024)
{
    // The buffer holds exactly piece bytes, so a read that writes more than it was asked for
    // leaves the allocation and shows up in a sanitizer build.
    std::vector<char> buf((size_t)piece);
    // The cap turns a reader that never reports an end into the result -2, which differs from 0,
    // from -1 and from the -3 of fetch.
    for (int i = 0; i < 100000; i++) {
        int n = sock_read(s, buf.data(), piece);
        if (n <= 0)
            return n;
        EXPECT_LE(n, piece);
        body->append(buf.data(), (size_t)n);
    }
    return -2;
}

// Time for measuring spans. The monotonic clock does not jump when the wall clock is set; 2 s and
// 345678901 ns give 2345.
long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* A resolver for the tests, in place of getaddrinfo: "hang.test" never
 * answers until the test lets it go, "loop.test" is 127.0.0.1. */
std::mutex fake_lock;
// Used with fake_lock and signalled when fake_released becomes true.
std::condition_variable fake_cond;
// Stays true until fake_reset, so a look-up of "hang.test" that begins after a release returns at
// once instead of waiting.
bool fake_released;
int fake_waiting;   /* calls inside the resolver now */
// Counts every entry into the resolver, for any host, since the last fake_reset.
int fake_calls;

// Stands in for getaddrinfo and keeps its contract: an EAI code on failure with *list left alone,
// or 0 with a list that the real getaddrinfo allocated. Names other than the two known ones get
// EAI_NONAME.
int fake_resolver(const char *host, const char *port, const struct addrinfo *hints, struct addrinfo **list)
{
    std::unique_lock<std::mutex> lock(fake_lock);
    fake_calls++;
    if (strcmp(host, "hang.test") == 0) {
        fake_waiting++;
        // The wait gives up fake_lock while it sleeps, so other look-ups and fake_count can go on.
        // The predicate covers both a spurious wake-up and a release that came before the wait.
        fake_cond.wait(lock, [] { return fake_released; });
        fake_waiting--;
        return EAI_AGAIN;
    }
    if (strcmp(host, "loop.test") != 0)
        return EAI_NONAME;
    // The counters are done with, so the lock is dropped before the real call and does not hold up
    // other threads for its length.
    lock.unlock();
    // The hints are const, so the flag goes into a copy. AI_NUMERICHOST makes getaddrinfo convert
    // the address text without asking any name service.
    struct addrinfo numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    return getaddrinfo("127.0.0.1", port, &numeric, list);
}

// Makes "hang.test" hang again and restarts the call count. fake_waiting is left alone because it
// is a live count that each waiting thread lowers itself; zeroing it would make it negative when
// such a thread leaves.
void fake_reset()
{
    std::lock_guard<std::mutex> lock(fake_lock);
    fake_released = false;
    fake_calls = 0;
}

// Lets every waiting look-up go. The flag is set under the lock so that a thread between its check
// of the predicate and its sleep cannot miss the notification.
void fake_release()
{
    std::lock_guard<std::mutex> lock(fake_lock);
    fake_released = true;
    fake_cond.notify_all();
}

// Takes the counter by reference so that it is read after the lock is taken; passed by value, it
// would be read in the caller, outside the lock.
int fake_count(const int &n)
{
    std::lock_guard<std::mutex> lock(fake_lock);
    return n;
}

/* Whether the call of http_open_cancel on a thread of its own returned
 * within 20 s (a bound far past the 300 ms the tests wait for), and what it
 * gave in *s. A call that did not is cancelled and its resolver let go, so
 * that a failing test still ends. */
bool opens_in_time(std::future<sock *> &call, sock **s);

// Atomic because a test or its helper thread sets it while the thread inside the library polls it
// through cancel_test. It stays true once set, so each use begins by clearing it.
std::atomic<bool> cancel_flag{false};

// The cancel callback handed to http_open_cancel: nonzero means stop. It also checks that the user
// pointer comes through unchanged.
int cancel_test(void *user)
{
    EXPECT_EQ(user, (void *)&cancel_flag);
    return cancel_flag.load() ? 1 : 0;
}

std::future<sock *> open_async(const std::string &url)
{
    // The URL is captured by value because callers pass temporaries that are gone before the
    // thread may run. The destructor of a future from std::async waits for its task, so a call
    // that never returned would hang the test; opens_in_time exists to prevent that.
    return std::async(std::launch::async, [url] { return http_open_cancel(url.c_str(), cancel_test, &cancel_flag); });
}

bool opens_in_time(std::future<sock *> &call, sock **s)
{
    // The future stays valid after a timeout, so the call can still be pushed to its end below and
    // its result collected.
    bool in_time = call.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!in_time) {
        // Both ways out are used because the call may be stuck either in the fake look-up or in a
        // wait that polls the cancel flag. Without them the get() below could block for good.
        fake_release();
        cancel_flag = true;
    }
    *s = call.get();
    // Reports the timing alone; a call that finished late still leaves its socket in *s.
    return in_time;
}

/* The head of an answer with headers of about size bytes in all. */
std::string padded_head(size_t size)
{
    // The length is fixed at 2, so a caller that wants a complete answer appends a two-byte body
    // such as "ok".
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    // One padding line is 7 + 93 + 2 = 102 bytes. From the 36 bytes above, size 16000 takes 156
    // lines and ends at 15950 with the closing empty line; 17000 takes 166 and ends at 16970. The
    // first has to be accepted and the second refused, so the head bound lies between them.
    while (head.size() + 102 < size)
        head += "X-Pad: " + std::string(93, 'p') + "\r\n";
    return head + "\r\n";
}

// Fixture with one server per test: GoogleTest builds a new object for each test, so the routes,
// the log and the connection count start afresh and tests can compare absolute counts. Library
// start and stop happen once for the suite.
class NetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(sock_init(), 0); }
    static void TearDownTestSuite() { EXPECT_EQ(sock_exit(), 0); }
    // A zero port means there is no server to talk to; a fatal failure in SetUp keeps the test
    // body from running.
    void SetUp() override { ASSERT_NE(server.port(), 0); }
    // Undoes the state that outlives the fixture: environment variables, armed faults and the
    // resolver belong to the whole process, and a test that stops at an ASSERT never reaches its
    // own cleanup.
    void TearDown() override
    {
        unsetenv("VELK_HTTP_IDLE_TIMEOUT");
        unsetenv("VELK_HTTP_CONNECT_TIMEOUT");
        velk_test_fault_reset();
        // Comes before the resolver is taken out, so that a look-up thread a failed test left
        // waiting can end.
        fake_release();
        velk_test_set_resolver(nullptr);
    }
    /* Opens the URL and reads its body; -3 when it gave none. */
    int fetch(const std::string &url, std::string *body, int piece = 1024)
    {
        sock *s = http_open(url.c_str());
        if (!s)
            return -3;
        // The bytes are appended to *body, so a caller that uses the same string again clears it
        // first.
        int r = read_body(s, body, piece);
        EXPECT_EQ(sock_close(s), 0);
        return r;
    }
    // Declared as a member so that it outlives the test body and TearDown, and handlers still
    // running have a server behind them.
    HttpServer server;
};

/* Answers with a body: what the reader gives and how it ends (0 complete,
 * -1 a read error after the bytes that came). */
struct BodyCase {
    const char *what;
    std::string answer;
    // For a case that ends in an error this is the part delivered before it: "hello" and then
    // "part" of a nine-byte chunk give "hellopart".
    std::string body;
    // The memory entry reports the same ending differently: 0 here becomes the status there, and
    // -1 becomes -2.
    int last;
    // Checked against the memory entry alone, since http_open does not hand the status out.
    int status = 200;
};

// One table for both the socket and the memory tests, so the two ways into the reader are held to
// the same results. A new case needs a head that is accepted; refused heads belong in
// HeadsThatGiveNone.
std::vector<BodyCase> body_cases()
{
    // Some cases hide their point. "1 ; ext" announces a one-byte chunk that holds the space
    // between "hello" and "world", and "0005" shows that leading zeros count for nothing. The 204
    // answer has no body although it declares seven bytes. The size 10000000000000000 is 2 to the
    // power 64, one more than 64 bits hold. A declared chunk of 2 before "hello" yields "he" and
    // then fails, because the line end is not where it has to be.
    return {
        {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world", "hello world", 0},
        {"bytes past the length are dropped",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello world", "hello", 0},
        {"same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\nabc",
         "abc", 0},
        {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "", 0},
        {"big body", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + big, big, 0},
        {"chunked with extension and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5;name=\"v;x\"\r\nhello\r\n1 ; ext\r\n \r\n0005\r\nworld\r\n"
         "0\r\nExpires: never\r\nX-Sum: 1\r\n\r\n",
         "hello world", 0},
        {"chunked, big chunk, capital hex",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n" + chunk("a") + "1388\r\n" + big +
             "\r\n" + chunk("z") + "0\r\n\r\n",
         "a" + big + "z", 0},
        {"chunked with bare line feeds",
         "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n3\nabc\n0\n\n", "abc", 0},
        {"until close", "HTTP/1.0 200 OK\r\nServer: old\r\n\r\nuntil the end", "until the end", 0},
        {"interim answers skipped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         "ok", 0},
        {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\nignored", "", 0, 204},
        {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", "ok", 0},
        {"head near the bound", padded_head(16000) + "ok", "ok", 0},
        {"length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", "0123456789", -1},
        {"chunked cut in the data",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n9\r\npart", "hellopart", -1},
        {"chunked without the last chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", "hello", -1},
        {"chunked cut in the trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\nX: 1\r\n", "hi", -1},
        {"chunk size not hex",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n", "hello", -1},
        {"chunk size missing", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n;x\r\n", "", -1},
        {"chunk size with junk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5 x\r\n", "", -1},
        {"chunk size overflows",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\nx", "", -1},
        {"chunk data too long",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhello\r\n0\r\n\r\n", "he", -1},
        {"control byte in an extension",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;\x01\r\nhi\r\n0\r\n\r\n", "", -1},
    };
}

TEST_F(NetTest, BodiesFromTheServer)
{
    for (const BodyCase &c : body_cases()) {
        SCOPED_TRACE(c.what);
        server.raw("/body", c.answer);
        // One byte at a time puts a return to the caller between any two body bytes, 3 does not
        // divide most lengths evenly, and 4096 is less than the 5000 bytes of the big body, which
        // therefore still needs more than one read.
        for (int piece : {1, 3, 4096}) {
            std::string body;
            EXPECT_EQ(fetch(server.url("/body"), &body, piece), c.last) << piece;
            EXPECT_EQ(body, c.body) << piece;
        }
    }
}

TEST_F(NetTest, BodiesFromMemoryInPieces)
{
    for (const BodyCase &c : body_cases()) {
        // Pieces of 1 separate the CR from the LF of every line end and split every number; the
        // other sizes move the cuts to different places in the head and the chunks.
        for (size_t piece : {(size_t)0, (size_t)1, (size_t)2, (size_t)7, (size_t)1000}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            // A body is never longer than the answer it came in, so it fits. The extra byte keeps
            // the buffer from being empty.
            std::string body(c.answer.size() + 1, '\0');
            // Goes in as the room in the buffer and comes back as the number of bytes stored,
            // which the resize below uses to cut the padding off.
            size_t size = body.size();
            int r = velk_test_http_parse(c.answer.data(), c.answer.size(), piece, &body[0], &size);
            body.resize(size);
            // -2 means that the head was accepted and the body broke off or was malformed, as
            // opposed to -1 for a refused head.
            EXPECT_EQ(r, c.last == 0 ? c.status : -2);
            EXPECT_EQ(body, c.body);
        }
    }
    /* The body buffer bounds what is kept, not what is read. */
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";
    // Four bytes of room for a ten-byte body: the result is still 200, the size comes back as 4
    // and the rest is read but not kept.
    char small[4];
    size_t size = sizeof small;
    EXPECT_EQ(velk_test_http_parse(answer.data(), answer.size(), 0, small, &size), 200);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::string(small, 4), "0123");
}

/* Damaged answers (bytes changed, cut, repeated) end in a result, never in a
 * read past the input or the body buffer (the sanitizer build watches). */
TEST_F(NetTest, DamagedAnswersEndCleanly)
{
    // A fixed seed gives the same damage on every run, so a failure can be repeated. It must not
    // be zero: shifts and exclusive-ors of zero stay zero, and every choice would be the same.
    uint32_t x = 2463534242u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    // Mostly bytes that mean something to the parser, such as line ends, colons, digits and hex
    // letters, so that damage often yields another almost valid answer. The "- 1" where it is used
    // leaves out the terminating NUL.
    const char noise[] = "\r\n:; 0123456789abcdefxHTTP/1.1 \t\x01\xff";
    int complete = 0;
    for (const BodyCase &c : body_cases()) {
        for (int round = 0; round < 60; round++) {
            std::string a = c.answer;
            // Zero to three bytes are changed, so about a quarter of the rounds skip this kind of
            // damage.
            for (uint32_t k = next() % 4; k > 0 && !a.empty(); k--)
                a[next() % a.size()] = noise[next() % (sizeof noise - 1)];
            // The new length runs from 0 to the full size, both included, so an empty answer and
            // an uncut one can occur too.
            if (round % 3 == 1)
                a.resize(next() % (a.size() + 1));
            // Repeats a prefix of the answer after its end. Round 7 meets both conditions (7 % 3 =
            // 1, 7 % 5 = 2) and is first cut and then extended.
            if (round % 5 == 2)
                a += a.substr(0, next() % (a.size() + 1));
            // An allocation of exactly the input size lets the sanitizer catch a read one byte
            // past the end; in the string itself, that read would land on the terminating NUL and
            // pass unnoticed.
            std::vector<char> copy(a.begin(), a.end());
            // Much smaller than the big bodies, so the bound on stored bytes is put to use as
            // well.
            char body[64];
            size_t size = sizeof body;
            int r = velk_test_http_parse(copy.data(), copy.size(), next() % 9, body, &size);
            EXPECT_TRUE(r == -1 || r == -2 || (r >= 100 && r <= 599)) << r;
            EXPECT_LE(size, sizeof body);
            complete += r >= 200;
        }
    }
    // Guards the loop against proving nothing: a parser that refused every input would pass the
    // checks above, but would never count a completed answer.
    EXPECT_GT(complete, 0);
}

/* Heads that must give none: the status, the shape, the framing, the size. */
TEST_F(NetTest, HeadsThatGiveNone)
{
    struct Case {
        const char *what;
        std::string answer;
        int parsed;   /* result of the memory entry: a status, or -1 refused */
    };
    // The first six heads are well formed, so the memory entry gives their status, while http_open
    // gives none because of the status or an unusable Location. The others are refused by the
    // parser itself. The huge length, about 1.23e18, would fit a signed 64-bit number, so what
    // refuses it is a lower limit and not an overflow. "2, 2" in one field is refused although
    // body_cases accepts the same length in two fields.
    const Case cases[] = {
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope", 404},
        {"server error", "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n", 500},
        {"not modified", "HTTP/1.1 304 Not Modified\r\n\r\n", 304},
        {"redirect without Location", "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", 302},
        {"redirect with two Locations",
         "HTTP/1.1 302 Found\r\nLocation: /a\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n", 302},
        {"redirect with an empty Location", "HTTP/1.1 302 Found\r\nLocation: \r\n\r\n", 302},
        {"nothing at all", "", -1},
        {"not HTTP", "hello there\r\n\r\n", -1},
        {"HTTP/2", "HTTP/2 200 OK\r\nContent-Length: 0\r\n\r\n", -1},
        {"HTTP/1.2", "HTTP/1.2 200 OK\r\nContent-Length: 0\r\n\r\n", -1},
        {"two-digit status", "HTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n", -1},
        {"status out of range", "HTTP/1.1 999 What\r\nContent-Length: 0\r\n\r\n", -1},
        {"head cut short", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", -1},
        {"bare CR in the status line", "HTTP/1.1 200 O\rK\r\nContent-Length: 0\r\n\r\n", -1},
        {"field without colon", "HTTP/1.1 200 OK\r\nContent-Length 2\r\n\r\nok", -1},
        {"space before colon", "HTTP/1.1 200 OK\r\nContent-Length : 2\r\n\r\nok", -1},
        {"folded field", "HTTP/1.1 200 OK\r\nX-A: 1\r\n  more\r\nContent-Length: 0\r\n\r\n", -1},
        {"control byte in a value", "HTTP/1.1 200 OK\r\nX-A: a\x01z\r\nContent-Length: 0\r\n\r\n", -1},
        {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello",
         -1},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", -1},
        {"signed length", "HTTP/1.1 200 OK\r\nContent-Length: +2\r\n\r\nok", -1},
        {"length with junk", "HTTP/1.1 200 OK\r\nContent-Length: 2x\r\n\r\nok", -1},
        {"length list", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\n\r\nok", -1},
        {"empty length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\nok", -1},
        {"huge length", "HTTP/1.1 200 OK\r\nContent-Length: 1234567890123456789\r\n\r\nok", -1},
        {"length and chunked",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         -1},
        {"unknown coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", -1},
        {"chunked twice",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", -1},
        {"chunked in HTTP/1.0", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", -1},
        {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", -1},
        {"head over the bound", padded_head(17000) + "ok", -1},
        {"interim heads over the bound",
         [] {
             // Each interim head is 25 bytes, far within the bound, but a thousand of them make
             // 25000. Interim heads have to be limited as a run, or a server could keep a call
             // busy with them for ever.
             std::string s;
             for (int k = 0; k < 1000; k++)
                 s += "HTTP/1.1 100 Continue\r\n\r\n";
             return s + "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
         }(),
         -1},
        {"line over the bound",
         "HTTP/1.1 200 OK\r\nX-Long: " + std::string(5000, 'l') + "\r\nContent-Length: 0\r\n\r\n", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        server.raw("/head", c.answer);
        EXPECT_EQ(http_open(server.url("/head").c_str()), nullptr);
        size_t size = 0;
        // The capacity is 0, so a null body buffer is in order; what counts here is the verdict on
        // the head.
        int r = velk_test_http_parse(c.answer.data(), c.answer.size(), 5, nullptr, &size);
        // A refusal has to be exactly -1. A result of -2 would mean that the bad head got through
        // and the failure came later, in the body.
        EXPECT_EQ(r, c.parsed < 0 ? -1 : c.parsed);
    }
}

TEST_F(NetTest, RedirectsAreFollowedWithoutTheirBodies)
{
    /* Absolute URL, relative path, a path with "..", a network-path
     * reference, an absolute path: 301, 302, 303, 307 and 308. */
    server.raw("/r/1", "HTTP/1.1 302 Found\r\nLocation: " + server.url("/r/dir/2") +
                           "\r\nContent-Length: 5\r\n\r\nmoved");
    // Relative to /r/dir/2 the reference "3" names /r/dir/3, and the fragment is not sent. The
    // chunked "moved" body must not turn up in the result.
    server.raw("/r/dir/2", "HTTP/1.1 307 Temporary\r\nLocation: 3#frag\r\n"
                           "Transfer-Encoding: chunked\r\n\r\n5\r\nmoved\r\n0\r\n\r\n");
    // A lower-case field name and blanks around the value. From /r/dir/3 the ".." leaves /r/, so
    // the target is /r/4 with its query.
    server.raw("/r/dir/3", "HTTP/1.1 308 Permanent\r\nlocation:   ../4?q=1  \r\n\r\n");
    // A network-path reference brings its own host and port and takes just the scheme from the
    // current URL.
    server.raw("/r/4?q=1", "HTTP/1.1 303 See Other\r\nLocation: //" + server.host() +
                               "/r/5\r\nContent-Length: 0\r\n\r\n");
    server.raw("/r/5", "HTTP/1.1 301 Moved\r\nLocation: /final\r\nContent-Length: 0\r\n\r\n");
    server.raw("/final", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk("the ") +
                             chunk(big) + chunk("end") + "0\r\n\r\n");
    std::string body;
    // Five hops lead to /final, which is the full number that RedirectsThatGiveNone shows to be
    // allowed.
    EXPECT_EQ(fetch(server.url("/r/1"), &body), 0);
    EXPECT_EQ(body, "the " + big + "end");
    // The log proves that each step was requested once and in order, which the body alone could
    // not show.
    EXPECT_EQ(server.log(),
              (std::vector<std::string>{"/r/1", "/r/dir/2", "/r/dir/3", "/r/4?q=1", "/r/5", "/final"}));
}

TEST_F(NetTest, RedirectsThatGiveNone)
{
    /* Five redirects are followed, a sixth is not. */
    for (int k = 0; k < 6; k++)
        server.raw("/hop/" + std::to_string(k), "HTTP/1.1 302 Found\r\nLocation: /hop/" +
                                                    std::to_string(k + 1) + "\r\n\r\n");
    server.set("/hop/6", "arrived");
    std::string body;
    // From /hop/1 it takes five redirects to reach /hop/6. Starting at /hop/0 takes six, so the
    // same chain tests both sides of the limit.
    EXPECT_EQ(fetch(server.url("/hop/1"), &body), 0);
    EXPECT_EQ(body, "arrived");
    EXPECT_EQ(server.count("/hop/0"), 0);
    EXPECT_EQ(fetch(server.url("/hop/0"), &body), -3);
    EXPECT_EQ(server.count("/hop/0"), 1);
    // The count stays at the 1 left by the first fetch, so the second stopped before asking for
    // /hop/6.
    EXPECT_EQ(server.count("/hop/6"), 1) << "the sixth redirect was followed";

    struct Case {
        const char *what;
        std::string location;
    };
    // Where a target can name a host it names this same server, so following it wrongly would show
    // up in the connection count.
    const Case cases[] = {
        {"https", "https://" + server.host() + "/ok"},
        {"ftp", "ftp://" + server.host() + "/ok"},
        {"file", "file:///etc/hostname"},
        {"other scheme", "javascript:alert(1)"},
        {"user information", "http://user@" + server.host() + "/ok"},
        {"space", "/o k"},
        {"bad port", "http://127.0.0.1:0/ok"},
    };
    server.set("/ok", "fine");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        server.raw("/away", "HTTP/1.1 301 Moved\r\nLocation: " + c.location + "\r\nContent-Length: 0\r\n\r\n");
        // Opening /away costs one connection; a second one would be the redirect being followed.
        int before = server.connections();
        EXPECT_EQ(http_open(server.url("/away").c_str()), nullptr);
        EXPECT_EQ(server.connections(), before + 1) << "the redirect was followed";
    }
    EXPECT_EQ(server.count("/ok"), 0);
}

/* URLs that are refused never reach the server; the rest name the right
 * host and target. */
TEST_F(NetTest, UrlsAreTakenApartSafely)
{
    struct Case {
        const char *base;   /* nullptr: ref is a URL given to http_open */
        std::string ref;
        const char *request;   /* "HOST TARGET", nullptr: refused */
    };
    const std::string long_path(2047 - strlen("http://h/"), 'a');
    // Accepted URLs keep the case of the host, lose port 80 and the fragment, and get "/" when the
    // path is empty. Dot segments are resolved: in /a/./b/../../c/ the first ".." takes away b,
    // the second a, leaving /c/. References drop the last segment of the base first: "../d?e" on
    // /a/b/c goes to /a/b/, then /a/, then /a/d?e. Surplus ".." stops at the root. "?z" keeps the
    // base path, and "#f" keeps the query as well.
    const Case cases[] = {
        {nullptr, "http://example.org", "example.org /"},
        {nullptr, "http://example.org:8080/a/b?c=d&e#frag", "example.org:8080 /a/b?c=d&e"},
        {nullptr, "http://Example.ORG:80/x", "Example.ORG /x"},
        {nullptr, "HTTP://h/x", "h /x"},
        {nullptr, "http://h?q=1", "h /?q=1"},
        {nullptr, "http://h/a/./b/../../c/", "h /c/"},
        {nullptr, "http://h/../x", "h /x"},
        {nullptr, "http://h/%0D%0AX:%201", "h /%0D%0AX:%201"},
        {nullptr, "http://127.0.0.1:65535/", "127.0.0.1:65535 /"},
        {nullptr, "http://[::1]:8080/x", "[::1]:8080 /x"},
        {nullptr, "http://[2001:db8::7]/", "[2001:db8::7] /"},
        {nullptr, "http://h/" + long_path, "ok"},
        {nullptr, "http://h/" + long_path + "a", nullptr},
        {nullptr, "https://h/", nullptr},
        {nullptr, "ftp://h/", nullptr},
        {nullptr, "file:///etc/passwd", nullptr},
        {nullptr, "h/x", nullptr},
        {nullptr, "//h/x", nullptr},
        {nullptr, "http:/h/x", nullptr},
        {nullptr, "http://", nullptr},
        {nullptr, "http:///x", nullptr},
        {nullptr, "http://user@h/", nullptr},
        {nullptr, "http://user:pw@h/", nullptr},
        {nullptr, "http://h:0/", nullptr},
        {nullptr, "http://h:65536/", nullptr},
        {nullptr, "http://h:/", nullptr},
        {nullptr, "http://h:8a/", nullptr},
        {nullptr, "http://h:123456/", nullptr},
        {nullptr, "http://h /x", nullptr},
        {nullptr, "http://h/a b", nullptr},
        {nullptr, "http://h/x\r\nX-Evil: 1", nullptr},
        {nullptr, "http://h/x\n", nullptr},
        {nullptr, "http://h/\tx", nullptr},
        {nullptr, "http://h/\x7f", nullptr},
        {nullptr, "http://h/caf\xc3\xa9", nullptr},
        {nullptr, "http://h$x/", nullptr},
        {nullptr, "http://[::1/", nullptr},
        {nullptr, "http://[fe80::1%25eth0]/", nullptr},
        {nullptr, "http://[::1]x/", nullptr},
        {nullptr, "http://[not:an:address]/", nullptr},
        {"http://h:81/a/b/c?q", "/x", "h:81 /x"},
        {"http://h:81/a/b/c?q", "d", "h:81 /a/b/d"},
        {"http://h:81/a/b/c?q", "../d?e", "h:81 /a/d?e"},
        {"http://h:81/a/b/c?q", "../../../../d", "h:81 /d"},
        {"http://h:81/a/b/c?q", "./", "h:81 /a/b/"},
        {"http://h:81/a/b/c?q", "?z", "h:81 /a/b/c?z"},
        {"http://h:81/a/b/c?q", "#f", "h:81 /a/b/c?q"},
        {"http://h:81/a/b/c?q", "//other/y", "other /y"},
        {"http://h:81/a/b/c?q", "//other:82", "other:82 /"},
        {"http://h:81/a/b/c?q", "http://other:80/z", "other /z"},
        {"http://h:81/a/b/c?q", "Http://other/z", "other /z"},
        {"http://h:81/a/b/c?q", "https://h/", nullptr},
        {"http://h:81/a/b/c?q", "ftp://h/", nullptr},
        {"http://h:81/a/b/c?q", "mailto:x@h", nullptr},
        {"http://h:81/a/b/c?q", "d e", nullptr},
        {"http://h:81/a/b/c?q", "d\r\nX-Evil: 1", nullptr},
        {"http://h:81/a/b/c?q", "//user@other/", nullptr},
        {"http://h:81/a/b/c?q", long_path + long_path, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.base ? c.base : "-") + " + " + c.ref);
        char out[4096] = "";
        int r = velk_test_http_url(c.base, c.ref.c_str(), out, sizeof out);
        if (!c.request) {
            EXPECT_EQ(r, -1);
        } else {
            // Fatal, because out has nothing to compare after a refusal; it leaves the whole test,
            // the checks against the server included.
            ASSERT_EQ(r, 0);
            // "ok" marks a URL that needs to be accepted but whose long result is not spelled out
            // in the table.
            if (strcmp(c.request, "ok") != 0) {
                EXPECT_STREQ(out, c.request);
            }
        }
    }

    /* Refused URLs pointing at the server: not even a connection. */
    server.set("/ok", "fine");
    // Line ends or blanks copied into the request line would let a URL add header fields or a
    // second request, so they have to be refused before anything is sent.
    const std::string refused[] = {
        "https://" + server.host() + "/ok",
        server.url("/ok x"),
        server.url("/ok\r\nX-Evil: 1"),
        server.url("/ok HTTP/1.1\r\nHost: x\r\n\r\nGET /ok"),
        server.url("/ok\n"),
        "http://user@" + server.host() + "/ok",
        server.url("/" + std::string(3000, 'a')),
    };
    for (const std::string &url : refused)
        EXPECT_EQ(http_open(url.c_str()), nullptr) << url;
    EXPECT_EQ(http_open(nullptr), nullptr);
    // The server is new for this test, so zero covers every URL above, not just the last.
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(NetTest, RequestNamesHostPortAndAsksForPlainBytes)
{
    server.set("/ok?x=1", "fine");
    std::string body;
    EXPECT_EQ(fetch(server.url("/ok?x=1#frag"), &body), 0);
    EXPECT_EQ(body, "fine");
    std::vector<HttpServer::Request> reqs = server.requests();
    // Fatal, because reqs[0] below would be out of range without a request.
    ASSERT_EQ(reqs.size(), 1u);
    // Compares the head byte for byte, so a header that is added, dropped or moved in the library
    // has to be changed here too. The query is sent and the fragment is not.
    EXPECT_EQ(reqs[0].head, "GET /ok?x=1 HTTP/1.1\r\n"
                            "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
                            "User-Agent: libvelk\r\n"
                            "Accept-Encoding: identity\r\n"
                            "Connection: close\r\n\r\n");

    /* Percent-escapes go out as they are; nothing is decoded into the head. */
    server.set("/a%0D%0AX:%201", "escaped");
    body.clear();
    EXPECT_EQ(fetch(server.url("/a%0D%0AX:%201"), &body), 0);
    EXPECT_EQ(body, "escaped");
}

TEST_F(NetTest, RefusedPortAndFaultSeam)
{
    std::string closed = "http://127.0.0.1:" + std::to_string(orvo_test::closed_port()) + "/";
    EXPECT_EQ(http_open(closed.c_str()), nullptr);

    server.set("/ok", "fine");
    // The armed fault strikes the next http_open and is then used up, as the successful fetch
    // further down shows. It strikes before connecting, hence the zero connections.
    velk_test_fault("http_open", 1, 1);
    EXPECT_EQ(http_open(server.url("/ok").c_str()), nullptr);
    EXPECT_EQ(server.connections(), 0);
    std::string body;
    EXPECT_EQ(fetch(server.url("/ok"), &body), 0);
    EXPECT_EQ(body, "fine");

    velk_test_fault("sock_init", 1, 1);
    EXPECT_EQ(sock_init(), -1);
    // The failure before it must leave the library usable, so a plain second call succeeds.
    EXPECT_EQ(sock_init(), 0);
    velk_test_fault("sock_exit", 1, 1);
    EXPECT_EQ(sock_exit(), -1);

    EXPECT_EQ(sock_read(nullptr, &body[0], 1), -1);
    EXPECT_EQ(sock_close(nullptr), -1);
}

TEST_F(NetTest, QuietServerEndsWithinTheIdleTimeout)
{
    /* Far below the 20 s default, so a bound of 10 s tells them apart. */
    setenv("VELK_HTTP_IDLE_TIMEOUT", "300", 1);
    // The handlers keep the connection open until the client goes. If they returned instead, the
    // closed connection would end the wait and the idle timeout would never be tested.
    server.handle("/silent", [](int fd, const HttpServer::Request &) { orvo_test::http_wait_for_close(fd); });
    server.handle("/stall", [](int fd, const HttpServer::Request &) {
        orvo_test::http_send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
        orvo_test::http_wait_for_close(fd);
    });
    server.handle("/half-head", [](int fd, const HttpServer::Request &) {
        // Stops in the middle of a field name: some bytes have come, but the head is not complete,
        // and that wait has to end as well.
        orvo_test::http_send_all(fd, "HTTP/1.1 200 OK\r\nContent-Le");
        orvo_test::http_wait_for_close(fd);
    });
    long long start = now_ms();
    EXPECT_EQ(http_open(server.url("/silent").c_str()), nullptr);
    EXPECT_EQ(http_open(server.url("/half-head").c_str()), nullptr);
    // Two waits of 300 ms take about 0.6 s, while two at the default would take about 40 s.
    EXPECT_LT(now_ms() - start, 10000);

    /* Quiet in the middle of the body: what came is read, then -1. */
    start = now_ms();
    sock *s = http_open(server.url("/stall").c_str());
    ASSERT_NE(s, nullptr);
    std::string body;
    EXPECT_EQ(read_body(s, &body), -1);
    EXPECT_EQ(body, "0123456789");
    // The body holds ten bytes by now, so &body[0] is a valid place for one more.
    EXPECT_EQ(sock_read(s, &body[0], 1), -1) << "an error stays an error";
    EXPECT_LT(now_ms() - start, 10000);
    sock_close(s);
}

/* A listener whose queue is full answers no new connection: the connect
 * timeout ends the wait. */
TEST_F(NetTest, ConnectEndsWithinTheConnectTimeout)
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one in bind, and getsockname reads it back for
    // the URL.
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, (sockaddr *)&addr, sizeof addr), 0);
    // Linux still queues a connection with a backlog of 0, so the queue has to be filled before a
    // new connect is left without an answer.
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, (sockaddr *)&addr, &len), 0);
    /* Fill the queue (never accepted) with non-blocking connections. */
    std::vector<int> fillers;
    for (int k = 0; k < 4; k++) {
        // Non-blocking, because a connect that finds the queue full would otherwise hold up the
        // test itself.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        connect(fd, (sockaddr *)&addr, sizeof addr);
        fillers.push_back(fd);
    }
    // Gives the handshakes of the fillers time to take their places in the queue before the
    // measured connect begins.
    usleep(100 * 1000);
    setenv("VELK_HTTP_CONNECT_TIMEOUT", "300", 1);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
    long long start = now_ms();
    sock *s = http_open(url.c_str());
    long long took = now_ms() - start;
    EXPECT_EQ(s, nullptr);
    EXPECT_LT(took, 8000);
    // Matters if the connect succeeded against expectation; with the expected null it just returns
    // -1.
    sock_close(s);
    for (int fd : fillers)
        close(fd);
    close(listener);
}

/* Connections keep their own state: two read in turns on one thread, and
 * several threads at once. */
TEST_F(NetTest, ConnectionsAreIndependent)
{
    server.raw("/a", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(std::string(3000, 'a')) +
                         chunk(std::string(3000, 'A')) + "0\r\n\r\n");
    server.raw("/b", "HTTP/1.1 200 OK\r\nContent-Length: 6000\r\n\r\n" + std::string(6000, 'b'));
    sock *a = http_open(server.url("/a").c_str());
    sock *b = http_open(server.url("/b").c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::string got_a, got_b;
    char buf[700];
    // Start above zero so that the first round reads from both. Each then holds its last result,
    // and a connection that has ended or failed is not read again.
    int ra = 1, rb = 1;
    // With 700 bytes at most per read, 6000 bytes take at least nine reads, so the two bodies
    // really are interleaved. The round limit ends the loop if one never finishes.
    for (int k = 0; k < 1000 && (ra > 0 || rb > 0); k++) {
        if (ra > 0 && (ra = sock_read(a, buf, sizeof buf)) > 0)
            got_a.append(buf, (size_t)ra);
        if (rb > 0 && (rb = sock_read(b, buf, sizeof buf)) > 0)
            got_b.append(buf, (size_t)rb);
    }
    EXPECT_EQ(ra, 0);
    EXPECT_EQ(rb, 0);
    EXPECT_EQ(got_a, std::string(3000, 'a') + std::string(3000, 'A'));
    EXPECT_EQ(got_b, std::string(6000, 'b'));
    sock_close(a);
    sock_close(b);

    // Sized before the threads start and never resized, and each thread writes just its own
    // element, so no lock is needed. The joins make the results visible to the checks.
    std::vector<std::string> bodies(4);
    // -9 is a value read_body cannot return, so it marks a thread whose http_open gave none.
    std::vector<int> results(4, -9);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            sock *s = http_open(server.url(t % 2 ? "/a" : "/b").c_str());
            if (s) {
                // Piece sizes from 100 to 103 make the threads reach the framing boundaries at
                // different points.
                results[(size_t)t] = read_body(s, &bodies[(size_t)t], 100 + t);
                sock_close(s);
            }
        });
    for (std::thread &th : threads)
        th.join();
    for (int t = 0; t < 4; t++) {
        EXPECT_EQ(results[(size_t)t], 0) << t;
        EXPECT_EQ(bodies[(size_t)t].size(), 6000u) << t;
    }
}

/* A host name is looked up on a thread of the library: a resolver that
 * never answers holds a call no longer than the connect timeout, and at
 * most two such look-ups hold a thread; addresses written as numbers never
 * wait for the resolver. */
TEST_F(NetTest, NameLookupIsBoundedByTheConnectTimeout)
{
    server.set("/x", "looked up");
    // Clears the counters before the resolver goes in, since the exact number of calls is checked
    // below.
    fake_reset();
    velk_test_set_resolver(fake_resolver);
    std::string body;
    EXPECT_EQ(fetch("http://loop.test:" + std::to_string(server.port()) + "/x", &body), 0);
    EXPECT_EQ(body, "looked up");

    setenv("VELK_HTTP_CONNECT_TIMEOUT", "300", 1);
    // Taken while no look-up is hanging, as the measure for the threads that stay behind later.
    int base = thread_count();
    cancel_flag = false;
    // The first two calls time out and each leave a thread in the resolver. With both places
    // taken, the other four have to fail without a new look-up.
    for (int k = 0; k < 6; k++) {
        SCOPED_TRACE(k);
        std::future<sock *> call = open_async("http://hang.test/");
        sock *s = nullptr;
        ASSERT_TRUE(opens_in_time(call, &s)) << "the look-up held the call";
        EXPECT_EQ(s, nullptr);
        EXPECT_LE(fake_count(fake_waiting), 2);
        // Polled, because the thread of open_async may take a moment to go after its result is
        // ready; what may remain is the two stuck look-ups.
        EXPECT_TRUE(eventually([&] { return thread_count() <= base + 2; }));
    }
    EXPECT_EQ(fake_count(fake_waiting), 2);
    // One call for "loop.test" above and two for "hang.test" make 3.
    EXPECT_EQ(fake_count(fake_calls), 3) << "a name was looked up past the bound of look-ups";
    body.clear();
    EXPECT_EQ(fetch(server.url("/x"), &body), 0) << "a numeric address waited for the resolver";
    EXPECT_EQ(fake_count(fake_calls), 3);

    /* Once the resolver answers, its threads end and names are looked up
     * again. */
    fake_release();
    EXPECT_TRUE(eventually([&] { return fake_count(fake_waiting) == 0 && thread_count() <= base; }));
    body.clear();
    // Tried repeatedly because a place may be given back a little after its thread has left the
    // resolver. The body is cleared on every try so that a failed one leaves no bytes behind.
    EXPECT_TRUE(eventually([&] {
        body.clear();
        return fetch("http://loop.test:" + std::to_string(server.port()) + "/x", &body) == 0;
    }));
    EXPECT_EQ(body, "looked up");
    velk_test_set_resolver(nullptr);
}

/* A cancel test ends every wait within its slices, long before the
 * timeouts: the look-up, the wait for the head and a read of the body.
 * Bytes that came already are read; a call cancelled before it begins
 * connects to nothing. */
TEST_F(NetTest, CancelEndsEveryWait)
{
    // At 120 s both timeouts lie far beyond the 20 s of opens_in_time, so a call that ends in time
    // was ended by the cancel test.
    setenv("VELK_HTTP_CONNECT_TIMEOUT", "120000", 1);
    setenv("VELK_HTTP_IDLE_TIMEOUT", "120000", 1);
    // Gives a thread that sets the flag after 200 ms, when the call is already waiting. It must be
    // joined before the next block clears the flag, or its late store would cancel the wrong call.
    auto cancel_later = [] {
        return std::thread([] {
            usleep(200 * 1000);
            cancel_flag = true;
        });
    };

    SilentServer silent;
    ASSERT_GT(silent.port(), 0);
    {
        cancel_flag = false;
        std::future<sock *> call = open_async("http://" + silent.host() + "/");
        // The connection has to exist first, so that the cancel meets the wait for the head and
        // not the connect.
        EXPECT_TRUE(eventually([&] { return silent.open_connections() == 1; }));
        std::thread later = cancel_later();
        sock *s = nullptr;
        EXPECT_TRUE(opens_in_time(call, &s)) << "the wait for the head went on";
        later.join();
        EXPECT_EQ(s, nullptr);
        // A cancelled call must also close its connection, not just return.
        EXPECT_TRUE(eventually([&] { return silent.open_connections() == 0; }));
    }
    {
        fake_reset();
        velk_test_set_resolver(fake_resolver);
        cancel_flag = false;
        std::future<sock *> call = open_async("http://hang.test/");
        std::thread later = cancel_later();
        sock *s = nullptr;
        EXPECT_TRUE(opens_in_time(call, &s)) << "the look-up went on";
        later.join();
        EXPECT_EQ(s, nullptr);
        fake_release();
        // The abandoned look-up must have left the fake resolver before it is taken out and the
        // next block goes on.
        EXPECT_TRUE(eventually([&] { return fake_count(fake_waiting) == 0; }));
        velk_test_set_resolver(nullptr);
    }
    server.handle("/stall", [](int fd, const HttpServer::Request &) {
        orvo_test::http_send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
        orvo_test::http_wait_for_close(fd);
    });
    {
        cancel_flag = false;
        sock *s = http_open_cancel(server.url("/stall").c_str(), cancel_test, &cancel_flag);
        ASSERT_NE(s, nullptr);
        char buf[64];
        // Takes the ten bytes the server sends; the other ninety never come, so the next read has
        // to wait.
        EXPECT_EQ(sock_read(s, buf, sizeof buf), 10);
        std::thread later = cancel_later();
        // Run on its own thread so that the wait can be bounded and the failure reported.
        std::future<int> read = std::async(std::launch::async, [&] { return sock_read(s, buf, sizeof buf); });
        EXPECT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the read went on";
        later.join();
        EXPECT_EQ(read.get(), -1);
        sock_close(s);
    }
    server.set("/whole", "all of it");
    {
        cancel_flag = false;
        sock *s = http_open_cancel(server.url("/whole").c_str(), cancel_test, &cancel_flag);
        ASSERT_NE(s, nullptr);
        // Set after the open, when the short answer has been sent: the reader hands out what has
        // arrived before it heeds the cancel.
        cancel_flag = true;
        std::string body;
        EXPECT_EQ(read_body(s, &body), 0);
        EXPECT_EQ(body, "all of it");
        sock_close(s);
        int before = server.connections();
        // The flag is still true from above, so this call is cancelled from the start, and the
        // unchanged count shows that it did not connect.
        EXPECT_EQ(http_open_cancel(server.url("/whole").c_str(), cancel_test, &cancel_flag), nullptr);
        EXPECT_EQ(server.connections(), before);
    }
}

}  // namespace
