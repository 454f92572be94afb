/* The screen fb_cur and its two back-ends (an SDL window, or memory only
 * when headless), the copy of the last flipped picture that scripted
 * screenshots and tests read, PNG screenshots, and the loading of the SDL
 * module that holds every SDL call of libvelk. Main thread only, except
 * fb_save_png, which touches nothing but its arguments, and the module's
 * loader, which the sound output may call from its own thread. Drawing into
 * framebuffers is in draw.cpp.
 * The back-end is chosen at fb_open: VELK_VIDEO=sdl|headless|fbdev, by
 * default sdl when a display is reachable, else headless; on the console
 * build fbdev (the console's framebuffer device of fb_fbdev.cpp) comes
 * before headless where the device is there. The window shows the RGB565 screen scaled by
 * VELK_SCALE (default 2) through a streaming texture of the same format. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <atomic>
#include <mutex>
#include <string>

#include "platform/fb.h"
#include "platform/image.h"
#include "platform/internal.h"
#include "platform/png_write.h"
#include "platform/sdl/sdl_module.h"
#include "platform/velk_test.h"
#include "platform/video_backend.h"

framebuffer *fb_cur = nullptr;
uint8_t fb_power = 0;

#define VIDEO_DEFAULT_SCALE 2
#define VIDEO_MAX_SCALE 8


static const video_ops *video_backend;   /* none while the screen is closed */
static framebuffer video_shown;          /* copy of the last flipped picture */
static unsigned int video_flips;         /* flips since fb_open */

static int video_window_scale = VIDEO_DEFAULT_SCALE;

/* The SDL module: loaded on the first call that wants it, tried only once,
 * and kept until the process ends (SDL's threads and handlers may outlive a
 * dlclose). sdl_module_lock serialises the loading; the result is published
 * through sdl_module_ops for the calls that only use a loaded module. */
static std::mutex sdl_module_lock;
static std::atomic<const velk_sdl_ops *> sdl_module_ops{nullptr};
static bool sdl_module_tried;                /* under sdl_module_lock */
static std::string sdl_module_failure;       /* under sdl_module_lock; set once */


/* {==== screenshots */

/* One framebuffer row as 8-bit RGB, each channel widened by replicating
 * its top bits. */
static void fb_png_row(const void *user, uint32_t y, uint8_t *out)
{
    const framebuffer *fb = (const framebuffer *)user;
    const uint16_t *s = fb->pixels + (size_t)y * fb->width;
    for (uint32_t x = 0; x < fb->width; x++) {
        uint32_t r = s[x] >> 11, g = (s[x] >> 5) & 0x3f, b = s[x] & 0x1f;
        out[x * 3] = (uint8_t)((r << 3) | (r >> 2));
        out[x * 3 + 1] = (uint8_t)((g << 2) | (g >> 4));
        out[x * 3 + 2] = (uint8_t)((b << 3) | (b >> 2));
    }
}

int fb_save_png(const framebuffer *fb, const char *path)
{
    if (!fb || !fb->pixels)
        return -1;
    return velk_png_write(path, fb->width, fb->height, 3, fb_png_row, fb);
}

/* }==== */

/* {==== the SDL module */

/* libvelk-sdl.so in the folder of the libvelk.so this code runs from, so
 * the program folder works wherever it is copied. */
static int sdl_module_path(std::string *path)
{
    Dl_info info;
    if (dladdr((const void *)&sdl_module_path, &info) == 0 || !info.dli_fname) {
        *path = "cannot find the folder of libvelk.so";
        return -1;
    }
    std::string self = info.dli_fname;
    size_t slash = self.rfind('/');
    *path = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" +
            VELK_SDL_MODULE_FILE;
    return 0;
}

static const velk_sdl_ops *sdl_module_open(std::string *why)
{
    std::string path;
    if (sdl_module_path(&path) != 0) {
        *why = path;
        return nullptr;
    }
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *e = dlerror();
        *why = e ? e : path + ": cannot be loaded";
        return nullptr;
    }
    typedef const velk_sdl_ops *(*entry_fn)(void);
    entry_fn entry = (entry_fn)dlsym(handle, VELK_SDL_MODULE_ENTRY);
    const velk_sdl_ops *ops = entry ? entry() : nullptr;
    if (!ops || ops->version != VELK_SDL_MODULE_VERSION) {
        *why = path + (entry ? ": built for another libvelk" : ": no " VELK_SDL_MODULE_ENTRY);
        dlclose(handle);
        return nullptr;
    }
    return ops;
}

