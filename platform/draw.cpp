/* Framebuffers in memory and drawing into them: creation, clearing, copies,
 * pictures, rectangles and lines, each clipped to its target. These touch
 * nothing but their arguments, so any thread may draw into a framebuffer of
 * its own. Integer arithmetic only. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "platform/fb.h"
#include "platform/image.h"
#include "platform/internal.h"
#include "platform/velk_test.h"

#define FB_MAX_SIDE 16384   /* refuses sizes whose byte count could overflow */

framebuffer *velk_fb_alloc(int width, int height)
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
    return velk_fb_alloc(width, height);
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
