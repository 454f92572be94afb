/* http_open and sock_read against a small HTTP server that the test runs on
 * 127.0.0.1 (an ephemeral port, one connection at a time). Each path of the
 * server plays one kind of answer: chunked body, error status, redirects, a
 * server that goes quiet, a body cut short. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/net.h"
#include "platform/velk_test.h"

namespace {

const std::string chunk_big(5000, 'x');
const std::string ok_body = "hello " + chunk_big + " end";

void send_all(int fd, const std::string &s)
{
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        off += (size_t)n;
    }
}

std::string chunk(const std::string &data)
{
    char head[32];
    snprintf(head, sizeof head, "%zx\r\n", data.size());
    return head + data + "\r\n";
}

/* Waits (at most 5 s) until the client closes its end. */
void wait_for_close(int fd)
{
    char buf[256];
    while (recv(fd, buf, sizeof buf, 0) > 0) {
    }
}

class loopback_server {
public:
    int port = 0;

    loopback_server()
    {
        listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listen_fd < 0 || bind(listen_fd, (sockaddr *)&addr, sizeof addr) != 0 ||
            listen(listen_fd, 8) != 0 || getsockname(listen_fd, (sockaddr *)&addr, &len) != 0)
            return;
        port = ntohs(addr.sin_port);
        thread = std::thread([this] { run(); });
    }
    ~loopback_server()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (listen_fd >= 0)
            close(listen_fd);
    }
    std::string url(const char *path) const
    {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

private:
    int listen_fd = -1;
    std::atomic<bool> stop{false};
    std::thread thread;

    void run()
    {
        while (!stop) {
            pollfd p = {listen_fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            timeval tv = {5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            answer(fd);
            close(fd);
        }
    }

    void answer(int fd)
    {
        std::string req;
        char buf[1024];
        while (req.find("\r\n\r\n") == std::string::npos && req.size() < 16384) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            req.append(buf, (size_t)n);
        }
        size_t sp = req.find(' ');
        std::string path = req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
        const std::string close_hdr = "Connection: close\r\n";
        if (path == "/ok") {
            send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + close_hdr + "\r\n");
            send_all(fd, chunk("hello "));
            send_all(fd, chunk(chunk_big));
            send_all(fd, chunk(" end") + "0\r\n\r\n");
        } else if (path == "/empty") {
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + close_hdr + "\r\n");
        } else if (path == "/missing") {
            send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n" + close_hdr + "\r\nnope");
        } else if (path == "/redirect") {
            send_all(fd, "HTTP/1.1 302 Found\r\nLocation: /ok\r\nContent-Length: 5\r\n" +
                             close_hdr + "\r\nmoved");
        } else if (path == "/loop") {
            send_all(fd, "HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n" +
                             close_hdr + "\r\n");
        } else if (path == "/to-file") {
            send_all(fd, "HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\n"
                         "Content-Length: 0\r\n" + close_hdr + "\r\n");
        } else if (path == "/silent") {
            wait_for_close(fd);
        } else if (path == "/short") {
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n" + close_hdr + "\r\n0123456789");
        } else if (path == "/stall") {
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
            wait_for_close(fd);
        } else {
            send_all(fd, "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n" + close_hdr + "\r\n");
        }
    }
};

/* Reads the whole body in pieces; the last sock_read result (0 or -1). */
int read_body(sock *s, std::string *body)
{
    char buf[1024];
    for (int i = 0; i < 10000; i++) {
        int n = sock_read(s, buf, sizeof buf);
        if (n <= 0)
            return n;
        body->append(buf, (size_t)n);
    }
    return -2;
}

long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

class NetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(sock_init(), 0); }
    static void TearDownTestSuite() { sock_exit(); }
    void SetUp() override { ASSERT_NE(server.port, 0); }
    void TearDown() override
    {
        unsetenv("VELK_HTTP_IDLE_TIMEOUT");
        velk_test_fault_reset();
    }
    loopback_server server;
};

TEST_F(NetTest, ChunkedBodyReadToTheEnd)
{
    sock *s = http_open(server.url("/ok").c_str());
    ASSERT_NE(s, nullptr);
    std::string body;
    EXPECT_EQ(read_body(s, &body), 0);
    EXPECT_EQ(body, ok_body);
    EXPECT_EQ(sock_read(s, &body[0], 1), 0) << "the end stays the end";
    EXPECT_EQ(sock_close(s), 0);

    s = http_open(server.url("/empty").c_str());
    ASSERT_NE(s, nullptr);
    char c;
    EXPECT_EQ(sock_read(s, &c, 1), 0);
    sock_close(s);
}

TEST_F(NetTest, RedirectIsFollowedWithoutItsBody)
{
    sock *s = http_open(server.url("/redirect").c_str());
    ASSERT_NE(s, nullptr);
    std::string body;
    EXPECT_EQ(read_body(s, &body), 0);
    EXPECT_EQ(body, ok_body);
    sock_close(s);
}

TEST_F(NetTest, FailuresGiveNone)
{
    EXPECT_EQ(http_open(server.url("/missing").c_str()), nullptr);
    EXPECT_EQ(http_open(server.url("/other").c_str()), nullptr);
    EXPECT_EQ(http_open(server.url("/loop").c_str()), nullptr) << "too many redirects";
    EXPECT_EQ(http_open(server.url("/to-file").c_str()), nullptr) << "redirect off http";
    EXPECT_EQ(http_open("file:///etc/hostname"), nullptr);

    /* A port nobody listens on. */
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(fd, (sockaddr *)&addr, sizeof addr), 0);
    ASSERT_EQ(getsockname(fd, (sockaddr *)&addr, &len), 0);
    close(fd);
    std::string closed = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
    EXPECT_EQ(http_open(closed.c_str()), nullptr);

    velk_test_fault("http_open", 1, 1);
    EXPECT_EQ(http_open(server.url("/ok").c_str()), nullptr);
    sock *s = http_open(server.url("/ok").c_str());
    EXPECT_NE(s, nullptr);
    sock_close(s);
}

TEST_F(NetTest, QuietServerEndsWithinTheIdleTimeout)
{
    /* Far below the 20 s default, so a bound of 10 s tells them apart. */
    setenv("VELK_HTTP_IDLE_TIMEOUT", "500", 1);
    long long start = now_ms();
    EXPECT_EQ(http_open(server.url("/silent").c_str()), nullptr);
    EXPECT_LT(now_ms() - start, 10000);

    /* Quiet in the middle of the body: what came is read, then -1. */
    start = now_ms();
    sock *s = http_open(server.url("/stall").c_str());
    ASSERT_NE(s, nullptr);
    std::string body;
    EXPECT_EQ(read_body(s, &body), -1);
    EXPECT_EQ(body, "0123456789");
    EXPECT_LT(now_ms() - start, 10000);
    sock_close(s);
}

TEST_F(NetTest, BodyCutShortIsAnError)
{
    sock *s = http_open(server.url("/short").c_str());
    ASSERT_NE(s, nullptr);
    std::string body;
    EXPECT_EQ(read_body(s, &body), -1);
    EXPECT_EQ(body, "0123456789");
    sock_close(s);
}

}
