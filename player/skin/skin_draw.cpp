/* The element kinds that look and behave alike on every screen: pictures
 * (button, img), rectangles (rect) and the twelve gauge types of scroll
 * elements, and the value in thousandths that a touch selects on a gauge.
 * Called for every element of every frame by the list and now-playing
 * screens on the main thread: integer arithmetic only, nothing allocated. */
#include "player/skin/skin.h"

#include <string.h>

#include "platform/fb.h"
#include "platform/image.h"

namespace {

enum GaugeKind { FILL, MOVE, PART };

struct GaugeType {
    const char *name;
    GaugeKind kind;
    bool vertical;
    bool reversed;
};

const GaugeType gauge_types[] = {
    {"fill-x", FILL, false, false}, {"fill-x-rev", FILL, false, true},
    {"fill-y", FILL, true, false},  {"fill-y-rev", FILL, true, true},
    {"move-x", MOVE, false, false}, {"move-x-rev", MOVE, false, true},
    {"move-y", MOVE, true, false},  {"move-y-rev", MOVE, true, true},
    {"part-x", PART, false, false}, {"part-x-rev", PART, false, true},
    {"part-y", PART, true, false},  {"part-y-rev", PART, true, true},
};

}  // namespace

static const GaugeType *find_gauge(const char *type)
{
    if (!type)
        return nullptr;
    for (const GaugeType &g : gauge_types) {
        if (strcmp(g.name, type) == 0)
            return &g;
    }
    return nullptr;
}

int skin_clamp_int(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int)v;
}

/* Draws the pieces of a fill gauge along one axis: from start while below
 * stop, one picture length apart, the last one cut at stop. Pieces wholly
 * before or past the surface are skipped without being counted one by one,
 * so that an out-of-range value cannot keep the loop going for long. */
static void draw_fill(framebuffer *fb, const image *img, bool vertical, int64_t x0, int64_t y0,
                      int64_t start, int64_t stop)
{
    int64_t len = vertical ? img->height : img->width;
    if (len <= 0)
        return;
    int64_t origin = vertical ? y0 : x0;
    int64_t limit = vertical ? fb->height : fb->width;
    int64_t s = start;
    if (origin + s + len <= 0)
        s += (-(origin + s) / len) * len;
    for (; s < stop && origin + s < limit; s += len) {
        int piece = (int)(stop - s < len ? stop - s : len);
        if (vertical)
            fb_draw_image(fb, img, skin_clamp_int(x0), skin_clamp_int(y0 + s), (int)img->width,
                          piece, 0, 0, 255);
        else
            fb_draw_image(fb, img, skin_clamp_int(x0 + s), skin_clamp_int(y0), piece,
                          (int)img->height, 0, 0, 255);
    }
}

static void draw_gauge(const SkinElement *e, framebuffer *fb)
{
    const GaugeType *g = find_gauge(e->type);
    if (!g)
        return;
    const image *img = e->image;
    int64_t extent = g->vertical ? e->height : e->width;
    int64_t q = (int64_t)e->permillage * extent / 1000;
    int64_t x0 = (int64_t)e->x - e->origin_x;
    int64_t y0 = (int64_t)e->y - e->origin_y;
    int iw = (int)img->width, ih = (int)img->height;

    switch (g->kind) {
    case FILL:
        if (q <= 0)
            return;
        draw_fill(fb, img, g->vertical, x0, y0, g->reversed ? extent - q : 0, g->reversed ? extent : q);
        return;
    case MOVE: {
        int64_t shift = g->reversed ? extent - q : q;
        if (g->vertical)
            fb_draw_image(fb, img, skin_clamp_int(x0), skin_clamp_int(y0 + shift), iw, ih, 0, 0,
                          255);
        else
            fb_draw_image(fb, img, skin_clamp_int(x0 + shift), skin_clamp_int(y0), iw, ih, 0, 0,
                          255);
        return;
    }
    case PART: {
        int64_t off = g->reversed ? extent - q : 0;
        if (g->vertical)
            fb_draw_image(fb, img, skin_clamp_int(x0), skin_clamp_int(y0 + off), iw,
                          skin_clamp_int(q), 0, skin_clamp_int(off), 255);
        else
            fb_draw_image(fb, img, skin_clamp_int(x0 + off), skin_clamp_int(y0), skin_clamp_int(q),
                          ih, skin_clamp_int(off), 0, 255);
        return;
    }
    }
}

int skin_common_behavior(SkinElement *e, framebuffer *fb)
{
    if (strcmp(e->name, "button") == 0 || strcmp(e->name, "img") == 0) {
        if (e->image)
            fb_draw_image(fb, e->image, e->x, e->y, (int)e->image->width, (int)e->image->height, 0, 0, 255);
        return 1;
    }
    if (strcmp(e->name, "scroll") == 0) {
        if (e->image)
            draw_gauge(e, fb);
        return 0;
    }
    if (strcmp(e->name, "rect") == 0)
        fb_draw_rect(fb, e->x, e->y, e->width, e->height, e->color);
    return 0;
}

int skin_get_scroll_permillage(const SkinElement *e, int touch_x, int touch_y)
{
    if (strcmp(e->name, "scroll") != 0 || !e->type)
        return -1;
    if (touch_x < e->x || touch_y < e->y || (int64_t)touch_x >= (int64_t)e->x + e->width ||
        (int64_t)touch_y >= (int64_t)e->y + e->height)
        return -1;
    const GaugeType *g = find_gauge(e->type);
    if (!g || g->reversed)
        return -1;
    int64_t offset = g->vertical ? (int64_t)touch_y - e->y : (int64_t)touch_x - e->x;
    int64_t extent = g->vertical ? e->height : e->width;
    /* A one-pixel box has no second column to scale against. */
    if (extent <= 1)
        return 0;
    return skin_clamp_int((offset * 1000 + extent / 2) / (extent - 1));
}
