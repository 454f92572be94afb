/* Screen and framebuffers: 16-bit RGB565 pixels, rows of exactly width pixels.
 * fb_open creates the screen fb_cur (a window in the sdl back-end, memory in
 * the headless one); fb_flip shows it. Drawing functions clip to the target
 * and never fault on boxes partly or wholly outside it. Main thread only. */
#ifndef VELK_FB_H
#define VELK_FB_H

#include <stdint.h>
#include "platform/export.h"

struct image;

VELK_BEGIN_DECLS

typedef struct framebuffer {
    uint32_t width;     /* pixels */
    uint32_t height;    /* pixels */
    uint16_t *pixels;   /* RGB565, width * height */
} framebuffer;
/* What the text library draws into. */
VELK_STATIC_ASSERT(offsetof(framebuffer, width) == 0 && VELK_FOLLOWS(framebuffer, width, height) &&
                       VELK_FOLLOWS(framebuffer, height, pixels),
                   "the fields of framebuffer in order");
VELK_RECORD_SIZE(framebuffer, 12, 16);

VELK_EXPORT extern framebuffer *fb_cur;   /* the screen; none before fb_open */
VELK_EXPORT extern uint8_t fb_power;      /* nonzero while the display is on */

VELK_EXPORT int fb_open(int width, int height);
VELK_EXPORT int fb_close(void);
VELK_EXPORT int fb_set_power(int on);
/* Shows fb_cur; the shown picture is kept for scripted screenshots. */
VELK_EXPORT int fb_flip(void);

VELK_EXPORT framebuffer *fb_create(int width, int height);
VELK_EXPORT void fb_free(framebuffer *fb);
VELK_EXPORT void fb_clear(framebuffer *fb, uint16_t color);
/* Copies the w x h rectangle at (sx, sy) of src to (dx, dy) of dst. */
VELK_EXPORT void fb_copy(framebuffer *dst, const framebuffer *src, int dx, int dy,
                         int w, int h, int sx, int sy);
/* Draws the w x h rectangle at (sx, sy) of a picture of the image library at
 * (dx, dy), blending by the picture's alpha scaled by alpha (0..255). At
 * alpha 255 the picture's drawing form is made on first use and kept with
 * it (see image.h), so one picture is drawn by one thread at a time. */
VELK_EXPORT void fb_draw_image(framebuffer *fb, const struct image *img, int dx, int dy,
                               int w, int h, int sx, int sy, int alpha);
/* The pixels of img changed after it was drawn: drops the drawing form that
 * fb_draw_image keeps with it. */
VELK_EXPORT void fb_image_changed(struct image *img);
/* Filled rectangle. */
VELK_EXPORT void fb_draw_rect(framebuffer *fb, int x, int y, int w, int h, uint16_t color);
/* One-pixel line; both end points are set. */
VELK_EXPORT void fb_draw_line(framebuffer *fb, int x1, int y1, int x2, int y2, uint16_t color);

/* Writes a framebuffer as an RGB PNG file; 0 or -1. For screenshots and tools. */
VELK_EXPORT int fb_save_png(const framebuffer *fb, const char *path);

VELK_END_DECLS

#endif
