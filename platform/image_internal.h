/* Private seams of libvelk-image between the core (image.c) and the
 * decoders (image_png.c, image_jpeg.c, image_gif.c). Each decoder takes the
 * whole file in memory and returns a picture or none; none of them faults on
 * damaged or truncated data. Not installed, not exported. */
#ifndef VELK_IMAGE_INTERNAL_H
#define VELK_IMAGE_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include "platform/image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Neither side of a picture may exceed this (a sanity bound on headers). */
#define IMAGE_MAX_SIDE 8192
/* Pixels of one decoded picture: 2 megapixels, 8 MiB of 32-bit pixels. The
 * player shows a picture at most at the screen's 320 x 240 (76,800 pixels)
 * and covers arrive up to about 1400 x 1400, so this lets every real cover
 * and skin picture through while one hostile file can take at most a
 * quarter of the console's 32 MB. Larger pictures are refused (none). */
#define IMAGE_MAX_PIXELS (1u << 21)

/* A transparent black picture; none for 0, a side above IMAGE_MAX_SIDE or
 * more than IMAGE_MAX_PIXELS pixels. */
image *image_alloc(uint32_t width, uint32_t height);

/* 1 when a picture of width x height may be made. */
static inline int image_size_ok(uint64_t width, uint64_t height)
{
    return width > 0 && height > 0 && width <= IMAGE_MAX_SIDE && height <= IMAGE_MAX_SIDE &&
           width * height <= IMAGE_MAX_PIXELS;
}

static inline uint32_t image_pixel(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return a << 24 | r << 16 | g << 8 | b;
}

image *image_png_decode(const unsigned char *data, size_t size);
image *image_jpeg_decode(const unsigned char *data, size_t size);
image *image_gif_decode(const unsigned char *data, size_t size);
/* The size the decoder above would give the picture, from the file's
 * header alone; 0, or -1 when the header is missing or damaged. */
int image_png_size(const unsigned char *data, size_t size, uint32_t *width, uint32_t *height);
int image_jpeg_size(const unsigned char *data, size_t size, uint32_t *width, uint32_t *height);
int image_gif_size(const unsigned char *data, size_t size, uint32_t *width, uint32_t *height);

#ifdef __cplusplus
}
#endif

#endif
