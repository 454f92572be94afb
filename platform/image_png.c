/* PNG pictures over libpng: decoding a file held in memory (palette, grey,
 * 16-bit and tRNS transparency all become 8-bit RGBA) and writing a picture
 * as an RGBA file. libpng reports errors by longjmp, so this is C and every
 * variable changed after setjmp is volatile. Any thread. */
#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/image.h"
#include "platform/image_internal.h"
#include "platform/png_write.h"

struct png_source {
    const unsigned char *data;
    size_t size;
    size_t pos;
};

static void png_source_read(png_structp png, png_bytep out, size_t count)
{
    struct png_source *s = png_get_io_ptr(png);
    if (count > s->size - s->pos)
        png_error(png, "truncated");
    memcpy(out, s->data + s->pos, count);
    s->pos += count;
}

static void png_fail(png_structp png, png_const_charp message)
{
    (void)message;
    png_longjmp(png, 1);
}

static void png_quiet(png_structp png, png_const_charp message)
{
    (void)png;
    (void)message;
}

image *image_png_decode(const unsigned char *data, size_t size)
{
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0)
        return NULL;
    struct png_source source = {data, size, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, png_fail, png_quiet);
    png_infop info = png ? png_create_info_struct(png) : NULL;
    if (!info) {
        png_destroy_read_struct(&png, NULL, NULL);
        return NULL;
    }
    image *volatile img = NULL;
    png_bytep *volatile rows = NULL;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, NULL);
        free(rows);
        image_free(img);
        return NULL;
    }
    png_set_user_limits(png, IMAGE_MAX_SIDE, IMAGE_MAX_SIDE);
    png_set_read_fn(png, &source, png_source_read);
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != (size_t)width * 4)
        png_error(png, "unexpected layout");
    img = image_alloc(width, height);
    rows = malloc(sizeof(png_bytep) * height);
    if (!img || !rows)
        png_error(png, "out of memory");
    for (png_uint_32 y = 0; y < height; y++)
        rows[y] = (png_bytep)(img->pixels + (size_t)y * width);
    png_read_image(png, rows);
    png_read_end(png, NULL);
    png_destroy_read_struct(&png, &info, NULL);
    free(rows);

    /* RGBA bytes to 0xAARRGGBB words, in place. */
    image *done = img;
    size_t n = (size_t)width * height;
    for (size_t i = 0; i < n; i++) {
        const unsigned char *b = (const unsigned char *)(done->pixels + i);
        done->pixels[i] = image_pixel(b[0], b[1], b[2], b[3]);
    }
    return done;
}

/* One picture row as 8-bit RGBA. */
static void image_png_row(const void *user, uint32_t y, uint8_t *out)
{
    const image *img = (const image *)user;
    const uint32_t *s = img->pixels + (size_t)y * img->width;
    for (uint32_t x = 0; x < img->width; x++) {
        out[x * 4] = (uint8_t)(s[x] >> 16);
        out[x * 4 + 1] = (uint8_t)(s[x] >> 8);
        out[x * 4 + 2] = (uint8_t)s[x];
        out[x * 4 + 3] = (uint8_t)(s[x] >> 24);
    }
}

int image_write_png(const image *img, const char *path)
{
    if (!img || !img->pixels)
        return -1;
    return velk_png_write(path, img->width, img->height, 4, image_png_row, img);
}
