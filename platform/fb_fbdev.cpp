/* The screen on the console's framebuffer device: /dev/fb0 (VELK_FB moves
 * it) mapped, 320x240 RGB565, rows at the driver's line length. Where the
 * virtual height holds two screens (OpenDingux, or a driver that takes a
 * virtual height of 480) each picture is drawn into the page not shown and
 * then shown by FBIOPAN_DISPLAY; otherwise (Dingux, whose panning does
 * nothing) the one page is written once a frame. A device in another mode
 * is set to 320x240 at 16 bits, or refused with a message. The display-off
 * rule blanks the panel (FBIOBLANK) and unblanks it.
 * While the screen is open the tty (VELK_TTY, by default the current
 * virtual terminal /dev/tty0) is in graphics mode, so that the kernel's
 * text and cursor do not draw over the picture; its mode comes back at
 * fb_close, at exit, and on a fatal signal, whose handler restores it and
 * then lets the signal end the process as it would have. A missing tty is
 * no failure (a test, a shell over the network).
 * Main thread only, but for the signal handler, which only reads what the
 * main thread set before it installed the handler. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <linux/fb.h>
#include <linux/kd.h>

#include "platform/kernel.h"
#include "platform/velk_test.h"
#include "platform/video_backend.h"

#define FBDEV_DEFAULT_PATH "/dev/fb0"
#define FBDEV_TTY_PATH "/dev/tty0"
#define FBDEV_BPP 16

static int fbdev_fd = -1;
static uint8_t *fbdev_map;           /* the device's memory */
static size_t fbdev_map_bytes;
static unsigned int fbdev_line;      /* bytes from one row to the next */
static unsigned int fbdev_width, fbdev_height;
static int fbdev_pages;              /* 2: panned between; 1: written in place */
static int fbdev_shown_page;         /* the page on the panel */
static int fbdev_blanked;
static struct fb_var_screeninfo fbdev_var;

/* The tty: its descriptor and the mode to give back, set before the
 * handlers are installed and read by them. */
static volatile sig_atomic_t fbdev_tty_fd = -1;
static volatile sig_atomic_t fbdev_tty_mode = KD_TEXT;
static int fbdev_handlers_set;
static const int fbdev_fatal[] = {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGABRT, SIGBUS,
                                  SIGFPE, SIGSEGV, SIGPIPE, SIGTERM};
static struct sigaction fbdev_old_action[sizeof fbdev_fatal / sizeof fbdev_fatal[0]];

static const char *fbdev_path(void)
{
    return velk_k_path("VELK_FB", FBDEV_DEFAULT_PATH);
}

int velk_fbdev_present(void)
{
    return access(fbdev_path(), F_OK) == 0;
}

/* {==== the tty */

/* Async-signal-safe: one ioctl (or a test's stand-in for it). */
static void tty_give_back(void)
{
    int fd = fbdev_tty_fd;
    if (fd < 0)
        return;
    velk_ioctl_hook hook = velk_k_hook();
    if (!hook || hook("tty", fd, KDSETMODE, (void *)(long)fbdev_tty_mode) == VELK_IOCTL_PASS)
        ioctl(fd, KDSETMODE, (long)fbdev_tty_mode);
}

static void tty_on_fatal(int sig)
{
    tty_give_back();
    /* The handler was installed for one delivery (SA_RESETHAND): the
     * signal now does what it would have done. */
    raise(sig);
}

static void tty_at_exit(void)
{
    tty_give_back();
}

static void tty_graphics(void)
{
    const char *path = velk_k_path("VELK_TTY", FBDEV_TTY_PATH);
    int fd = velk_k_open("tty", path, O_RDWR | O_NOCTTY);
    if (fd < 0)
        return;
    int mode = KD_TEXT;
    if (velk_k_ioctl("tty", fd, KDGETMODE, &mode) != 0 ||
        velk_k_ioctl("tty", fd, KDSETMODE, (void *)(long)KD_GRAPHICS) != 0) {
        close(fd);
        return;
    }
    fbdev_tty_mode = (sig_atomic_t)mode;
    fbdev_tty_fd = fd;
    if (!fbdev_handlers_set) {
        for (size_t i = 0; i < sizeof fbdev_fatal / sizeof fbdev_fatal[0]; i++) {
            struct sigaction sa;
            memset(&sa, 0, sizeof sa);
            sa.sa_handler = tty_on_fatal;
            sa.sa_flags = (int)SA_RESETHAND;
            sigemptyset(&sa.sa_mask);
            /* A signal the program ignores stays ignored. */
            if (sigaction(fbdev_fatal[i], nullptr, &fbdev_old_action[i]) == 0 &&
                fbdev_old_action[i].sa_handler == SIG_IGN)
                continue;
            sigaction(fbdev_fatal[i], &sa, nullptr);
        }
        atexit(tty_at_exit);
        fbdev_handlers_set = 1;
    }
}

