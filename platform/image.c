/* libvelk-image core: pictures, reading a file or a callback stream into
 * memory and handing it to the decoder its signature (or else its name's
 * extension) names, ordered dithering to the 16-bit screen, fitting a size
 * into a box and area-averaging resampling. Integer arithmetic throughout.
 * Any thread; a picture is used by one thread at a time. */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/fb.h"
#include "platform/image.h"
#include "platform/image_internal.h"
#include "platform/text.h"
#include "platform/velk_test.h"

#define IMAGE_READ_CHUNK 65536
#define IMAGE_MAX_RECT (1 << 20)     /* larger rectangles could overflow the sums */

enum { KIND_NONE, KIND_PNG, KIND_JPEG, KIND_GIF };

image *image_alloc(uint32_t width, uint32_t height)
{
    if (!image_size_ok(width, height))
        return NULL;
    image *img = malloc(sizeof *img);
    if (!img)
        return NULL;
    img->width = width;
    img->height = height;
    img->drawing = NULL;
    img->pixels = calloc((size_t)width * height, sizeof(uint32_t));
    if (!img->pixels) {
        free(img);
        return NULL;
    }
    return img;
}

image *image_create(unsigned int width, unsigned int height)
{
    if (velk_fault_hit("image_create"))
        return NULL;
    return image_alloc(width, height);
}

void image_free(image *img)
{
    if (!img)
        return;
    fb_image_changed(img);
    free(img->pixels);
    free(img);
}

/* {==== reading */

static int kind_from_signature(const unsigned char *d, size_t n)
{
    if (n >= 8 && memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0)
        return KIND_PNG;
    if (n >= 3 && d[0] == 0xff && d[1] == 0xd8 && d[2] == 0xff)
        return KIND_JPEG;
    if (n >= 6 && (memcmp(d, "GIF87a", 6) == 0 || memcmp(d, "GIF89a", 6) == 0))
        return KIND_GIF;
    return KIND_NONE;
}

static int kind_from_name(const char *name)
{
    const char *dot = name ? strrchr(name, '.') : NULL;
    if (!dot || strchr(dot, '/'))
        return KIND_NONE;
    if (str_ascii_casecmp(dot, ".png") == 0)
        return KIND_PNG;
    if (str_ascii_casecmp(dot, ".jpg") == 0 || str_ascii_casecmp(dot, ".jpeg") == 0)
        return KIND_JPEG;
    if (str_ascii_casecmp(dot, ".gif") == 0)
        return KIND_GIF;
    return KIND_NONE;
}

/* The decoder that takes the file: by its signature, else by the name. */
static int kind_of(const char *name, const unsigned char *data, size_t size)
{
    if (!data || size == 0 || size > IMAGE_MAX_FILE)
        return KIND_NONE;
    int kind = kind_from_signature(data, size);
    return kind != KIND_NONE ? kind : kind_from_name(name);
}

static image *decode(const char *name, const unsigned char *data, size_t size)
{
    switch (kind_of(name, data, size)) {
    case KIND_PNG:
        return image_png_decode(data, size);
    case KIND_JPEG:
        return image_jpeg_decode(data, size);
    case KIND_GIF:
        return image_gif_decode(data, size);
    default:
        return NULL;
    }
}

int image_read_size_from_memory(const char *type, const void *bytes, unsigned int count,
                                unsigned int *width, unsigned int *height)
{
    const unsigned char *data = bytes;
    uint32_t w = 0, h = 0;
    int r = -1;
    switch (kind_of(type, data, count)) {
    case KIND_PNG:
        r = image_png_size(data, count, &w, &h);
        break;
    case KIND_JPEG:
        r = image_jpeg_size(data, count, &w, &h);
        break;
    case KIND_GIF:
        r = image_gif_size(data, count, &w, &h);
        break;
    default:
        break;
    }
    if (r != 0 || !width || !height)
        return -1;
    *width = w;
    *height = h;
    return 0;
}

/* Collects a stream through read into one buffer; none on error or when it
 * holds more than IMAGE_MAX_FILE bytes. The buffer grows to one byte past
 * the bound at most, so that a longer stream is seen as such. */