const velk_sdl_ops *velk_sdl_load(void)
{
    std::lock_guard<std::mutex> guard(sdl_module_lock);
    if (!sdl_module_tried) {
        sdl_module_tried = true;
        try {
            sdl_module_ops.store(sdl_module_open(&sdl_module_failure));
        } catch (...) {
            sdl_module_failure = "out of memory";
        }
    }
    return sdl_module_ops.load();
}

const velk_sdl_ops *velk_sdl_loaded(void)
{
    return sdl_module_ops.load();
}

const char *velk_sdl_error(void)
{
    const velk_sdl_ops *sdl = sdl_module_ops.load();
    if (sdl)
        return sdl->error();
    std::lock_guard<std::mutex> guard(sdl_module_lock);
    return sdl_module_failure.empty() ? "the SDL module is not loaded" : sdl_module_failure.c_str();
}

/* }==== */

/* {==== back-ends */

static int headless_open(int, int)
{
    return 0;
}

static void headless_close(void)
{
}

static void headless_present(const framebuffer *, int)
{
}

static const video_ops video_headless = {
    "headless",
    headless_open,
    headless_close,
    headless_present,
};

static int scale_from_env(void)
{
    const char *env = getenv("VELK_SCALE");
    if (!env || !*env)
        return VIDEO_DEFAULT_SCALE;
    char *end;
    long v = strtol(env, &end, 10);
    if (*end != '\0' || v < 1 || v > VIDEO_MAX_SCALE) {
        fprintf(stderr, "VELK_SCALE: expected 1 to %d, using %d\n", VIDEO_MAX_SCALE,
                VIDEO_DEFAULT_SCALE);
        return VIDEO_DEFAULT_SCALE;
    }
    return (int)v;
}

/* Starts SDL video, loading the module first; 0, or -1 with the reason in
 * velk_sdl_error. */
static int sdl_video_start(void)
{
    const velk_sdl_ops *sdl = velk_sdl_load();
    return sdl && sdl->video_start() == 0 ? 0 : -1;
}

static void sdl_close(void)
{
    const velk_sdl_ops *sdl = velk_sdl_loaded();
    if (sdl)
        sdl->window_close();
}

static int sdl_open(int width, int height)
{
    if (sdl_video_start() != 0) {
        fprintf(stderr, "fb_open: SDL video: %s\n", velk_sdl_error());
        return -1;
    }
    const velk_sdl_ops *sdl = velk_sdl_loaded();
    video_window_scale = scale_from_env();
    if (sdl->window_open(width, height, video_window_scale) != 0) {
        fprintf(stderr, "fb_open: SDL window: %s\n", sdl->error());
        sdl->window_close();
        return -1;
    }
    return 0;
}

static void sdl_present(const framebuffer *shown, int on)
{
    const velk_sdl_ops *sdl = velk_sdl_loaded();
    if (sdl)
        sdl->window_present(shown, on);
}

static const video_ops video_sdl = {
    "sdl",
    sdl_open,
    sdl_close,
    sdl_present,
};

