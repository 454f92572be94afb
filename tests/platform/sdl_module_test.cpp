/* libvelk keeps SDL in the module libvelk-sdl.so and loads it only when a
 * window or the SDL sound device is wanted. Each case runs velk_sdl_probe as
 * a child process (a fresh process has nothing loaded) and reads its report:
 * headless processes never map SDL; a module that cannot be loaded fails as
 * SDL video failing to start does; the module is found beside a copied
 * libvelk.so; under Xvfb the window shows the flipped picture and delivers
 * keyboard and mouse events. The Xvfb cases skip only when Xvfb cannot
 * start. Every child and tool is bounded in time. */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/test_util.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

const int kChildLimitMs = 20000;
const int kToolLimitMs = 10000;

long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

std::string dist_libs()
{
    const char *env = getenv("ORVO_DIST");
    return std::string(env && *env ? env : VELK_TEST_DIST) + "/libs";
}

/* The test environment without anything that chooses a back-end or a
 * display, plus extra. */
std::vector<std::string> child_env(const std::vector<std::string> &extra)
{
    static const char *const dropped[] = {"DISPLAY", "WAYLAND_DISPLAY", "VELK_VIDEO", "VELK_AUDIO",
                                          "VELK_SCALE", "VELK_INPUT", "LD_LIBRARY_PATH",
                                          "SDL_VIDEODRIVER", "SDL_AUDIODRIVER"};
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const char *d : dropped)
            drop = drop || name == d;
        if (!drop)
            env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

/* A child with its standard output on a pipe read line by line and its
 * standard error in a file; killed if still running when destroyed. */
class Child {
public:
    Child() = default;
    ~Child()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
               const std::string &err_path)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        std::vector<char *> args, envp;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string &e : env)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            /* Only async-signal-safe calls until exec. */
            int in = open("/dev/null", O_RDONLY);
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || err < 0)
                _exit(126);
            dup2(in, 0);
            dup2(fds[1], 1);
            dup2(err, 2);
            execvpe(args[0], args.data(), envp.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
        return pid_ > 0;
    }

    /* The next line of output without its newline; false at the end of the
     * output or when none comes by the deadline. */
    bool read_line(std::string *line, long long deadline)
    {
        for (;;) {
            size_t nl = buf_.find('\n');
            if (nl != std::string::npos) {
                *line = buf_.substr(0, nl);
                all_ += buf_.substr(0, nl + 1);
                buf_.erase(0, nl + 1);
                return true;
            }
            int left = (int)(deadline - now_ms());
            struct pollfd p = {out_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0)
                return false;
            char chunk[4096];
            ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            buf_.append(chunk, (size_t)n);
        }
    }

    /* Reads the rest of the output and waits for the end; the exit status,
     * or -1 when the child had to be killed at the deadline. */
    int finish(long long deadline)
    {
        std::string line;
        while (read_line(&line, deadline)) {
        }
        all_ += buf_;
        buf_.clear();
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (now_ms() >= deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                pid_ = -1;
                return -1;
            }
            usleep(10000);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    /* Every line read so far. */
    const std::string &output() const { return all_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buf_, all_;
};

/* Runs a tool to its end within the limit; true when it exits with 0. */
bool run_tool(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    orvo_test::TempDir dir;
    Child child;
    return child.start(argv, env, dir / "err") && child.finish(now_ms() + kToolLimitMs) == 0;
}

/* What one run of the probe reported. */
struct Report {
    int status = -1;
    std::string out, err;
    /* The line, whole. */
    bool has(const std::string &line) const
    {
        return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
    }
    /* A "mapped" line naming a file that holds what. */
    bool mapped(const std::string &what) const
    {
        for (size_t at = out.find("mapped "); at != std::string::npos; at = out.find("mapped ", at + 1)) {
            if (out.substr(at, out.find('\n', at) - at).find(what) != std::string::npos)
                return true;
        }
        return false;
    }
};

Report run_probe(const std::vector<std::string> &env)
{
    orvo_test::TempDir dir;
    Report r;
    Child child;
    if (!child.start({VELK_SDL_PROBE}, child_env(env), dir / "err"))
        return r;
    r.status = child.finish(now_ms() + kChildLimitMs);
    r.out = child.output();
    r.err = orvo_test::read_file(dir / "err");
    return r;
}

std::string describe(const Report &r)
{
    return "status " + std::to_string(r.status) + "\nstdout:\n" + r.out + "stderr:\n" + r.err;
}

/* A folder holding a copy of libvelk.so, with or without the module. */
std::string copy_libs(const orvo_test::TempDir &dir, bool with_module)
{
    std::string libs = dir / "libs";
    fs::create_directories(libs);
    fs::copy_file(dist_libs() + "/libvelk.so", libs + "/libvelk.so");
    if (with_module)
        fs::copy_file(dist_libs() + "/libvelk-sdl.so", libs + "/libvelk-sdl.so");
    return libs;
}

/* Xvfb on a display number it picks itself (-displayfd), stopped when the
 * object goes. */
class VirtualDisplay {
public:
    ~VirtualDisplay()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            long long deadline = now_ms() + 3000;
            while (waitpid(pid_, nullptr, WNOHANG) == 0 && now_ms() < deadline)
                usleep(10000);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, WNOHANG);
        }
    }

    bool start(std::string *why)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            *why = "pipe failed";
            return false;
        }
        std::vector<const char *> argv = {"Xvfb", "-displayfd", "3", "-screen", "0", "320x240x24",
                                          "-nolisten", "tcp", "-noreset", nullptr};
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
            }
            dup2(fds[1], 3);
            execvp(argv[0], const_cast<char *const *>(argv.data()));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        long long deadline = now_ms() + kToolLimitMs;
        while (number.find('\n') == std::string::npos && now_ms() < deadline) {
            struct pollfd p = {fds[0], POLLIN, 0};
            if (poll(&p, 1, (int)(deadline - now_ms())) <= 0)
                break;
            char buf[32];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            number.append(buf, (size_t)n);
        }
        close(fds[0]);
        if (pid_ < 0 || number.find('\n') == std::string::npos) {
            *why = "Xvfb did not start";
            return false;
        }
        display_ = "DISPLAY=:" + number.substr(0, number.find('\n'));
        return true;
    }

    /* "DISPLAY=:N" */
    const std::string &env() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

