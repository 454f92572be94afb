/* Helpers shared by the test programs: a temporary folder removed at the
 * end, whole-file reads and writes, and the program folder build/dist. */
#ifndef ORVO_TEST_UTIL_H
#define ORVO_TEST_UTIL_H

#include <arpa/inet.h>
#include <dirent.h>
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
#ifdef __GLIBC__
#include <malloc.h>
#endif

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

/* Threads of this process now, or -1. */
inline int thread_count()
{
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr)
        return -1;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            n++;
    closedir(d);
    return n;
}

/* Waits, at most 20 s in 10 ms steps, until done() holds; whether it did.
 * For what a correct program does within milliseconds: the bound only ends
 * a test that fails. */
inline bool eventually(const std::function<bool()> &done)
{
    for (int k = 0; k < 2000; k++) {
        if (done())
            return true;
        usleep(10000);
    }
    return done();
}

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

/* Gives the heap's free memory back to the system before a peak is
 * measured, so that memory touched again counts. glibc keeps it until
 * malloc_trim; musl's allocator gives free pages back by itself. */
inline void heap_give_back()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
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

/* The 10-byte header of an ID3v2 tag of the version (3 or 4) with the flags,
 * for size bytes after it (a syncsafe number). */
inline std::string id3v2_header(uint32_t size, int version = 3, uint8_t flags = 0)
{
    std::string head = "ID3";
    head += (char)version;
    head += (char)0;
    head += (char)flags;
    for (int shift = 21; shift >= 0; shift -= 7)
        head += (char)((size >> shift) & 0x7f);
    return head;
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
    return id3v2_header((uint32_t)frame.size()) + frame;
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

/* How a run of the player went. */
struct PlayerRun {
    int status = -2000;  /* as run_player's */
    long rss_kib = -1;   /* with a figure asked for: the peak resident memory */
    std::string err;     /* its standard error */
};

/* Runs ./orvo-player with args in the folder prog, headless, without sound
 * and with the update check pointed at a port nobody listens on; env adds or
 * overrides variables. Standard error goes to err_path. With rss_path, the
 * player runs under /usr/bin/time, which writes its own peak resident
 * memory there (a child forked from the test would carry the test's pages
 * in its count); under emulation the tool that ORVO_TEST_PEAK_RSS names
 * takes time's place, counting the program's pages without the emulator's.
 * The player runs in a process group of its own, killed whole after
 * limit_ms. Everything the child needs is made before the fork, so that
 * tests may run several players at once from threads of their own.
 * Returns the exit status, -1000 when the player had to be killed, -2000
 * when it could not be started, -3000 - signal when a signal ended it. */
inline int run_player(const std::string &prog, const std::vector<std::string> &args,
                      const std::vector<std::pair<std::string, std::string>> &env,
                      const std::string &err_path, int limit_ms,
                      const std::string &rss_path = std::string())
{
    std::vector<std::pair<std::string, std::string>> vars = {
        {"VELK_VIDEO", "headless"},
        {"VELK_AUDIO", "null"},
        {"ORVO_UPDATE_HOST", "127.0.0.1:" + std::to_string(closed_port())}};
    vars.insert(vars.end(), env.begin(), env.end());
    std::vector<std::string> envs;
    for (char **e = environ; *e != nullptr; e++) {
        std::string kv = *e;
        bool replaced = false;
        for (const auto &v : vars)
            replaced = replaced || kv.compare(0, v.first.size() + 1, v.first + "=") == 0;
        if (!replaced)
            envs.push_back(kv);
    }
    for (const auto &v : vars) {
        /* The last setting of a name wins, as setenv would have it. */
        bool later = false;
        for (size_t k = (size_t)(&v - vars.data()) + 1; k < vars.size(); k++)
            later = later || vars[k].first == v.first;
        if (!later)
            envs.push_back(v.first + "=" + v.second);
    }
    std::vector<std::string> words = {"./orvo-player"};
    if (!rss_path.empty()) {
        unlink(rss_path.c_str());
        const char *peak_rss = getenv("ORVO_TEST_PEAK_RSS");
        if (peak_rss != nullptr && *peak_rss != '\0')
            words = {peak_rss, "-o", rss_path, "./orvo-player"};
        else
            words = {"/usr/bin/time", "-f", "%M", "-o", rss_path, "./orvo-player"};
    }
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv, envp;
    for (std::string &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    for (std::string &e : envs)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    /* Only async-signal-safe calls in the child. */
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (chdir(prog.c_str()) != 0)
            _exit(120);
        int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || dup2(fd, 2) < 0)
            _exit(121);
        execve(argv[0], argv.data(), envp.data());
        _exit(122);
    }
    if (pid < 0)
        return -2000;
    setpgid(pid, pid);   /* also here, so that the kill below cannot come first */
    int status = 0;
    for (int waited = 0;; waited += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        if (waited >= limit_ms) {
            kill(-pid, SIGKILL);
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

/* run_player with the script in work/input.txt as VELK_INPUT and its peak
 * resident memory measured (work holds the run's files). */
inline PlayerRun run_player_measured(const std::string &work, const std::string &prog,
                                     const std::vector<std::string> &args, const std::string &script,
                                     std::vector<std::pair<std::string, std::string>> env,
                                     int limit_ms)
{
    PlayerRun r;
    std::string input = work + "/input.txt", err_path = work + "/stderr.txt",
                rss_path = work + "/rss.txt";
    write_file(input, script);
    env.insert(env.begin(), {"VELK_INPUT", input});
    r.status = run_player(prog, args, env, err_path, limit_ms, rss_path);
    r.err = read_file(err_path);
    /* time(1) writes "Command exited with non-zero status" or the signal
     * before the figure; the figure is the last line. */
    std::string rss = read_file(rss_path);
    size_t end = rss.find_last_not_of("\n");
    if (end != std::string::npos) {
        size_t begin = rss.find_last_of('\n', end);
        r.rss_kib = atol(rss.substr(begin == std::string::npos ? 0 : begin + 1).c_str());
    }
    return r;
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
