/* libvelk-image: pictures decoded from PNG, JPEG (baseline and progressive)
 * and GIF (first frame) into 32-bit pixels. A pixel is the 32-bit value
 * 0xAARRGGBB in the processor's byte order (in memory on a little-endian
 * machine: blue, green, red, alpha). Decoders never fault on damaged or
 * truncated input: they return none. A picture is sized by what its file
 * holds, not by what its header declares (a GIF by its first frame, not its
 * logical screen). Pictures wider or taller than 8192 or of more than
 * 2 megapixels, and files above IMAGE_MAX_FILE (4 MiB), are refused; a
 * larger JPEG is decoded at a half, a quarter or an eighth of its size.
 * Safe on any thread, one picture per thread at a time. */
#ifndef VELK_IMAGE_H
#define VELK_IMAGE_H

#include <stdint.h>
#include "platform/export.h"

VELK_BEGIN_DECLS

/* A picture file is held whole in memory while it is decoded, beside the
 * player's own 15 MB on a 32 MB console: 4 MiB holds any real cover or skin
 * picture (a 3000 x 3000 JPEG cover is 1 to 3 MiB); larger files, from a
 * path, a stream or memory, are refused. Callers that read a picture
 * themselves (the player's folder covers) hold no more than this either. */
#define IMAGE_MAX_FILE (4u << 20)

typedef struct image {
    uint32_t width;
    uint32_t height;
    uint32_t *pixels;   /* width * height pixels, rows of width */
    /* Private to the platform: the drawing form that fb_draw_image makes at
     * a picture's first full-opacity draw (RGB565 copy and per-row runs of
     * transparent, opaque and blended pixels), one malloc block, or none.
     * Whoever changes pixels after a picture was drawn calls
     * fb_image_changed; image_dither, image_copy_resampled and the text
     * drawing do.
     * Records made by hand start it as none ({w, h, pixels} does). */
    void *drawing;
} image;
VELK_STATIC_ASSERT(offsetof(image, width) == 0 && VELK_FOLLOWS(image, width, height) &&
                       VELK_FOLLOWS(image, height, pixels) && VELK_FOLLOWS(image, pixels, drawing),
                   "the fields of image in order");
VELK_RECORD_SIZE(image, 16, 24);

/* read(user, buffer, size): bytes read, 0 at the end, negative on error. */
typedef int (*image_read_callback)(void *user, void *buffer, unsigned int size);

/* The format is taken from the data's signature; the name's extension
 * (".png", ".jpg", ".jpeg", ".gif", any case) decides when the data has none
 * that is known. */
VELK_EXPORT image *image_read(const char *path);
VELK_EXPORT image *image_read_with_cb(const char *name, image_read_callback read, void *user);
VELK_EXPORT image *image_read_from_memory(const char *type, const void *bytes, unsigned int count);
/* The size that image_read_from_memory would give the picture in these
 * bytes, read from the file's header alone, without decoding a pixel:
 * PNG's header chunk, JPEG's frame header (at the half, quarter or eighth
 * a larger JPEG is decoded at) or GIF's first frame descriptor (its extent
 * cut at the logical screen). 0 with width and height, or -1 when the
 * bytes are no picture of a known kind or its header is damaged. The size
 * is what the header declares, also beyond the bounds above: the decoding
 * may still refuse the picture, and checks its own bounds whatever was
 * declared. Lets a caller refuse a picture too large for it before paying
 * for its pixels. */
VELK_EXPORT int image_read_size_from_memory(const char *type, const void *bytes, unsigned int count,
                                            unsigned int *width, unsigned int *height);
/* The whole stream as the decoders take it: one malloc block of count
 * bytes (the caller frees it), or none on a read error or past
 * IMAGE_MAX_FILE. For a caller that looks at the size before decoding. */
VELK_EXPORT void *image_read_bytes_with_cb(image_read_callback read, void *user, unsigned int *count);
/* A new picture, every pixel transparent black; none for a size of 0 or
 * beyond the bounds above. */
VELK_EXPORT image *image_create(unsigned int width, unsigned int height);
VELK_EXPORT void image_free(image *img);
/* Ordered dither to RGB565 precision, in place: afterwards every colour
 * channel is exactly representable on the 16-bit screen. Alpha is kept. */
VELK_EXPORT int image_dither(image *img);
/* The largest size with the picture's proportions that fits the box (at
 * least 1 x 1); pictures smaller than the box are enlarged. 0, or -1 for an
 * empty size or box (nothing changes then). */
VELK_EXPORT int image_resize_ratio(unsigned int *width, unsigned int *height,
                                   unsigned int box_width, unsigned int box_height);
/* Scales the source rectangle into the destination rectangle by area
 * averaging (integer arithmetic, alpha-weighted); both rectangles are clipped
 * to their pictures. 0, or -1 for empty or invalid rectangles. */
VELK_EXPORT int image_copy_resampled(image *dst, const image *src, int dx, int dy, int dw, int dh,
                                     int sx, int sy, int sw, int sh);
/* Writes a picture as an RGBA PNG file; 0 or -1. */
VELK_EXPORT int image_write_png(const image *img, const char *path);

VELK_END_DECLS

#endif
