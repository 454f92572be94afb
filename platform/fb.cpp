/* The screen and the framebuffers: drawing with clipping, the screen fb_cur
 * and its two back-ends (an SDL window, or memory only when headless), the
 * copy of the last flipped picture that scripted screenshots and tests read,
 * and PNG screenshots. Main thread only, except fb_save_png and the drawing
 * functions, which touch nothing but their arguments.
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

#define FB_MAX_SIDE 16384   /* refuses sizes whose byte count could overflow */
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

/* {==== framebuffers and drawing */

static framebuffer *fb_alloc(int width, int height)
{
    if (width <= 0 || height <= 0 || width > FB_MAX_SIDE || height > FB_MAX_SIDE)
        return nullptr;
    framebuffer *fb = (framebuffer *)malloc(sizeof *fb);
    if (!fb)
        return nullptr;
    fb->width = (uint32_t)width;
    fb->height = (uint32_t)height;
    fb->pixels = (uint16_t *)calloc((size_t)width * (size_t)height, sizeof(uint16_t));
    if (!fb->pixels) {
        free(fb);
        return nullptr;
    }
    return fb;
}

framebuffer *fb_create(int width, int height)
{
    if (velk_fault_hit("fb_create"))
        return nullptr;
    return fb_alloc(width, height);
}

void fb_free(framebuffer *fb)
{
    if (!fb)
        return;
    free(fb->pixels);
    free(fb);
}

void fb_clear(framebuffer *fb, uint16_t color)
{
    if (!fb || !fb->pixels)
        return;
    size_t n = (size_t)fb->width * fb->height;
    for (size_t i = 0; i < n; i++)
        fb->pixels[i] = color;
}

/* Clips a w x h copy from (sx, sy) of a sw x sh source to (dx, dy) of a
 * dw x dh target. 64-bit arithmetic, so that no box of int coordinates can
 * overflow. Returns 0 when nothing is left to draw. */
static int clip_box(int64_t dw, int64_t dh, int64_t sw, int64_t sh, int64_t *dx, int64_t *dy,
                    int64_t *w, int64_t *h, int64_t *sx, int64_t *sy)
{
    if (*w <= 0 || *h <= 0)
        return 0;
    if (*sx < 0) { *dx -= *sx; *w += *sx; *sx = 0; }
    if (*sy < 0) { *dy -= *sy; *h += *sy; *sy = 0; }
    if (*dx < 0) { *sx -= *dx; *w += *dx; *dx = 0; }
    if (*dy < 0) { *sy -= *dy; *h += *dy; *dy = 0; }
    if (*w > dw - *dx) *w = dw - *dx;
    if (*h > dh - *dy) *h = dh - *dy;
    if (*w > sw - *sx) *w = sw - *sx;
    if (*h > sh - *sy) *h = sh - *sy;
    return *w > 0 && *h > 0;
}

void fb_copy(framebuffer *dst, const framebuffer *src, int dx, int dy, int w, int h, int sx, int sy)
{
    if (!dst || !src || !dst->pixels || !src->pixels)
        return;
    int64_t x = dx, y = dy, cw = w, ch = h, u = sx, v = sy;
    if (!clip_box(dst->width, dst->height, src->width, src->height, &x, &y, &cw, &ch, &u, &v))
        return;
    /* Within one buffer the rows must be walked away from the overlap. */
    int up = dst == src && y > v;
    for (int64_t i = 0; i < ch; i++) {
        int64_t r = up ? ch - 1 - i : i;
        memmove(dst->pixels + (size_t)((y + r) * dst->width + x),
                src->pixels + (size_t)((v + r) * src->width + u), (size_t)cw * sizeof(uint16_t));
    }
}

static inline uint16_t rgb565(uint32_t p)
{
    return (uint16_t)((((p >> 19) & 0x1f) << 11) | (((p >> 10) & 0x3f) << 5) | ((p >> 3) & 0x1f));
}

/* s over d with weight a (0..255) per 8-bit channel, rounded. */
static inline uint32_t blend8(uint32_t s, uint32_t d, uint32_t a)
{
    return (s * a + d * (255 - a) + 127) / 255;
}

