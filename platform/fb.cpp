/* The screen fb_cur and its two back-ends (an SDL window, or memory only
 * when headless), the copy of the last flipped picture that scripted
 * screenshots and tests read, and PNG screenshots. Main thread only, except
 * fb_save_png, which touches nothing but its arguments. Drawing into
 * framebuffers is in draw.cpp.
 * The back-end is chosen at fb_open: VELK_VIDEO=sdl|headless, by default sdl
 * when a display is reachable. The window shows the RGB565 screen scaled by
 * VELK_SCALE (default 2) through a streaming texture of the same format. */
#include <SDL.h>
#include <png.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/fb.h"
#include "platform/image.h"
#include "platform/internal.h"
#include "platform/velk_test.h"

framebuffer *fb_cur = nullptr;
uint8_t fb_power = 0;

#define VIDEO_DEFAULT_SCALE 2
#define VIDEO_MAX_SCALE 8

/* A way of showing the screen: the table of operations of a back-end. */
typedef struct video_ops {
    const char *name;
    int (*open)(int width, int height);
    void (*close)(void);
    void (*present)(const framebuffer *shown, int on);   /* on: display power */
} video_ops;

static const video_ops *video_backend;   /* none while the screen is closed */
static framebuffer video_shown;          /* copy of the last flipped picture */
static unsigned int video_flips;         /* flips since fb_open */

static SDL_Window *video_window;
static SDL_Renderer *video_renderer;
static SDL_Texture *video_texture;
static int video_window_scale = VIDEO_DEFAULT_SCALE;


/* {==== screenshots */

/* Writes RGB rows of a framebuffer through libpng. No object with a
 * destructor may live across the setjmp below. */
int fb_save_png(const framebuffer *fb, const char *path)
{
    if (!fb || !fb->pixels || !path || fb->width == 0 || fb->height == 0)
        return -1;
    FILE *f = fopen(path, "wbe");
    if (!f)
        return -1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    png_bytep row = (png_bytep)malloc((size_t)fb->width * 3);
    if (!png || !info || !row) {
        png_destroy_write_struct(&png, &info);
        free(row);
        fclose(f);
        return -1;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        free(row);
        fclose(f);
        return -1;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, fb->width, fb->height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < fb->height; y++) {
        const uint16_t *s = fb->pixels + (size_t)y * fb->width;
        for (uint32_t x = 0; x < fb->width; x++) {
            uint32_t r = s[x] >> 11, g = (s[x] >> 5) & 0x3f, b = s[x] & 0x1f;
            row[x * 3] = (png_byte)((r << 3) | (r >> 2));
            row[x * 3 + 1] = (png_byte)((g << 2) | (g >> 4));
            row[x * 3 + 2] = (png_byte)((b << 3) | (b >> 2));
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    free(row);
    return fclose(f) == 0 ? 0 : -1;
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

static void sdl_close(void)
{
    if (video_texture)
        SDL_DestroyTexture(video_texture);
    if (video_renderer)
        SDL_DestroyRenderer(video_renderer);
    if (video_window)
        SDL_DestroyWindow(video_window);
    video_texture = nullptr;
    video_renderer = nullptr;
    video_window = nullptr;
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

/* Starts SDL video on a driver that shows windows: SDL falls back to its
 * invisible "offscreen" driver when no display answers, which is taken only
 * when SDL_VIDEODRIVER asks for it. 0 or -1 (the reason in SDL_GetError). */
static int sdl_video_start(void)
{
    /* Ctrl-C must still end the program instead of becoming a window event. */
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return -1;
    const char *driver = SDL_GetCurrentVideoDriver();
    const char *asked = getenv("SDL_VIDEODRIVER");
    if ((!asked || !*asked) && driver &&
        (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_SetError("no display can be reached");
        return -1;
    }
    return 0;
}

static int sdl_open(int width, int height)
{
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (sdl_video_start() != 0) {
        fprintf(stderr, "fb_open: SDL video: %s\n", SDL_GetError());
        return -1;
    }
    video_window_scale = scale_from_env();
    video_window = SDL_CreateWindow("Orvo", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                    width * video_window_scale, height * video_window_scale, 0);
    /* Scaling a 320x240 picture needs no GPU; the software renderer on an
     * unaccelerated window surface keeps OpenGL drivers (and their threads
     * and allocations) out of the process. */
    if (video_window)
        video_renderer = SDL_CreateRenderer(video_window, -1, SDL_RENDERER_SOFTWARE);
    if (video_renderer)
        video_texture = SDL_CreateTexture(video_renderer, SDL_PIXELFORMAT_RGB565,
                                          SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!video_texture) {
        fprintf(stderr, "fb_open: SDL window: %s\n", SDL_GetError());
        sdl_close();
        return -1;
    }
    return 0;
}

static void sdl_present(const framebuffer *shown, int on)
{
    if (!video_renderer)
        return;
    SDL_SetRenderDrawColor(video_renderer, 0, 0, 0, 255);
    SDL_RenderClear(video_renderer);
    if (on && shown) {
        SDL_UpdateTexture(video_texture, nullptr, shown->pixels, (int)shown->width * 2);
        SDL_RenderCopy(video_renderer, video_texture, nullptr, nullptr);
    }
    SDL_RenderPresent(video_renderer);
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

/* The back-end VELK_VIDEO asks for: &video_sdl, &video_headless, or none
 * for an unknown name; *forced tells whether it was named explicitly. */
static const video_ops *backend_from_env(int *forced)
{
    const char *env = getenv("VELK_VIDEO");
    *forced = env && *env;
    if (!*forced)
        return display_reachable() ? &video_sdl : &video_headless;
    if (strcmp(env, "sdl") == 0)
        return &video_sdl;
    if (strcmp(env, "headless") == 0)
        return &video_headless;
    fprintf(stderr, "VELK_VIDEO: unknown back-end \"%s\" (sdl or headless)\n", env);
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
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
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
        fprintf(stderr, "fb_open: no window; the screen is headless\n");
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
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0)
        SDL_Quit();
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
    memcpy(video_shown.pixels, fb->pixels, (size_t)fb->width * fb->height * sizeof(uint16_t));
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

const framebuffer *velk_test_shown(void)
{
    return video_backend && video_flips ? &video_shown : nullptr;
}

unsigned int velk_test_flips(void)
{
    return video_flips;
}

/* }==== */
