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
    /* The first row pixel by pixel, the others copied from it. */
    size_t w = fb->width;
    uint16_t *row = fb->pixels;
    for (size_t i = 0; i < w; i++)
        row[i] = color;
    for (uint32_t y = 1; y < fb->height; y++)
        memcpy(row + (size_t)y * w, row, w * sizeof(uint16_t));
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

/* Pixel p with alpha a (1..254) over the screen pixel q. */
static inline uint16_t blend565(uint32_t p, uint32_t q, uint32_t a)
{
    uint32_t r5 = q >> 11, g6 = (q >> 5) & 0x3f, b5 = q & 0x1f;
    uint32_t r = blend8((p >> 16) & 0xff, (r5 << 3) | (r5 >> 2), a);
    uint32_t g = blend8((p >> 8) & 0xff, (g6 << 2) | (g6 >> 4), a);
    uint32_t b = blend8(p & 0xff, (b5 << 3) | (b5 >> 2), a);
    return (uint16_t)(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

/* {==== the drawing form of a picture
 * Skin pictures are drawn again and again at full opacity, mostly opaque:
 * the drawing form keeps them as the screen wants them, so that opaque
 * stretches are plain row copies and transparent ones are skipped without
 * looking at a pixel. Each row is a list of runs (kind in the top two bits
 * of a 16-bit word, length below), then the RGB565 copy of every pixel.
 * One malloc block, freed with the picture. */

enum { RUN_SKIP = 0, RUN_COPY = 1, RUN_BLEND = 2 };
#define RUN_KIND(r) ((uint32_t)(r) >> 14)
#define RUN_LEN(r) ((uint32_t)(r) & 0x3fff)
#define RUN_MAX 0x3fff

struct image_drawing {
    uint32_t width, height;   /* of the pixels it was made from */
    uint16_t *rgb565;         /* width * height */
    uint32_t *row_runs;       /* height + 1 offsets into runs */
    uint16_t *runs;
};

static uint32_t run_kind(uint32_t p)
{
    uint32_t a = p >> 24;
    return a == 0 ? RUN_SKIP : a == 255 ? RUN_COPY : RUN_BLEND;
}

/* The runs of one row into out (may be NULL to count them); their count. */
static size_t row_runs(const uint32_t *s, uint32_t w, uint16_t *out)
{
    size_t n = 0;
    for (uint32_t i = 0; i < w;) {
        uint32_t kind = run_kind(s[i]), len = 1;
        while (i + len < w && len < RUN_MAX && run_kind(s[i + len]) == kind)
            len++;
        if (out)
            out[n] = (uint16_t)((kind << 14) | len);
        n++;
        i += len;
    }
    return n;
}

/* The picture's drawing form, made on first use; NULL when memory runs out
 * (the caller then draws from the pixels). */
static const image_drawing *drawing_of(const image *cimg)
{
    image *img = (image *)cimg;   /* the form is a cache beside the pixels */
    image_drawing *d = (image_drawing *)img->drawing;
    if (d && d->width == img->width && d->height == img->height)
        return d;
    fb_image_changed(img);

    size_t w = img->width, h = img->height, nruns = 0;
    for (size_t y = 0; y < h; y++)
        nruns += row_runs(img->pixels + y * w, (uint32_t)w, nullptr);
    size_t bytes = sizeof(image_drawing) + (h + 1) * sizeof(uint32_t) + w * h * sizeof(uint16_t) +
                   nruns * sizeof(uint16_t);
    d = (image_drawing *)malloc(bytes);
    if (!d)
        return nullptr;
    d->width = (uint32_t)w;
    d->height = (uint32_t)h;
    d->row_runs = (uint32_t *)(d + 1);
    d->rgb565 = (uint16_t *)(d->row_runs + h + 1);
    d->runs = d->rgb565 + w * h;
    uint32_t at = 0;
    for (size_t y = 0; y < h; y++) {
        const uint32_t *s = img->pixels + y * w;
        uint16_t *c = d->rgb565 + y * w;
        for (size_t x = 0; x < w; x++)
            c[x] = rgb565(s[x]);
        d->row_runs[y] = at;
        at += (uint32_t)row_runs(s, (uint32_t)w, d->runs + at);
    }
    d->row_runs[h] = at;
    img->drawing = d;
    return d;
}

/* Draws columns [u, u + cw) of picture row v into the screen row dst. */
static void draw_row(const image_drawing *d, const uint32_t *src, uint32_t v, int64_t u, int64_t cw,
                     uint16_t *dst)
{
    const uint16_t *r = d->runs + d->row_runs[v], *end = d->runs + d->row_runs[v + 1];
    const uint16_t *c = d->rgb565 + (size_t)v * d->width;
    int64_t x = 0, stop = u + cw;
    for (; r < end && x < stop; x += RUN_LEN(*r), r++) {
        int64_t a = x > u ? x : u, b = x + RUN_LEN(*r) < stop ? x + RUN_LEN(*r) : stop;
        if (a >= b)
            continue;
        switch (RUN_KIND(*r)) {
        case RUN_COPY:
            memcpy(dst + (a - u), c + a, (size_t)(b - a) * sizeof(uint16_t));
            break;
        case RUN_BLEND:
            for (int64_t i = a; i < b; i++)
                dst[i - u] = blend565(src[i], dst[i - u], src[i] >> 24);
            break;
        default:
            break;
        }
    }
}

void fb_image_changed(image *img)
{
    if (!img)
        return;
    free(img->drawing);
    img->drawing = nullptr;
}

/* }==== */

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
    /* Skins draw at full opacity, through the drawing form. */
    const image_drawing *form = alpha == 255 ? drawing_of(img) : nullptr;
    for (int64_t j = 0; j < ch; j++) {
        const uint32_t *s = img->pixels + (size_t)((v + j) * img->width);
        uint16_t *d = fb->pixels + (size_t)((y + j) * fb->width + x);
        if (form) {
            draw_row(form, s, (uint32_t)(v + j), u, cw, d);
            continue;
        }
        s += u;
        for (int64_t i = 0; i < cw; i++) {
            uint32_t p = s[i];
            uint32_t a = ((p >> 24) * (uint32_t)alpha + 127) / 255;
            if (a == 0)
                continue;
            d[i] = a == 255 ? rgb565(p) : blend565(p, d[i], a);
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