void fb_draw_image(framebuffer *fb, const struct image *img, int dx, int dy, int w, int h, int sx,
                   int sy, int alpha)
{
    if (!fb || !img || !fb->pixels || !img->pixels || alpha <= 0)
        return;
    if (alpha > 255)
        alpha = 255;
    int64_t x = dx, y = dy, cw = w, ch = h, u = sx, v = sy;
    if (!clip_box(fb->width, fb->height, img->width, img->height, &x, &y, &cw, &ch, &u, &v))
        return;
    for (int64_t j = 0; j < ch; j++) {
        const uint32_t *s = img->pixels + (size_t)((v + j) * img->width + u);
        uint16_t *d = fb->pixels + (size_t)((y + j) * fb->width + x);
        for (int64_t i = 0; i < cw; i++) {
            uint32_t p = s[i];
            /* Skins draw at full opacity: no scaling of the pixel's alpha. */
            uint32_t a = alpha == 255 ? p >> 24 : ((p >> 24) * (uint32_t)alpha + 127) / 255;
            if (a == 0)
                continue;
            if (a == 255) {
                d[i] = rgb565(p);
                continue;
            }
            uint32_t q = d[i];
            uint32_t r5 = q >> 11, g6 = (q >> 5) & 0x3f, b5 = q & 0x1f;
            uint32_t r = blend8((p >> 16) & 0xff, (r5 << 3) | (r5 >> 2), a);
            uint32_t g = blend8((p >> 8) & 0xff, (g6 << 2) | (g6 >> 4), a);
            uint32_t b = blend8(p & 0xff, (b5 << 3) | (b5 >> 2), a);
            d[i] = (uint16_t)(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
        }
    }
}

void fb_draw_rect(framebuffer *fb, int x, int y, int w, int h, uint16_t color)
{
    if (!fb || !fb->pixels)
        return;
    int64_t cx = x, cy = y, cw = w, ch = h, u = 0, v = 0;
    /* The "source" is as large as the box itself: only the target clips. */
    if (!clip_box(fb->width, fb->height, cw > 0 ? cw : 0, ch > 0 ? ch : 0, &cx, &cy, &cw, &ch,
                  &u, &v))
        return;
    for (int64_t j = 0; j < ch; j++) {
        uint16_t *d = fb->pixels + (size_t)((cy + j) * fb->width + cx);
        for (int64_t i = 0; i < cw; i++)
            d[i] = color;
    }
}

/* Bresenham's line in closed form: at step i of the n steps along the major
 * axis the minor axis has moved round(i * m / n) (halves away from the start).
 * The closed form lets the walk start and end at the edges of the target, so
 * lines with far-away end points cost no more than their visible part. */
void fb_draw_line(framebuffer *fb, int x1, int y1, int x2, int y2, uint16_t color)
{
    if (!fb || !fb->pixels)
        return;
    int64_t W = fb->width, H = fb->height;
    int64_t ddx = (int64_t)x2 - x1, ddy = (int64_t)y2 - y1;
    uint64_t adx = (uint64_t)(ddx < 0 ? -ddx : ddx), ady = (uint64_t)(ddy < 0 ? -ddy : ddy);
    int64_t step_x = ddx < 0 ? -1 : 1, step_y = ddy < 0 ? -1 : 1;
    int x_major = adx >= ady;
    uint64_t n = x_major ? adx : ady, m = x_major ? ady : adx;
    int64_t major0 = x_major ? x1 : y1, minor0 = x_major ? y1 : x1;
    int64_t major_step = x_major ? step_x : step_y, minor_step = x_major ? step_y : step_x;
    int64_t major_size = x_major ? W : H, minor_size = x_major ? H : W;

    /* Steps whose major coordinate lies on the target. */
    int64_t first, last;
    if (major_step > 0) {
        first = -major0;
        last = major_size - 1 - major0;
    } else {
        first = major0 - (major_size - 1);
        last = major0;
    }
    if (first < 0)
        first = 0;
    if (last > (int64_t)n)
        last = (int64_t)n;
    for (int64_t i = first; i <= last; i++) {
        uint64_t off = 0;
        if (n > 0) {
            uint64_t prod = (uint64_t)i * m;   /* both below 2^32: no overflow */
            off = prod / n;
            if (2 * (prod % n) >= n)
                off++;
        }
        int64_t major = major0 + i * major_step;
        int64_t minor = minor0 + (int64_t)off * minor_step;
        if (minor < 0 || minor >= minor_size)
            continue;
        int64_t px = x_major ? major : minor, py = x_major ? minor : major;
        fb->pixels[(size_t)(py * W + px)] = color;
    }
}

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
    framebuffer *screen = fb_alloc(width, height);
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
    framebuffer *black = fb_alloc(video_shown.width ? (int)video_shown.width : 320,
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
