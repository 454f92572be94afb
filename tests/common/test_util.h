/* Helpers shared by the test programs: a temporary folder removed at the
 * end, whole-file reads and writes, and the program folder build/dist. */
#ifndef ORVO_TEST_UTIL_H
#define ORVO_TEST_UTIL_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvo_test {

/* Runs fn on a thread of its own; when it has not returned after a long
 * wait it is blocked opening one of the FIFOs, which a writer that comes
 * and goes releases. True when it was blocked. A thread that still does not
 * return (it opened a FIFO for writing too, so it never sees the end) is
 * left behind rather than waited for. */
inline bool blocks_on_fifo(const std::vector<std::string> &fifos, std::function<void()> fn)
{
    std::packaged_task<void()> task(fn);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    bool blocked = done.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
    if (blocked) {
        for (const std::string &fifo : fifos) {
            int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                close(fd);
        }
        if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            runner.detach();
            return true;
        }
    }
    runner.join();
    return blocked;
}

inline bool blocks_on_fifo(const std::string &fifo, std::function<void()> fn)
{
    return blocks_on_fifo(std::vector<std::string>{fifo}, std::move(fn));
}

/* Waits until pred holds, for at most 20 s (a hang, not slowness, fails). */
template <typename F>
bool wait_for(F pred)
{
    for (int i = 0; i < 4000 && !pred(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return pred();
}

class TempDir {
public:
    TempDir()
    {
        char templ[] = "/tmp/orvo-test-XXXXXX";
        const char *made = mkdtemp(templ);
        path_ = made != nullptr ? made : "";
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

/* Interleaved 16-bit samples of a WAV file's data chunk (the player's WAV
 * sink writes 44100 Hz stereo); empty when the file has none. */
inline std::vector<int16_t> wav_samples(const std::string &path)
{
    std::string bytes = read_file(path);
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        uint32_t size;
        memcpy(&size, bytes.data() + pos + 4, 4);
        if (bytes.compare(pos, 4, "data") == 0) {
            std::vector<int16_t> out(std::min<size_t>(size, bytes.size() - pos - 8) / 2);
            memcpy(out.data(), bytes.data() + pos + 8, out.size() * 2);
            return out;
        }
        if (size > bytes.size() - pos - 8)
            break;
        pos += 8 + size;
    }
    return {};
}

inline void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline bool file_exists(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

/* Resident memory of this process in KiB: the high-water mark ("VmHWM")
 * or now ("VmRSS"); -1 when it cannot be read. */
inline long status_kib(const char *field)
{
    FILE *f = fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long v = -1;
    size_t n = strlen(field);
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, field, n) == 0 && line[n] == ':')
            v = atol(line + n + 1);
    }
    fclose(f);
    return v;
}

/* Resets the high-water mark to what is resident now; false when the
 * system does not allow it. */
inline bool reset_peak()
{
    FILE *f = fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    bool ok = fputs("5", f) >= 0;
    return fclose(f) == 0 && ok;
}

/* An ID3v2.3 tag whose one APIC frame (front cover) holds picture, declared
 * as image/png whatever it holds. */
inline std::string apic_tag(const std::string &picture)
{
    std::string body = std::string(1, '\0') + "image/png" + std::string(1, '\0') + (char)3 +
                       std::string(1, '\0') + picture;
    uint32_t size = (uint32_t)body.size();
    std::string frame = "APIC";
    for (int shift = 24; shift >= 0; shift -= 8)
        frame += (char)((size >> shift) & 0xff);
    frame += std::string(2, '\0') + body;
    std::string head = "ID3";
    head += (char)3;
    head += (char)0;
    head += (char)0;
    for (int shift = 21; shift >= 0; shift -= 7)
        head += (char)((frame.size() >> shift) & 0x7f);
    return head + frame;
}

/* A port of 127.0.0.1 that nothing listens on: one the system just gave out
 * and took back. */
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

/* Copies the program folder dist to prog as it is installed, without the
 * state a run leaves behind. The font (17 MB, only ever read) is linked,
 * not copied. */
inline void copy_program_folder(const std::string &dist, const std::string &prog)
{
    namespace fs = std::filesystem;
    fs::create_directories(prog);
    for (const auto &entry : fs::directory_iterator(dist)) {
        std::string name = entry.path().filename();
        if (name == "config.txt" || name == "library.db" || name == "current.m3u" || name == "resume.txt" || name == "_tmp")
            continue;
        if (entry.path().extension() == ".ttf" && entry.is_regular_file()) {
            fs::create_symlink(fs::absolute(entry.path()), prog + "/" + name);
            continue;
        }
        fs::copy(entry.path(), prog + "/" + name, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
}

/* Runs ./orvo-player with args in the folder prog, headless, without sound
 * and with the update check pointed at a port nobody listens on; env adds or
 * overrides variables. Standard error goes to err_path. Returns the exit
 * status, -1000 when the player had to be killed after limit_ms, -2000 when
 * it could not be started, -3000 - signal when a signal ended it. */
inline int run_player(const std::string &prog, const std::vector<std::string> &args,
                      const std::vector<std::pair<std::string, std::string>> &env,
                      const std::string &err_path, int limit_ms)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(prog.c_str()) != 0)
            _exit(120);
        setenv("VELK_VIDEO", "headless", 1);
        setenv("VELK_AUDIO", "null", 1);
        setenv("ORVO_UPDATE_HOST", ("127.0.0.1:" + std::to_string(closed_port())).c_str(), 1);
        for (const auto &kv : env)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        if (freopen(err_path.c_str(), "w", stderr) == nullptr)
            _exit(121);
        std::vector<std::string> copy = args;
        std::string exe = "./orvo-player";
        std::vector<char *> argv;
        argv.push_back(&exe[0]);
        for (std::string &a : copy)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(122);
    }
    if (pid < 0)
        return -2000;
    int status = 0;
    for (int waited = 0;; waited += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        if (waited >= limit_ms) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1000;
        }
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    if (!WIFEXITED(status))
        return -3000 - (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return WEXITSTATUS(status);
}

/* Writes script to dir/input.txt and runs the player in prog with it as
 * VELK_INPUT, plus env; its standard error ends up in *err. Result as
 * run_player's. */
inline int run_scripted(const std::string &dir, const std::string &prog,
                        const std::vector<std::string> &args, const std::string &script,
                        std::vector<std::pair<std::string, std::string>> env, std::string *err,
                        int limit_ms)
{
    std::string input = dir + "/input.txt", err_path = dir + "/stderr.txt";
    write_file(input, script);
    env.insert(env.begin(), {"VELK_INPUT", input});
    int status = run_player(prog, args, env, err_path, limit_ms);
    *err = read_file(err_path);
    return status;
}

/* Script lines 300 ms apart from start, so that no two meet in one poll. */
inline std::string script_lines(int start, const std::vector<std::string> &lines)
{
    std::string out;
    int t = start;
    for (const std::string &line : lines) {
        out += std::to_string(t) + " " + line + "\n";
        t += 300;
    }
    return out;
}

#ifdef ORVO_TEST_DIST
/* The program folder build/dist: ORVO_DIST of the test environment, else
 * the one this test was built for. */
inline std::string dist_dir()
{
    const char *env = getenv("ORVO_DIST");
    return env != nullptr && *env != '\0' ? env : ORVO_TEST_DIST;
}
#endif

}  // namespace orvo_test

#endif