static unsigned char *read_all(image_read_callback read, void *user, size_t *size)
{
    size_t len = 0, cap = 0;
    unsigned char *buf = NULL;
    for (;;) {
        if (len == cap) {
            if (cap > IMAGE_MAX_FILE)
                goto fail;
            size_t ncap = cap ? cap * 2 : IMAGE_READ_CHUNK * 2;
            if (ncap > (size_t)IMAGE_MAX_FILE + 1)
                ncap = (size_t)IMAGE_MAX_FILE + 1;
            unsigned char *nbuf = realloc(buf, ncap);
            if (!nbuf)
                goto fail;
            buf = nbuf;
            cap = ncap;
        }
        size_t want = cap - len < IMAGE_READ_CHUNK ? cap - len : IMAGE_READ_CHUNK;
        int got = read(user, buf + len, (unsigned int)want);
        if (got == 0)
            break;
        if (got < 0 || (size_t)got > want)
            goto fail;
        len += (size_t)got;
    }
    if (len > IMAGE_MAX_FILE)
        goto fail;
    *size = len;
    return buf;
fail:
    free(buf);
    return NULL;
}

static int file_read_cb(void *user, void *buffer, unsigned int size)
{
    FILE *f = user;
    size_t got = fread(buffer, 1, size, f);
    if (got == 0 && ferror(f))
        return -1;
    return (int)got;
}

image *image_read(const char *path)
{
    if (!path)
        return NULL;
    FILE *f = fopen(path, "rbe");
    if (!f)
        return NULL;
    size_t size = 0;
    unsigned char *data = read_all(file_read_cb, f, &size);
    fclose(f);
    image *img = data ? decode(path, data, size) : NULL;
    free(data);
    return img;
}

void *image_read_bytes_with_cb(image_read_callback read, void *user, unsigned int *count)
{
    if (!read || !count)
        return NULL;
    size_t size = 0;
    unsigned char *data = read_all(read, user, &size);
    if (data)
        *count = (unsigned int)size;
    return data;
}

image *image_read_with_cb(const char *name, image_read_callback read, void *user)
{
    if (!read)
        return NULL;
    size_t size = 0;
    unsigned char *data = read_all(read, user, &size);
    image *img = data ? decode(name, data, size) : NULL;
    free(data);
    return img;
}

image *image_read_from_memory(const char *type, const void *bytes, unsigned int count)
{
    return decode(type, bytes, count);
}

/* }==== */

/* {==== dithering */

static const uint8_t bayer4[4][4] = {
    {0, 8, 2, 10},
    {12, 4, 14, 6},
    {3, 11, 1, 9},
    {15, 7, 13, 5},
};

/* v rounded to a value of `bits` bits expanded back to 8 (bit replication),
 * up or down by the threshold t (0..15): the larger of the two neighbours
 * when v lies further than (2t + 1) / 32 of the gap above the smaller one.
 * Values already representable stay as they are. */
static uint32_t dither_channel(uint32_t v, int bits, uint32_t t)
{
    int shift = 8 - bits;
    uint32_t top = (1u << bits) - 1;
    uint32_t q = v >> shift;
    uint32_t lo = q << shift | q >> (bits - shift);
    if (lo > v) {
        q--;
        lo = q << shift | q >> (bits - shift);
    }
    if (lo != v && q < top) {
        uint32_t hi = (q + 1) << shift | (q + 1) >> (bits - shift);
        if ((v - lo) * 32 > (2 * t + 1) * (hi - lo))
            return hi;
    }
    return lo;
}

/* dither_channel for every threshold and value, 5 and 6 bits: filled once. */
static uint8_t dither_table5[16][256], dither_table6[16][256];
static pthread_once_t dither_once = PTHREAD_ONCE_INIT;

static void dither_tables_fill(void)
{
    for (uint32_t t = 0; t < 16; t++)
        for (uint32_t v = 0; v < 256; v++) {
            dither_table5[t][v] = (uint8_t)dither_channel(v, 5, t);
            dither_table6[t][v] = (uint8_t)dither_channel(v, 6, t);
        }
}

int image_dither(image *img)
{
    if (!img || !img->pixels)
        return -1;
    fb_image_changed(img);
    pthread_once(&dither_once, dither_tables_fill);
    for (uint32_t y = 0; y < img->height; y++) {
        uint32_t *row = img->pixels + (size_t)y * img->width;
        for (uint32_t x = 0; x < img->width; x++) {
            uint32_t p = row[x], t = bayer4[y & 3][x & 3];
            uint32_t r = dither_table5[t][(p >> 16) & 0xff];
            uint32_t g = dither_table6[t][(p >> 8) & 0xff];
            uint32_t b = dither_table5[t][p & 0xff];
            row[x] = (p & 0xff000000u) | r << 16 | g << 8 | b;
        }
    }
    return 0;
}

/* }==== */

/* {==== sizes and resampling */

