/* A small HTTP/1.1 server for the tests, on 127.0.0.1 with an ephemeral port,
 * serving one connection at a time on a thread of its own. Each request
 * target (path and query) has a route: answers by status and body (the nth
 * request of a target gets the nth answer, the last one repeats), raw bytes
 * sent as they are, or a handler that writes to the connection itself. The
 * route "*" serves every target without a route of its own; with none, a 404
 * page. The server records every request head and counts connections.
 * SilentServer accepts every connection and never answers. */
#ifndef ORVO_TEST_HTTP_SERVER_H
#define ORVO_TEST_HTTP_SERVER_H

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/test_util.h"

namespace orvo_test {

/* Sends all of s (or as much as the peer takes before it goes away). */
inline void http_send_all(int fd, const std::string &s)
{
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        off += (size_t)n;
    }
}

/* Reads until the peer closes its end (bounded by the server's 5 s receive
 * timeout). */
inline void http_wait_for_close(int fd)
{
    char buf[256];
    while (recv(fd, buf, sizeof buf, 0) > 0) {
    }
}

/* A listening socket on 127.0.0.1 with an ephemeral port: the socket (and
 * its port in *port), or -1 with *port 0. */
inline int http_listen_loopback(int backlog, int *port)
{
    *port = 0;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, (sockaddr *)&addr, sizeof addr) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, (sockaddr *)&addr, &len) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

class HttpServer {
public:
    struct Answer {
        int status;
        std::string body;
    };
    struct Request {
        std::string target;  /* path and query as sent */
        std::string head;    /* the whole head, request line to the empty line */
    };
    using Handler = std::function<void(int fd, const Request &req)>;

    HttpServer()
    {
        listen_fd_ = http_listen_loopback(8, &port_);
        if (listen_fd_ >= 0)
            thread_ = std::thread([this] { run(); });
    }
    ~HttpServer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listen_fd_ >= 0)
            close(listen_fd_);
    }
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string &target) const { return "http://" + host() + target; }

    void set(const std::string &target, const std::vector<Answer> &answers)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        routes_[target] = Route{answers, nullptr};
    }
    void set(const std::string &target, const std::string &body) { set(target, {{200, body}}); }
    /* bytes go out as they are, then the connection is closed. */
    void raw(const std::string &target, const std::string &bytes)
    {
        handle(target, [bytes](int fd, const Request &) { http_send_all(fd, bytes); });
    }
    void handle(const std::string &target, Handler handler)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        routes_[target] = Route{{}, std::move(handler)};
    }
    void remove(const std::string &target)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        routes_.erase(target);
    }

    /* Targets asked for, in order. */
    std::vector<std::string> log() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (const Request &r : requests_)
            out.push_back(r.target);
        return out;
    }
    std::vector<Request> requests() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    int count(const std::string &target) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return (int)std::count_if(requests_.begin(), requests_.end(),
                                  [&](const Request &r) { return r.target == target; });
    }
    /* Connections accepted, whether or not a request came on them. */
    int connections() const { return connections_; }

private:
    struct Route {
        std::vector<Answer> answers;
        Handler handler;
    };

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<Request> requests_;

    static const char *reason(int status)
    {
        switch (status) {
        case 200: return "OK";
        case 404: return "Not Found";
        default: return "Error";
        }
    }

    void run()
    {
        while (!stop_) {
            pollfd p = {listen_fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            connections_++;
            timeval tv = {5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            answer(fd);
            close(fd);
        }
    }

    void answer(int fd)
    {
        std::string head;
        char buf[1024];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            head.append(buf, (size_t)n);
        }
        size_t sp = head.find(' ');
        size_t sp2 = sp == std::string::npos ? sp : head.find(' ', sp + 1);
        if (sp2 == std::string::npos)
            return;
        Request req = {head.substr(sp + 1, sp2 - sp - 1), head.substr(0, head.find("\r\n\r\n") + 4)};
        Answer a = {404, "<html><body><h1>404 Not Found</h1></body></html>"};
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            int nth = (int)std::count_if(requests_.begin(), requests_.end(),
                                         [&](const Request &r) { return r.target == req.target; });
            requests_.push_back(req);
            auto it = routes_.find(req.target);
            if (it == routes_.end())
                it = routes_.find("*");
            if (it != routes_.end() && it->second.handler)
                handler = it->second.handler;
            else if (it != routes_.end() && !it->second.answers.empty())
                a = it->second.answers[std::min((size_t)nth, it->second.answers.size() - 1)];
        }
        if (handler) {
            handler(fd, req);
            return;
        }
        http_send_all(fd, "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) +
                              "\r\nContent-Length: " + std::to_string(a.body.size()) +
                              "\r\nConnection: close\r\n\r\n" + a.body);
    }
};

/* A server on 127.0.0.1 that accepts every connection at once, reads what
 * comes and never answers: a lyrics or update server that hangs. It counts
 * the connections it accepted and those the peer has not closed yet. */
class SilentServer {
public:
    SilentServer()
    {
        listen_fd_ = http_listen_loopback(128, &port_);
        if (listen_fd_ >= 0)
            thread_ = std::thread([this] { run(); });
    }
    ~SilentServer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (int fd : open_)
            close(fd);
        if (listen_fd_ >= 0)
            close(listen_fd_);
    }
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;

    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    int connections() const { return accepted_; }
    int open_connections() const { return open_count_; }

private:
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> open_count_{0};
    std::vector<int> open_;   /* the server thread's own */
    std::thread thread_;

    void run()
    {
        while (!stop_) {
            std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}};
            for (int fd : open_)
                fds.push_back({fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0) {
                    open_.push_back(fd);
                    accepted_++;
                }
            }
            for (size_t k = 1; k < fds.size(); k++) {
                if (fds[k].revents == 0)
                    continue;
                char buf[1024];
                ssize_t n = recv(fds[k].fd, buf, sizeof buf, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    close(fds[k].fd);
                    open_.erase(std::find(open_.begin(), open_.end(), fds[k].fd));
                }
            }
            open_count_ = (int)open_.size();
        }
    }
};

}  // namespace orvo_test

#endif
