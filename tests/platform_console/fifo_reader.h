/* A FIFO that a test reads on a thread of its own while the program under
 * test writes it as its sound device: every byte kept, in order. */
#ifndef ORVO_TEST_FIFO_READER_H
#define ORVO_TEST_FIFO_READER_H

#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvo_test {

// Reads a FIFO on a thread of its own while the output writes it.
struct fifo_reader {
    explicit fifo_reader(const std::string &path)
    {
        mkfifo(path.c_str(), 0600);
        // Read and write: the output's open for writing finds a reader,
        // and the end of the writer is never an end here.
        fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
        th = std::thread([this] {
            char buf[8192];
            while (!stop) {
                struct pollfd p = {fd, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0)
                    continue;
                ssize_t n = read(fd, buf, sizeof buf);
                if (n > 0) {
                    std::lock_guard<std::mutex> g(lock);
                    got.insert(got.end(), buf, buf + n);
                }
            }
        });
    }
    ~fifo_reader()
    {
        stop = true;
        th.join();
        close(fd);
    }
    std::vector<char> bytes()
    {
        std::lock_guard<std::mutex> g(lock);
        return got;
    }
    std::vector<int16_t> samples()
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<int16_t> out(got.size() / 2);
        if (!out.empty())
            memcpy(out.data(), got.data(), out.size() * 2);
        return out;
    }
    int fd;
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<char> got;   // bytes: a short write may end inside a sample
    std::thread th;
};

}  // namespace orvo_test

#endif