uint32_t be32(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* The colour at (x, y) of an XWD file of a 24-bit screen, as 0xRRGGBB; -1
 * when the file is not one. */
long xwd_pixel(const std::string &data, uint32_t x, uint32_t y)
{
    const unsigned char *p = (const unsigned char *)data.data();
    if (data.size() < 100)
        return -1;
    uint32_t header = be32(p), format = be32(p + 8), width = be32(p + 16), height = be32(p + 20),
             order = be32(p + 28), bpp = be32(p + 44), line = be32(p + 48), ncolors = be32(p + 76);
    size_t at = header + 12 * (size_t)ncolors + (size_t)y * line + (size_t)x * 4;
    if (format != 2 || bpp != 32 || x >= width || y >= height || at + 4 > data.size())
        return -1;
    uint32_t v = order == 0 ? (uint32_t)p[at] | (uint32_t)p[at + 1] << 8 | (uint32_t)p[at + 2] << 16
                            : be32(p + at);
    return (long)(v & 0xffffff);
}

/* A full RGB565 channel may come out a step below 0xff once widened to
 * eight bits (0x3f green as 0xfe). */
bool close_colour(uint32_t a, uint32_t b)
{
    for (int shift = 0; shift < 24; shift += 8) {
        int d = (int)(a >> shift & 0xff) - (int)(b >> shift & 0xff);
        if (d < -7 || d > 7)
            return false;
    }
    return true;
}

/* Polls screenshots of the whole screen until the four quarters of the
 * probe's picture show (bounded); the last colours read go to seen. At scale
 * 1 the window covers the 320x240 screen exactly. */
bool screen_shows_quarters(const std::string &display, std::string *seen)
{
    static const struct {
        uint32_t x, y;
        long rgb;
    } spots[] = {{40, 40, 0xff0000}, {280, 40, 0x00ff00}, {40, 200, 0x0000ff}, {280, 200, 0xffffff},
                 {159, 119, 0xff0000}, {160, 120, 0xffffff}};
    orvo_test::TempDir dir;
    long long deadline = now_ms() + 5000;
    do {
        std::string file = dir / "screen.xwd";
        if (run_tool({"xwd", "-root", "-silent", "-out", file}, child_env({display}))) {
            std::string data = orvo_test::read_file(file);
            bool all = true;
            seen->clear();
            for (const auto &s : spots) {
                long got = xwd_pixel(data, s.x, s.y);
                char text[64];
                snprintf(text, sizeof text, "(%u,%u)=%06lx ", s.x, s.y, got);
                *seen += text;
                all = all && got >= 0 && close_colour((uint32_t)got, (uint32_t)s.rgb);
            }
            if (all)
                return true;
        }
        usleep(100000);
    } while (now_ms() < deadline);
    return false;
}

TEST(SdlModule, HeadlessProcessesNeverMapSdl)
{
    static const struct {
        const char *what;
        std::vector<std::string> env;
    } cases[] = {
        /* Named explicitly, even with DISPLAY set. */
        {"VELK_VIDEO=headless VELK_AUDIO=null",
         {"VELK_VIDEO=headless", "VELK_AUDIO=null", "DISPLAY=:4242"}},
        /* The default without a display; the sound follows the screen. */
        {"no display, no choice", {}},
        {"empty DISPLAY and WAYLAND_DISPLAY", {"DISPLAY=", "WAYLAND_DISPLAY="}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Report r = run_probe(c.env);
        SCOPED_TRACE(describe(r));
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.has("fb_open 0"));
        EXPECT_TRUE(r.has("shown 1"));
        EXPECT_TRUE(r.has("sound_open 0"));
        EXPECT_TRUE(r.has("sound_called 1"));
        EXPECT_TRUE(r.has("sys_exit 0"));
        EXPECT_EQ(r.out.find("mapped "), std::string::npos);
        EXPECT_EQ(r.err.find("fb_open:"), std::string::npos);
        EXPECT_EQ(r.err.find("sound_open:"), std::string::npos);
    }
}

TEST(SdlModule, SoundDeviceAloneLoadsTheModule)
{
    Report r = run_probe({"VELK_VIDEO=headless", "VELK_AUDIO=sdl", "SDL_AUDIODRIVER=dummy"});
    SCOPED_TRACE(describe(r));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.has("fb_open 0"));
    EXPECT_TRUE(r.has("sound_open 0"));
    EXPECT_TRUE(r.has("sound_called 1"));
    EXPECT_TRUE(r.has("mapped " + fs::canonical(dist_libs() + "/libvelk-sdl.so").string()));
    EXPECT_TRUE(r.mapped("libSDL2"));
    EXPECT_EQ(r.err.find("sound_open:"), std::string::npos);
}