static void tty_text(void)
{
    int fd = fbdev_tty_fd;
    if (fd < 0)
        return;
    velk_k_ioctl("tty", fd, KDSETMODE, (void *)(long)fbdev_tty_mode);
    fbdev_tty_fd = -1;
    close(fd);
}

/* }==== */

/* 16 bits in the RGB565 layout; a driver that leaves the fields of its
 * colours empty at 16 bits (as older ones do) means RGB565 too. */
static int is_rgb565(const struct fb_var_screeninfo &v)
{
    if (v.bits_per_pixel != FBDEV_BPP)
        return 0;
    if (v.red.length == 0 && v.green.length == 0 && v.blue.length == 0)
        return 1;
    return v.red.offset == 11 && v.red.length == 5 && v.green.offset == 5 &&
           v.green.length == 6 && v.blue.offset == 0 && v.blue.length == 5;
}

/* The device in width x height RGB565, two pages high where it takes that;
 * 0, or -1 with the reason written. */
static int fbdev_mode(const char *path, int width, int height)
{
    struct fb_var_screeninfo v;
    if (velk_k_ioctl("fb", fbdev_fd, FBIOGET_VSCREENINFO, &v) != 0) {
        fprintf(stderr, "fb_open: %s: no screen information: %s\n", path, strerror(errno));
        return -1;
    }
    int right = v.xres == (unsigned)width && v.yres == (unsigned)height && is_rgb565(v);
    if (!right || v.yres_virtual < 2u * (unsigned)height || v.xres_virtual != (unsigned)width) {
        struct fb_var_screeninfo want = v;
        want.xres = want.xres_virtual = (unsigned)width;
        want.yres = (unsigned)height;
        want.yres_virtual = 2u * (unsigned)height;
        want.xoffset = want.yoffset = 0;
        want.bits_per_pixel = FBDEV_BPP;
        want.red = {11, 5, 0};
        want.green = {5, 6, 0};
        want.blue = {0, 5, 0};
        want.transp = {0, 0, 0};
        want.activate = FB_ACTIVATE_NOW;
        if (velk_k_ioctl("fb", fbdev_fd, FBIOPUT_VSCREENINFO, &want) != 0) {
            /* One page, then. */
            want.yres_virtual = (unsigned)height;
            if (!right)
                velk_k_ioctl("fb", fbdev_fd, FBIOPUT_VSCREENINFO, &want);
        }
        if (velk_k_ioctl("fb", fbdev_fd, FBIOGET_VSCREENINFO, &v) != 0)
            v.xres = 0;
    }
    if (v.xres != (unsigned)width || v.yres != (unsigned)height || !is_rgb565(v)) {
        fprintf(stderr,
                "fb_open: %s shows %ux%u at %u bits and takes no %dx%d RGB565 mode; "
                "no picture on it\n",
                path, v.xres, v.yres, v.bits_per_pixel, width, height);
        return -1;
    }
    fbdev_var = v;
    fbdev_pages = v.yres_virtual >= 2u * (unsigned)height ? 2 : 1;
    return 0;
}

static void fbdev_close(void);

