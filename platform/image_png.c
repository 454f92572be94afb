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

/* libpng keeps ancillary chunks (text, profiles, unknown chunks) in memory
 * while it reads; a chunk header may declare up to 2 GiB and a small
 * compressed text may inflate to megabytes. None of them changes the
 * pixels, so every ancillary chunk but tRNS (transparency) is skipped
 * unread, and what libpng still keeps is bounded: at most PNG_MAX_CHUNKS
 * chunks, none larger than PNG_MAX_CHUNK_BYTES (the PLTE and tRNS chunks
 * we need hold under 1 KB; image data is bounded by the picture's size). */
#define PNG_MAX_CHUNKS 16
#define PNG_MAX_CHUNK_BYTES (64u << 10)

static const png_byte png_skipped_chunks[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0"
    "tEXt\0tIME\0zTXt";

/* libpng inflates all the compressed image data there is, also what
 * follows the last row, and deflate packs up to 1032 bytes into one: a
 * 64 KB file can make it inflate 64 MB for nothing. So the image data read
 * may run ahead of the rows decoded by at most twice their stored size
 * (deflate never grows data by half) plus PNG_IDAT_AHEAD, and once the last
 * row is under way, by at most twice that row plus PNG_IDAT_AHEAD; libpng
 * reads it in pieces of PNG_IDAT_PIECE bytes. */
#define PNG_IDAT_PIECE 1024
#define PNG_IDAT_AHEAD (4u << 10)

struct png_source {
    const unsigned char *data;
    size_t size;
    size_t pos;
    size_t chunk;        /* start of the chunk that holds pos */
    uint64_t idat_read;  /* image data bytes (IDAT contents) read */
    size_t row_bytes;    /* bytes of one row as stored, with its filter byte */
    uint64_t rows_out;   /* rows decoded, of all passes */
    uint64_t rows;       /* rows of all passes together */
    uint64_t idat_last;  /* idat_read when the last row began */
};

static uint32_t png_be32(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* Adds the IDAT contents among the count bytes from pos to idat_read. The
 * chunks were found whole (png_chunks_whole) up to IEND. */
static void png_count_idat(struct png_source *s, size_t count)
{
    size_t p = s->pos, end = s->pos + count;
    while (p < end && s->size - s->chunk >= 12) {
        const unsigned char *c = s->data + s->chunk;
        uint32_t len = png_be32(c);
        if (len > s->size - s->chunk - 12)
            return;
        size_t body = s->chunk + 8, next = body + len + 4;
        if (p < next && memcmp(c + 4, "IDAT", 4) == 0) {
            size_t from = p > body ? p : body, to = end < next - 4 ? end : next - 4;
            if (to > from)
                s->idat_read += to - from;
        }
        if (end < next)
            return;
        p = next;
        s->chunk = next;
    }
}

static void png_source_read(png_structp png, png_bytep out, size_t count)
{
    struct png_source *s = png_get_io_ptr(png);
    if (count > s->size - s->pos)
        png_error(png, "truncated");
    png_count_idat(s, count);
    uint64_t ahead = 2 * (uint64_t)s->row_bytes + PNG_IDAT_AHEAD;
    if (s->row_bytes && (s->idat_read > (s->rows_out + 1) * 2 * (uint64_t)s->row_bytes + PNG_IDAT_AHEAD ||
                         (s->rows_out + 1 >= s->rows && s->idat_read > s->idat_last + ahead)))
        png_error(png, "image data far beyond the rows");
    memcpy(out, s->data + s->pos, count);
    s->pos += count;
}

/* 1 when the chunks after the signature are whole and end with IEND. The
 * decoder stops reading once the last row is out (the chunks behind the
 * image data change no pixel), so a cut file is caught here instead. */
static int png_chunks_whole(const unsigned char *d, size_t n)
{
    size_t pos = 8;
    while (n - pos >= 12) {
        const unsigned char *c = d + pos;
        uint32_t len = png_be32(c);
        if (len > n - pos - 12)
            return 0;
        if (memcmp(c + 4, "IEND", 4) == 0)
            return 1;
        pos += 12 + (size_t)len;
    }
    return 0;
}

static void png_row_done(png_structp png, png_uint_32 row, int pass)
{
    (void)row;
    (void)pass;
    struct png_source *s = png_get_io_ptr(png);
    if (++s->rows_out + 1 == s->rows)
        s->idat_last = s->idat_read;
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

int image_png_size(const unsigned char *data, size_t size, uint32_t *width, uint32_t *height)
{
    /* The header chunk comes first, 13 bytes long, as libpng requires. */
    if (size < 24 || png_sig_cmp(data, 0, 8) != 0 || png_be32(data + 8) != 13 ||
        memcmp(data + 12, "IHDR", 4) != 0)
        return -1;
    *width = png_be32(data + 16);
    *height = png_be32(data + 20);
    return *width > 0 && *height > 0 ? 0 : -1;
}

image *image_png_decode(const unsigned char *data, size_t size)
{
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0 || !png_chunks_whole(data, size))
        return NULL;
    struct png_source source = {data, size, 0, 8, 0, 0, 0, 0, 0};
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
    png_set_chunk_cache_max(png, PNG_MAX_CHUNKS);
    png_set_chunk_malloc_max(png, PNG_MAX_CHUNK_BYTES);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, NULL, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, png_skipped_chunks,
                                (int)(sizeof png_skipped_chunks / 5));
    png_set_compression_buffer_size(png, PNG_IDAT_PIECE);
    png_set_read_fn(png, &source, png_source_read);
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    if (!image_size_ok(width, height))
        png_error(png, "too large");
    source.row_bytes = png_get_rowbytes(png, info) + 1;
    if (png_get_interlace_type(png, info) == PNG_INTERLACE_NONE) {
        source.rows = height;
    } else {
        for (int pass = 0; pass < 7; pass++)
            source.rows += PNG_PASS_COLS(width, pass) ? PNG_PASS_ROWS(height, pass) : 0;
    }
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
    png_set_read_status_fn(png, png_row_done);
    png_read_image(png, rows);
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
