// The console's framebuffer without the console: a regular file mapped as
// the screen, its driver's answers given by an ioctl hook. Rows follow the
// driver's line length; two pages are panned between where the virtual
// height holds them, one is written in place where not (or once panning
// fails); another mode is set or refused; the display-off rule blanks the
// panel; the tty is in graphics mode while the screen is open and comes
// back to text at fb_close and after a fatal signal.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/fb.h>
#include <linux/kd.h>

#include <string>
#include <vector>

#include "platform/fb.h"
#include "platform/velk_test.h"
#include "tests/common/test_util.h"

namespace {

using orvo_test::TempDir;

#define LINE 704   // bytes a row: more than 320 pixels, as drivers pad

struct fake_panel {
    unsigned int xres = 320, yres = 240, yres_virtual = 480, bpp = 16;
    bool takes_modes = true;     // FBIOPUT_VSCREENINFO accepted
    bool bitfields = true;       // the colours' fields filled in at 16 bits
    bool pans = true;
    std::vector<unsigned int> pans_to;   // yoffset of each pan
    std::vector<int> blanks;             // FBIOBLANK arguments
    std::vector<long> tty_modes;         // KDSETMODE arguments
    int puts = 0;
    int tty_report = -1;                 // a pipe the tty's modes go to (forked child)
};

fake_panel *panel;

void fill_var(struct fb_var_screeninfo *v)
{
    memset(v, 0, sizeof *v);
    v->xres = v->xres_virtual = panel->xres;
    v->yres = panel->yres;
    v->yres_virtual = panel->yres_virtual;
    v->bits_per_pixel = panel->bpp;
    if (panel->bpp == 16 && !panel->bitfields) {
        // left empty, as older drivers do
    } else if (panel->bpp == 16) {
        v->red = {11, 5, 0};
        v->green = {5, 6, 0};
        v->blue = {0, 5, 0};
    } else {
        v->red = {16, 8, 0};
        v->green = {8, 8, 0};
        v->blue = {0, 8, 0};
    }
}

int panel_hook(const char *device, int, unsigned long request, void *arg)
{
    fake_panel &p = *panel;
    if (strcmp(device, "tty") == 0) {
        if (request == KDGETMODE) {
            *(int *)arg = KD_TEXT;
            return 0;
        }
        if (request == KDSETMODE) {
            long mode = (long)arg;
            if (p.tty_report >= 0) {
                char c = mode == KD_GRAPHICS ? 'G' : 'T';
                if (write(p.tty_report, &c, 1) != 1)
                    return -1;
            } else {
                p.tty_modes.push_back(mode);
            }
            return 0;
        }
        errno = ENOTTY;
        return -1;
    }
    if (strcmp(device, "fb") != 0)
        return VELK_IOCTL_PASS;
    switch (request) {
    case FBIOGET_VSCREENINFO:
        fill_var((struct fb_var_screeninfo *)arg);
        return 0;
    case FBIOPUT_VSCREENINFO: {
        p.puts++;
        auto *v = (struct fb_var_screeninfo *)arg;
        if (!p.takes_modes) {
            errno = EINVAL;
            return -1;
        }
        p.xres = v->xres;
        p.yres = v->yres;
        p.yres_virtual = v->yres_virtual;
        p.bpp = v->bits_per_pixel;
        return 0;
    }
    case FBIOGET_FSCREENINFO: {
        auto *f = (struct fb_fix_screeninfo *)arg;
        memset(f, 0, sizeof *f);
        f->line_length = LINE;
        f->smem_len = LINE * 480;
        return 0;
    }
    case FBIOPAN_DISPLAY:
        if (!p.pans) {
            errno = EINVAL;
            return -1;
        }
        p.pans_to.push_back(((struct fb_var_screeninfo *)arg)->yoffset);
        return 0;
    case FBIOBLANK:
        p.blanks.push_back((int)(long)arg);
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

class ConsoleFb : public ::testing::Test {
protected:
    void SetUp() override
    {
        panel = &p;
        screen = dir / "fb0";
        std::vector<char> zeros(LINE * 480);
        FILE *f = fopen(screen.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fwrite(zeros.data(), 1, zeros.size(), f);
        fclose(f);
        tty = dir / "tty0";
        f = fopen(tty.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
        setenv("VELK_VIDEO", "fbdev", 1);
        setenv("VELK_FB", screen.c_str(), 1);
        setenv("VELK_TTY", tty.c_str(), 1);
        velk_test_ioctl_hook(panel_hook);
    }
    void TearDown() override
    {
        fb_close();
        velk_test_ioctl_hook(nullptr);
        setenv("VELK_VIDEO", "headless", 1);
        unsetenv("VELK_FB");
        unsetenv("VELK_TTY");
    }
    // The pixel at (x, y) of a page of the file.
    uint16_t at(int page, int x, int y)
    {
        std::string bytes = orvo_test::read_file(screen);
        uint16_t v = 0;
        memcpy(&v, bytes.data() + (size_t)page * LINE * 240 + (size_t)y * LINE + x * 2, 2);
        return v;
    }
    void draw(uint16_t colour)
    {
        fb_clear(fb_cur, 0);
        fb_draw_rect(fb_cur, 10, 20, 300, 200, colour);
    }
    TempDir dir;
    fake_panel p;
    std::string screen, tty;
};

TEST_F(ConsoleFb, TwoPagesPannedAtTheDriversLineLength)
{
    ASSERT_EQ(fb_open(320, 240), 0);
    EXPECT_EQ(p.puts, 0);   // the mode was right already
    // fb_open showed black on page 1; each picture then goes into the page
    // not shown, which is shown next.
    ASSERT_EQ(p.pans_to, std::vector<unsigned int>{240});
    draw(0xF800);
    ASSERT_EQ(fb_flip(), 0);
    EXPECT_EQ(at(0, 10, 20), 0xF800);
    EXPECT_EQ(at(0, 309, 219), 0xF800);
    EXPECT_EQ(at(0, 9, 20), 0);
    EXPECT_EQ(at(0, 310, 219), 0);
    EXPECT_EQ(at(1, 10, 20), 0);
    draw(0x001F);
    ASSERT_EQ(fb_flip(), 0);
    EXPECT_EQ(at(1, 10, 20), 0x001F);
    EXPECT_EQ(at(0, 10, 20), 0xF800);
    EXPECT_EQ(p.pans_to, (std::vector<unsigned int>{240, 0, 240}));
    // The bytes beyond the 640 of a row are the driver's: left alone.
    std::string bytes = orvo_test::read_file(screen);
    EXPECT_EQ(bytes[20 * LINE + 650], 0);
}

TEST_F(ConsoleFb, OnePageWhereTheVirtualHeightHoldsOneScreen)
{
    p.yres_virtual = 240;
    p.takes_modes = false;   // and the driver keeps it so
    ASSERT_EQ(fb_open(320, 240), 0);
    draw(0x07E0);
    ASSERT_EQ(fb_flip(), 0);
    EXPECT_EQ(at(0, 100, 100), 0x07E0);
    EXPECT_TRUE(p.pans_to.empty());
}

TEST_F(ConsoleFb, APanThatFailsLeavesOnePage)
{
    p.pans = false;
    testing::internal::CaptureStderr();
    ASSERT_EQ(fb_open(320, 240), 0);
    draw(0xFFFF);
    ASSERT_EQ(fb_flip(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("does not pan"), std::string::npos) << err;
    EXPECT_EQ(at(0, 100, 100), 0xFFFF);   // the page on the panel
}

TEST_F(ConsoleFb, SixteenBitsWithoutColourFieldsIsRgb565)
{
    p.bitfields = false;
    p.takes_modes = false;
    ASSERT_EQ(fb_open(320, 240), 0);
    draw(0xF800);
    ASSERT_EQ(fb_flip(), 0);
    EXPECT_EQ(at(0, 100, 100), 0xF800);
}

TEST_F(ConsoleFb, AnotherModeIsSetOrRefused)
{
    p.xres = 640;
    p.yres = 480;
    p.bpp = 32;
    ASSERT_EQ(fb_open(320, 240), 0);
    EXPECT_EQ(p.puts, 1);
    EXPECT_EQ(p.xres, 320u);
    EXPECT_EQ(p.yres, 240u);
    EXPECT_EQ(p.bpp, 16u);
    EXPECT_EQ(p.yres_virtual, 480u);
    fb_close();

    p.xres = 640;
    p.yres = 480;
    p.bpp = 32;
    p.takes_modes = false;
    testing::internal::CaptureStderr();
    EXPECT_NE(fb_open(320, 240), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("shows 640x480 at 32 bits and takes no 320x240 RGB565 mode"),
              std::string::npos) << err;
    EXPECT_EQ(fb_cur, nullptr);
}

TEST_F(ConsoleFb, DisplayOffBlanksThePanel)
{
    ASSERT_EQ(fb_open(320, 240), 0);
    fb_set_power(0);
    fb_set_power(0);
    fb_set_power(1);
    EXPECT_EQ(p.blanks, (std::vector<int>{FB_BLANK_POWERDOWN, FB_BLANK_UNBLANK}));
}

TEST_F(ConsoleFb, MissingDeviceIsAClearMessage)
{
    setenv("VELK_FB", (dir / "none").c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_NE(fb_open(320, 240), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("none: No such file or directory"), std::string::npos) << err;
}

TEST_F(ConsoleFb, TtyInGraphicsWhileOpen)
{
    ASSERT_EQ(fb_open(320, 240), 0);
    EXPECT_EQ(p.tty_modes, std::vector<long>{KD_GRAPHICS});
    fb_close();
    EXPECT_EQ(p.tty_modes, (std::vector<long>{KD_GRAPHICS, KD_TEXT}));
}

// A child opens the screen and dies of the signal; the tty's modes reach
// the parent through a pipe.
TEST_F(ConsoleFb, TtyBackInTextAfterAFatalSignal)
{
    for (int sig : {SIGTERM, SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(strsignal(sig));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            p.tty_report = fds[1];
            if (fb_open(320, 240) != 0)
                _exit(3);
            raise(sig);
            _exit(4);
        }
        close(fds[1]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        char modes[8] = {0};
        ssize_t n = read(fds[0], modes, sizeof modes - 1);
        close(fds[0]);
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), sig);
        }
        EXPECT_EQ(std::string(modes, n > 0 ? (size_t)n : 0), "GT");
    }
}

}
