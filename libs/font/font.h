/* libvelk-font: the one scalable font of the process and all text drawing of
 * the player, onto RGB565 framebuffers and 32-bit images. Text is laid out in
 * a box (x, y, w, h): it breaks at the character that would cross the right
 * edge, aligns by the flags below and returns the y just below what it drew.
 * Line height of size s is s + s / 2. Main thread only; no locks. */
#ifndef VELK_FONT_H
#define VELK_FONT_H

#include <stdint.h>
#include "platform/export.h"

struct framebuffer;
struct image;

#define TEXT_ALIGN_CENTER 0x1   /* each line centred between x and x + w */
#define TEXT_ALIGN_RIGHT 0x2    /* each line ends at x + w */
#define TEXT_ALIGN_MIDDLE 0x10  /* the block of lines centred in the box */
#define TEXT_ALIGN_BOTTOM 0x20  /* the last baseline on y + h - 1 */
#define TEXT_CLIP 0x100         /* nothing outside the box; one more partly visible line */

VELK_BEGIN_DECLS

/* Opens face 0 of a font file; 0, or -1 with the library left closed
 * (at once for a FIFO, device or folder: only a regular file is read).
 * Does not release a font that is already open. */
VELK_EXPORT int font_open(const char *path);
/* 0, or -1 when FreeType refuses to release its library. Safe when closed. */
VELK_EXPORT int font_close(void);

/* Draw UTF-8 text or 0-terminated code points in colour (RGB565 for
 * framebuffers, a pixel value for images) at size pixels. The result is the
 * baseline of the last line laid out + size / 2 + 1: y + line height for one
 * line or an empty text, y when not even the first line fits. A line feed
 * starts a new line. */
VELK_EXPORT int fb_draw_text(struct framebuffer *fb, const char *text, int x, int y, int w, int h,
                             int size, uint16_t color, uint32_t flags);
VELK_EXPORT int fb_draw_text_unicode(struct framebuffer *fb, const uint32_t *text, int x, int y,
                                     int w, int h, int size, uint16_t color, uint32_t flags);
VELK_EXPORT int image_draw_text(struct image *img, const char *text, int x, int y, int w, int h,
                                int size, uint32_t color, uint32_t flags);
VELK_EXPORT int image_draw_text_unicode(struct image *img, const uint32_t *text, int x, int y,
                                        int w, int h, int size, uint32_t color, uint32_t flags);

VELK_END_DECLS

#endif
