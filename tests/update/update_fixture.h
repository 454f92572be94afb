/* Helpers of the self-update tests: a temporary folder, an HTTP server on
 * 127.0.0.1 that plays fixed answers and records the paths asked for, ZIP
 * packages written with minizip, a test key pair with the player's signature
 * scheme, and a snapshot of a folder tree to compare before and after. */
#ifndef ORVO_TESTS_UPDATE_FIXTURE_H
#define ORVO_TESTS_UPDATE_FIXTURE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sodium.h>
#include <zip.h>

#include "tests/common/test_util.h"

namespace update_test {

using orvo_test::TempDir;
using orvo_test::read_file;
using orvo_test::write_file;

inline bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

/* Every file, folder and link below root except the work folder "_tmp":
 * path -> kind, permission bits and content. */
inline std::map<std::string, std::string> snapshot(const std::string &root)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = fs::relative(it->path(), root).string();
        if (rel == "_tmp" || rel.rfind("_tmp/", 0) == 0) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st;
        if (lstat(it->path().c_str(), &st) != 0)
            continue;
        std::string value = std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode))
            value += ":" + read_file(it->path());
        else if (S_ISLNK(st.st_mode))
            value += ":" + fs::read_symlink(it->path()).string();
        out[rel] = value;
    }
    return out;
}

/* An HTTP/1.1 server on 127.0.0.1, one connection at a time. The nth request
 * of a path gets the nth answer set for it (the last one repeats); a path
 * without answers gets a 404 page. */
class HttpServer {
public:
    struct Answer {
        int status;
        std::string body;
    };

    HttpServer()
    {
        listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listen_fd_ < 0 || bind(listen_fd_, (sockaddr *)&addr, sizeof addr) != 0 ||
            listen(listen_fd_, 8) != 0 || getsockname(listen_fd_, (sockaddr *)&addr, &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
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
    std::string url(const std::string &path) const { return "http://" + host() + path; }

    void set(const std::string &path, const std::vector<Answer> &answers)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        routes_[path] = answers;
    }
    void set(const std::string &path, const std::string &body) { set(path, {{200, body}}); }
    void remove(const std::string &path)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        routes_.erase(path);
    }
    std::vector<std::string> log() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }
    int count(const std::string &path) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const std::string &p : log_)
            n += p == path;
        return n;
    }

private:
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Answer>> routes_;
    std::vector<std::string> log_;

    static void send_all(int fd, const std::string &s)
    {
        size_t off = 0;
        while (off < s.size()) {
            ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            off += (size_t)n;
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
        if (sp == std::string::npos)
            return;
        std::string path = req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
        Answer a = {404, "<html><body><h1>404 Not Found</h1></body></html>"};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            int nth = 0;
            for (const std::string &p : log_)
                nth += p == path;
            log_.push_back(path);
            auto it = routes_.find(path);
            if (it != routes_.end() && !it->second.empty())
                a = it->second[std::min((size_t)nth, it->second.size() - 1)];
        }
        send_all(fd, "HTTP/1.1 " + std::to_string(a.status) + (a.status == 200 ? " OK" : " Error") +
                         "\r\nContent-Length: " + std::to_string(a.body.size()) +
                         "\r\nConnection: close\r\n\r\n" + a.body);
    }
};

/* A port of 127.0.0.1 that nothing listens on. */
inline int closed_port()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (fd >= 0 && bind(fd, (sockaddr *)&addr, sizeof addr) == 0 &&
        getsockname(fd, (sockaddr *)&addr, &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

struct ZipEntry {
    std::string name;
    std::string data;
    unsigned mode = 0;   /* Unix mode stored in the entry; 0: none (made by DOS) */
    bool store = false;  /* stored, not deflated */
};

/* Writes a ZIP archive; true when it was written. */
inline bool make_zip(const std::string &path, const std::vector<ZipEntry> &entries)
{
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (const ZipEntry &e : entries) {
        zip_fileinfo info;
        memset(&info, 0, sizeof info);
        info.tmz_date.tm_year = 2024;
        info.tmz_date.tm_mday = 1;
        info.external_fa = (uLong)e.mode << 16;
        uLong made_by = e.mode != 0 ? (3 << 8) | 20 : 20;
        int method = e.store ? 0 : Z_DEFLATED;
        ok = ok &&
             zipOpenNewFileInZip4(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                  e.store ? 0 : 1, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0,
                                  made_by, 0) == ZIP_OK &&
             (e.data.empty() ||
              zipWriteInFileInZip(zip, e.data.data(), (unsigned)e.data.size()) == ZIP_OK) &&
             zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

inline std::string make_zip_bytes(const std::string &scratch, const std::vector<ZipEntry> &entries)
{
    if (!make_zip(scratch, entries))
        return "";
    std::string bytes = read_file(scratch);
    unlink(scratch.c_str());
    return bytes;
}

inline std::string to_hex(const unsigned char *bytes, size_t count)
{
    std::string hex(count * 2 + 1, '\0');
    sodium_bin2hex(&hex[0], hex.size(), bytes, count);
    hex.resize(count * 2);
    return hex;
}

/* A publisher's key pair made for one test. */
struct KeyPair {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];

    KeyPair()
    {
        if (sodium_init() < 0)
            abort();
        crypto_sign_keypair(pk, sk);
    }
    std::string public_hex() const { return to_hex(pk, sizeof pk); }
    /* The ".sig" file of bytes: Ed25519ph, hex, a line end. */
    std::string sign(const std::string &bytes) const
    {
        crypto_sign_state state;
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_init(&state);
        crypto_sign_update(&state, (const unsigned char *)bytes.data(), bytes.size());
        crypto_sign_final_create(&state, sig, nullptr, sk);
        return to_hex(sig, sizeof sig) + "\n";
    }
};

}  // namespace update_test

#endif