static int display_reachable(void)
{
    const char *x11 = getenv("DISPLAY"), *wayland = getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

/* The back-end VELK_VIDEO asks for: &video_sdl, &video_headless,
 * &video_fbdev, or none for an unknown name; *forced tells whether it was
 * named explicitly. */
static const video_ops *backend_from_env(int *forced)
{
    const char *env = getenv("VELK_VIDEO");
    *forced = env && *env;
    if (!*forced) {
        if (display_reachable())
            return &video_sdl;
#ifdef VELK_CONSOLE
        /* A machine without the device is no console: headless, quietly. */
        if (velk_fbdev_present())
            return &video_fbdev;
#endif
        return &video_headless;
    }
    if (strcmp(env, "sdl") == 0)
        return &video_sdl;
    if (strcmp(env, "headless") == 0)
        return &video_headless;
    if (strcmp(env, "fbdev") == 0)
        return &video_fbdev;
    fprintf(stderr, "VELK_VIDEO: unknown back-end \"%s\" (sdl, headless or fbdev)\n", env);
    return nullptr;
}

int velk_video_is_sdl(void)
{
    if (video_backend)
        return video_backend == &video_sdl;
    int forced;
    const video_ops *ops = backend_from_env(&forced);
    if (ops != &video_sdl)
        return 0;
    if (forced)
        return 1;
    /* By default the window is used only when SDL video actually starts. */
    if (sdl_video_start() != 0)
        return 0;
    velk_sdl_loaded()->video_stop();
    return 1;
}

int velk_video_scale(void)
{
    return video_backend == &video_sdl ? video_window_scale : 1;
}

/* }==== */

/* {==== the screen */

int fb_open(int width, int height)
{
    if (velk_fault_hit("fb_open"))
        return -1;
    if (fb_cur || video_backend)
        return -1;
    int forced;
    const video_ops *ops = backend_from_env(&forced);
    if (!ops)
        return -1;
    framebuffer *screen = velk_fb_alloc(width, height);
    uint16_t *shown = screen ? (uint16_t *)calloc((size_t)width * height, sizeof(uint16_t))
                             : nullptr;
    if (!shown) {
        fb_free(screen);
        return -1;
    }
    if (ops->open(width, height) != 0) {
        if (forced) {
            fb_free(screen);
            free(shown);
            return -1;
        }
        fprintf(stderr, "fb_open: no %s; the screen is headless\n",
                ops == &video_sdl ? "window" : "screen device");
        ops = &video_headless;
    }
    video_backend = ops;
    video_shown.width = (uint32_t)width;
    video_shown.height = (uint32_t)height;
    video_shown.pixels = shown;
    video_flips = 0;
    fb_cur = screen;
    fb_power = 1;
    video_backend->present(nullptr, 0);
    return 0;
}

static void video_close(void)
{
    if (video_backend)
        video_backend->close();
    video_backend = nullptr;
    fb_free(fb_cur);
    fb_cur = nullptr;
    free(video_shown.pixels);
    video_shown.pixels = nullptr;
    video_shown.width = video_shown.height = 0;
    video_flips = 0;
    fb_power = 0;
}

int fb_close(void)
{
    if (velk_fault_hit("fb_close"))
        return -1;
    video_close();
    return 0;
}

void velk_video_sys_exit(void)
{
    video_close();
    /* The sound output is closed before this; SDL may end entirely. */
    const velk_sdl_ops *sdl = velk_sdl_loaded();
    if (sdl)
        sdl->quit();
}

int fb_set_power(int on)
{
    fb_power = on ? 1 : 0;
    if (video_backend)
        video_backend->present(video_flips ? &video_shown : nullptr, fb_power);
    return 0;
}

int fb_flip(void)
{
    const framebuffer *fb = fb_cur;
    if (!video_backend || !fb || !fb->pixels || fb->width != video_shown.width ||
        fb->height != video_shown.height)
        return -1;
    fb_copy(&video_shown, fb, 0, 0, (int)fb->width, (int)fb->height, 0, 0);
    if (video_flips < 0xffffffffu)
        video_flips++;
    video_backend->present(&video_shown, fb_power);
    return 0;
}

void velk_video_refresh(void)
{
    if (video_backend)
        video_backend->present(video_flips ? &video_shown : nullptr, fb_power);
}

int velk_video_shot(const char *path)
{
    if (video_backend && video_flips)
        return fb_save_png(&video_shown, path);
    /* Nothing shown yet: a black picture of the screen's size. */
    framebuffer *black = velk_fb_alloc(video_shown.width ? (int)video_shown.width : 320,
                                  video_shown.height ? (int)video_shown.height : 240);
    int r = fb_save_png(black, path);
    fb_free(black);
    return r;
}

#ifdef VELK_TEST_SEAM
const framebuffer *velk_test_shown(void)
{
    return video_backend && video_flips ? &video_shown : nullptr;
}

unsigned int velk_test_flips(void)
{
    return video_flips;
}
#endif

/* }==== */