static int fbdev_open(int width, int height)
{
    const char *path = fbdev_path();
    fbdev_fd = velk_k_open("fb", path, O_RDWR);
    if (fbdev_fd < 0) {
        fprintf(stderr, "fb_open: %s: %s\n", path, strerror(errno));
        return -1;
    }
    if (fbdev_mode(path, width, height) != 0) {
        fbdev_close();
        return -1;
    }
    struct fb_fix_screeninfo fix;
    if (velk_k_ioctl("fb", fbdev_fd, FBIOGET_FSCREENINFO, &fix) != 0) {
        fprintf(stderr, "fb_open: %s: no line length: %s\n", path, strerror(errno));
        fbdev_close();
        return -1;
    }
    fbdev_line = fix.line_length ? fix.line_length : (unsigned)width * 2;
    size_t page = (size_t)fbdev_line * (unsigned)height;
    if (fbdev_line < (unsigned)width * 2 || fix.smem_len < page) {
        fprintf(stderr, "fb_open: %s: %u bytes a row and %u in all hold no %dx%d screen\n", path,
                fbdev_line, fix.smem_len, width, height);
        fbdev_close();
        return -1;
    }
    if (fbdev_pages == 2 && fix.smem_len < 2 * page)
        fbdev_pages = 1;
    fbdev_map_bytes = page * (size_t)fbdev_pages;
    void *m = mmap(nullptr, fbdev_map_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fbdev_fd, 0);
    if (m == MAP_FAILED) {
        fprintf(stderr, "fb_open: %s: cannot be mapped: %s\n", path, strerror(errno));
        fbdev_map = nullptr;
        fbdev_close();
        return -1;
    }
    fbdev_map = (uint8_t *)m;
    fbdev_width = (unsigned)width;
    fbdev_height = (unsigned)height;
    fbdev_shown_page = (int)(fbdev_var.yoffset >= (unsigned)height && fbdev_pages == 2);
    fbdev_blanked = 0;
    tty_graphics();
    return 0;
}

static void fbdev_close(void)
{
    tty_text();
    if (fbdev_map) {
        /* Nothing of the player stays on the panel. */
        memset(fbdev_map, 0, fbdev_map_bytes);
        munmap(fbdev_map, fbdev_map_bytes);
    }
    fbdev_map = nullptr;
    if (fbdev_fd >= 0) {
        if (fbdev_blanked)
            velk_k_ioctl("fb", fbdev_fd, FBIOBLANK, (void *)(long)FB_BLANK_UNBLANK);
        if (fbdev_pages == 2 && fbdev_shown_page != 0) {
            struct fb_var_screeninfo v = fbdev_var;
            v.yoffset = 0;
            velk_k_ioctl("fb", fbdev_fd, FBIOPAN_DISPLAY, &v);
        }
        close(fbdev_fd);
    }
    fbdev_fd = -1;
    fbdev_blanked = 0;
}

static void fbdev_draw(uint8_t *page, const framebuffer *shown)
{
    size_t row = (size_t)fbdev_width * 2;
    for (unsigned int y = 0; y < fbdev_height; y++) {
        uint8_t *to = page + (size_t)y * fbdev_line;
        if (shown && shown->pixels && y < shown->height && shown->width >= fbdev_width)
            memcpy(to, shown->pixels + (size_t)y * shown->width, row);
        else
            memset(to, 0, row);
    }
}

/* on is what the picture shows (black when off); the panel's power is
 * fb_power, which fb_open's first black picture does not clear. */
static void fbdev_present(const framebuffer *shown, int on)
{
    if (!fbdev_map)
        return;
    int power = fb_power != 0;
    if (!power != (fbdev_blanked != 0)) {
        if (velk_k_ioctl("fb", fbdev_fd, FBIOBLANK,
                         (void *)(long)(power ? FB_BLANK_UNBLANK : FB_BLANK_POWERDOWN)) != 0) {
            static int told;
            if (!told++)
                fprintf(stderr, "fb: %s does not switch the panel %s: %s\n", fbdev_path(),
                        power ? "on" : "off", strerror(errno));
        }
        fbdev_blanked = !power;
    }
    if (!power)
        return;
    if (!on)
        shown = nullptr;
    size_t page = (size_t)fbdev_line * fbdev_height;
    if (fbdev_pages == 1) {
        fbdev_draw(fbdev_map + page * (size_t)fbdev_shown_page, shown);
        return;
    }
    int back = fbdev_shown_page ^ 1;
    fbdev_draw(fbdev_map + page * (size_t)back, shown);
    struct fb_var_screeninfo v = fbdev_var;
    v.xoffset = 0;
    v.yoffset = (unsigned)back * fbdev_height;
    if (velk_k_ioctl("fb", fbdev_fd, FBIOPAN_DISPLAY, &v) != 0) {
        /* A driver that does not pan: one page from now on. */
        fprintf(stderr, "fb: %s does not pan (%s); one buffer from now on\n", fbdev_path(),
                strerror(errno));
        fbdev_pages = 1;
        fbdev_draw(fbdev_map + page * (size_t)fbdev_shown_page, shown);
        return;
    }
    fbdev_shown_page = back;
}

const video_ops video_fbdev = {
    "fbdev",
    fbdev_open,
    fbdev_close,
    fbdev_present,
};
