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

#define IMAGE_MAX_SIDE 8192

/* A transparent black picture; none for 0 or more than IMAGE_MAX_SIDE. */
image *image_alloc(uint32_t width, uint32_t height);

static inline uint32_t image_pixel(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return a << 24 | r << 16 | g << 8 | b;
}

image *image_png_decode(const unsigned char *data, size_t size);
image *image_jpeg_decode(const unsigned char *data, size_t size);
image *image_gif_decode(const unsigned char *data, size_t size);

#ifdef __cplusplus
}
#endif

#endif
