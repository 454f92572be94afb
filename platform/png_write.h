/* Writing 8-bit RGB or RGBA PNG files row by row, shared by the screenshots
 * of libvelk and image_write_png of libvelk-image; not installed. */
#ifndef VELK_PNG_WRITE_H
#define VELK_PNG_WRITE_H

#include <stdint.h>
#include "platform/export.h"

VELK_BEGIN_DECLS

/* Fills out with row y: width * channels bytes. */
typedef void (*velk_png_row)(const void *user, uint32_t y, uint8_t *out);

/* Writes a width x height picture of 3 (RGB) or 4 (RGBA) channels to path,
 * each row from row(user, y, ...). 0, or -1 for an empty size, a file that
 * cannot be written or a libpng failure (libpng prints nothing). */
VELK_EXPORT int velk_png_write(const char *path, uint32_t width, uint32_t height, int channels,
                               velk_png_row row, const void *user);

VELK_END_DECLS

#endif