int image_resize_ratio(unsigned int *width, unsigned int *height, unsigned int box_width,
                       unsigned int box_height)
{
    if (!width || !height || *width == 0 || *height == 0 || box_width == 0 || box_height == 0)
        return -1;
    uint64_t w = *width, h = *height, bw = box_width, bh = box_height, nw, nh;
    if (w * bh >= h * bw) {
        nw = bw;
        nh = (h * bw + w / 2) / w;
    } else {
        nh = bh;
        nw = (w * bh + h / 2) / h;
    }
    *width = nw < 1 ? 1 : (unsigned int)nw;
    *height = nh < 1 ? 1 : (unsigned int)nh;
    return 0;
}

static int64_t max64(int64_t a, int64_t b)
{
    return a > b ? a : b;
}

static int64_t min64(int64_t a, int64_t b)
{
    return a < b ? a : b;
}

/* Each destination pixel covers an area of the source rectangle: in units of
 * 1/dw source pixels, destination column x spans [x*sw, (x+1)*sw) and source
 * column i spans [i*dw, (i+1)*dw) (both from the rectangles' corners); the
 * overlap is the weight, likewise for rows. Colours are weighted by alpha as
 * well, so transparent pixels lend no colour. Source pixels outside the
 * source picture take no part; a destination pixel whose whole area lies
 * outside is left alone. */
int image_copy_resampled(image *dst, const image *src, int dx, int dy, int dw, int dh, int sx,
                         int sy, int sw, int sh)
{
    if (!dst || !src || !dst->pixels || !src->pixels || dw <= 0 || dh <= 0 || sw <= 0 ||
        sh <= 0 || dw > IMAGE_MAX_RECT || dh > IMAGE_MAX_RECT || sw > IMAGE_MAX_RECT ||
        sh > IMAGE_MAX_RECT)
        return -1;
    int64_t x0 = max64(dx, 0), x1 = min64((int64_t)dx + dw, dst->width);
    int64_t y0 = max64(dy, 0), y1 = min64((int64_t)dy + dh, dst->height);
    int64_t u0 = max64(sx, 0), u1 = min64((int64_t)sx + sw, src->width);
    int64_t v0 = max64(sy, 0), v1 = min64((int64_t)sy + sh, src->height);
    if (x0 >= x1 || y0 >= y1 || u0 >= u1 || v0 >= v1)
        return -1;
    fb_image_changed(dst);

    const uint32_t *sp = src->pixels;
    uint32_t *copy = NULL;
    if (dst == src) {
        size_t n = (size_t)src->width * src->height;
        copy = malloc(n * sizeof *copy);
        if (!copy)
            return -1;
        memcpy(copy, src->pixels, n * sizeof *copy);
        sp = copy;
    }

    for (int64_t y = y0; y < y1; y++) {
        int64_t a0 = (y - dy) * sh, a1 = a0 + sh;
        int64_t j0 = max64(sy + a0 / dh, v0), j1 = min64(sy + (a1 - 1) / dh + 1, v1);
        for (int64_t x = x0; x < x1; x++) {
            int64_t b0 = (x - dx) * sw, b1 = b0 + sw;
            int64_t i0 = max64(sx + b0 / dw, u0), i1 = min64(sx + (b1 - 1) / dw + 1, u1);
            int64_t sum_w = 0, sum_a = 0, sum_r = 0, sum_g = 0, sum_b = 0;
            for (int64_t j = j0; j < j1; j++) {
                int64_t wy = min64(a1, (j - sy + 1) * dh) - max64(a0, (j - sy) * dh);
                if (wy <= 0)
                    continue;
                const uint32_t *row = sp + (size_t)j * src->width;
                for (int64_t i = i0; i < i1; i++) {
                    int64_t wx = min64(b1, (i - sx + 1) * dw) - max64(b0, (i - sx) * dw);
                    if (wx <= 0)
                        continue;
                    uint32_t p = row[i];
                    int64_t w = wx * wy, wa = w * (p >> 24);
                    sum_w += w;
                    sum_a += wa;
                    sum_r += wa * ((p >> 16) & 0xff);
                    sum_g += wa * ((p >> 8) & 0xff);
                    sum_b += wa * (p & 0xff);
                }
            }
            if (sum_w == 0)
                continue;
            uint32_t out = 0;
            if (sum_a > 0) {
                uint32_t a = (uint32_t)((sum_a + sum_w / 2) / sum_w);
                out = image_pixel((uint32_t)((sum_r + sum_a / 2) / sum_a),
                                  (uint32_t)((sum_g + sum_a / 2) / sum_a),
                                  (uint32_t)((sum_b + sum_a / 2) / sum_a), a);
            }
            dst->pixels[(size_t)y * dst->width + (size_t)x] = out;
        }
    }
    free(copy);
    return 0;
}

/* }==== */