/* A copied libvelk.so without the module beside it: the missing module is
 * reported and handled as SDL video (or audio) failing to start. The
 * display named is never reached. */
TEST(SdlModule, MissingModuleFailsAsSdlDoes)
{
    orvo_test::TempDir dir;
    std::string libs = copy_libs(dir, false);
    std::string reason = libs + "/libvelk-sdl.so: cannot open shared object file";
    static const struct {
        const char *what;
        std::vector<std::string> env;
        const char *fb_open, *sound_open;
        std::vector<std::string> messages;
    } cases[] = {
        {"VELK_VIDEO=sdl", {"VELK_VIDEO=sdl", "VELK_AUDIO=null", "DISPLAY=:4242"}, "fb_open -1",
         "sound_open 0", {"fb_open: SDL video: "}},
        {"default with a display", {"DISPLAY=:4242"}, "fb_open 0", "sound_open 0",
         {"fb_open: SDL video: ", "fb_open: no window; the screen is headless\n"}},
        {"VELK_AUDIO=sdl", {"VELK_VIDEO=headless", "VELK_AUDIO=sdl"}, "fb_open 0", "sound_open -1",
         {"sound_open: SDL audio: "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> env = c.env;
        env.push_back("LD_LIBRARY_PATH=" + libs);
        Report r = run_probe(env);
        SCOPED_TRACE(describe(r));
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.has(c.fb_open));
        EXPECT_TRUE(r.has(c.sound_open));
        EXPECT_EQ(r.out.find("mapped "), std::string::npos);
        for (const std::string &m : c.messages)
            EXPECT_NE(r.err.find(m), std::string::npos) << m;
        EXPECT_NE(r.err.find(c.messages[0] + reason), std::string::npos);
    }
}

/* The window under a virtual display: the picture flipped is the picture
 * on the screen, and keys and a mouse click reach key_check and
 * touch_check. */
TEST(SdlModule, WindowShowsPictureAndDeliversEvents)
{
    VirtualDisplay x;
    std::string why;
    if (!x.start(&why))
        GTEST_SKIP() << why;
    orvo_test::TempDir dir;
    Child probe;
    ASSERT_TRUE(probe.start({VELK_SDL_PROBE, "events"},
                            child_env({x.env(), "VELK_VIDEO=sdl", "VELK_AUDIO=null", "VELK_SCALE=1"}),
                            dir / "err"));
    long long deadline = now_ms() + kChildLimitMs;
    std::string line;
    bool ready = false;
    while (!ready && probe.read_line(&line, deadline))
        ready = line == "ready";
    ASSERT_TRUE(ready) << probe.output() << orvo_test::read_file(dir / "err");

    std::string seen;
    EXPECT_TRUE(screen_shows_quarters(x.env(), &seen)) << seen;
    /* The mouse first: the probe stops at the quit key's release. The
     * quit key goes only once the probe has seen the first key's release:
     * events that reach it between two of its polls come as one set of
     * masks, whose order the probe cannot know. */
    EXPECT_TRUE(run_tool({"xdotool", "mousemove", "100", "60", "click", "1"}, child_env({x.env()})));
    EXPECT_TRUE(run_tool({"xdotool", "key", "--delay", "30", "Return"}, child_env({x.env()})));
    bool released = false;
    while (!released && probe.read_line(&line, deadline))
        released = line == "key up 0x2000";
    EXPECT_TRUE(released) << probe.output();
    EXPECT_TRUE(run_tool({"xdotool", "key", "--delay", "30", "q"}, child_env({x.env()})));
    int status = probe.finish(deadline);

    Report r;
    r.status = status;
    r.out = probe.output();
    r.err = orvo_test::read_file(dir / "err");
    SCOPED_TRACE(describe(r));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.has("fb_open 0"));
    EXPECT_TRUE(r.has("fb_flip 0"));
    EXPECT_TRUE(r.has("shown 1"));
    EXPECT_TRUE(r.has("mapped " + fs::canonical(dist_libs() + "/libvelk-sdl.so").string()));
    EXPECT_TRUE(r.mapped("libSDL2"));
    EXPECT_NE(r.out.find("touch 1 100 60\n"), std::string::npos);
    EXPECT_NE(r.out.find("touch 2 100 60\n"), std::string::npos);
    size_t a_down = r.out.find("key down 0x2000\n"), a_up = r.out.find("key up 0x2000\n");
    size_t q_down = r.out.find("key down 0x100\n"), q_up = r.out.find("key up 0x100\n");
    ASSERT_NE(a_down, std::string::npos);
    ASSERT_NE(a_up, std::string::npos);
    ASSERT_NE(q_down, std::string::npos);
    ASSERT_NE(q_up, std::string::npos);
    EXPECT_LT(a_down, a_up);
    EXPECT_LT(a_up, q_down);
    EXPECT_LT(q_down, q_up);
    EXPECT_TRUE(r.has("sys_exit 0"));
}

/* By default a reachable display means the window, and the sound follows it
 * onto the SDL device; the module comes from beside the libvelk.so that is
 * running, here a copy in a folder of its own. */
TEST(SdlModule, DefaultUsesWindowAndModuleBesideLibvelk)
{
    VirtualDisplay x;
    std::string why;
    if (!x.start(&why))
        GTEST_SKIP() << why;
    orvo_test::TempDir dir;
    std::string libs = copy_libs(dir, true);
    Report r = run_probe({x.env(), "SDL_AUDIODRIVER=dummy", "LD_LIBRARY_PATH=" + libs});
    SCOPED_TRACE(describe(r));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.has("fb_open 0"));
    EXPECT_TRUE(r.has("sound_open 0"));
    EXPECT_TRUE(r.has("sound_called 1"));
    EXPECT_TRUE(r.has("mapped " + fs::canonical(libs + "/libvelk-sdl.so").string()));
    EXPECT_EQ(r.out.find(dist_libs()), std::string::npos);
    EXPECT_EQ(r.err.find("fb_open:"), std::string::npos);
    EXPECT_EQ(r.err.find("sound_open:"), std::string::npos);
    EXPECT_TRUE(r.has("sys_exit 0"));
}

}  // namespace
