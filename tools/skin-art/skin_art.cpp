/* orvo-skin-art OUTDIR: draws every picture of the two default skin packages
 * into OUTDIR/Aqua_Ver0.4/img and OUTDIR/Night/img as PNG files. Run by the
 * build before the packages are assembled; the page files beside the
 * pictures come from skins/ in the source tree. A host tool: it draws with
 * floating point into its own canvas (4 x 4 samples a pixel for smooth
 * edges) and writes through libvelk-image. */
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/image.h"

namespace {

// Channels run from 0 to 1. Paints return straight colours, while the pixels of a Canvas hold the
// same type premultiplied by alpha; Canvas::fill and Canvas::save convert between the two.
struct Rgba {
    double r, g, b, a;
};

// v is 0xRRGGBB and the opacity comes separately: hex(0xFF0000, 0.5) is a half transparent red,
// {1, 0, 0, 0.5}.
Rgba hex(unsigned v, double a = 1.0)
{
    return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0, a};
}

// t is clamped to 0..1, so a gradient continues in its end colour beyond its ends. Alpha is
// blended like the other channels, which lets a gradient fade out.
Rgba mix(Rgba p, Rgba q, double t)
{
    if (t < 0)
        t = 0;
    if (t > 1)
        t = 1;
    return {p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t, p.a + (q.a - p.a) * t};
}

/* Colour at a point: solid or a gradient. */
using Paint = std::function<Rgba(double x, double y)>;
/* Inside test at a point. */
using Shape = std::function<bool(double x, double y)>;

Paint solid(Rgba c)
{
    return [c](double, double) { return c; };
}

/* Vertical gradient through stops (y, colour), y ascending. */
Paint vgrad(std::vector<std::pair<double, Rgba>> stops)
{
    // The stops are captured by value, because the paint is called long after the argument list
    // that built it is gone. There must be at least one stop.
    return [stops](double, double y) {
        if (y <= stops.front().first)
            return stops.front().second;
        for (size_t i = 1; i < stops.size(); i++) {
            if (y <= stops[i].first) {
                // The earlier tests have already established that y lies above the previous stop,
                // so with ascending stops the divisor is greater than 0. For stops at 2 and 14, y
                // = 5 gives t = 3 / 12 = 0.25.
                double t = (y - stops[i - 1].first) / (stops[i].first - stops[i - 1].first);
                return mix(stops[i - 1].second, stops[i].second, t);
            }
        }
        return stops.back().second;
    };
}

// Flat colour left of x0 and right of x1, through the clamp in mix; x0 and x1 must differ.
Paint hgrad(double x0, Rgba c0, double x1, Rgba c1)
{
    return [=](double x, double) { return mix(c0, c1, (x - x0) / (x1 - x0)); };
}

// The left and top edges belong to the rectangle, the right and bottom ones do not, so two
// rectangles that touch never both claim a sample.
Shape rect(double x, double y, double w, double h)
{
    return [=](double px, double py) { return px >= x && px < x + w && py >= y && py < y + h; };
}

// r must not exceed half the width or height, or the corner centres would cross over.
Shape rounded(double x, double y, double w, double h, double r)
{
    return [=](double px, double py) {
        if (px < x || px >= x + w || py < y || py >= y + h)
            return false;
        // Moves the point to the nearest spot of the inner rectangle that is r smaller on each
        // side. Away from the corners the distance left is at most r, so only the corners are cut.
        // With r = 6 at the origin, (1, 1) is measured from (6, 6): 25 + 25 = 50 is more than 36,
        // so outside; (2, 2) gives 32, inside.
        double cx = px < x + r ? x + r : px > x + w - r ? x + w - r : px;
        double cy = py < y + r ? y + r : py > y + h - r ? y + h - r : py;
        double dx = px - cx, dy = py - cy;
        return dx * dx + dy * dy <= r * r;
    };
}

// Scales both axes to a unit circle, so rx and ry must not be 0.
Shape ellipse(double cx, double cy, double rx, double ry)
{
    return [=](double px, double py) {
        double dx = (px - cx) / rx, dy = (py - cy) / ry;
        return dx * dx + dy * dy <= 1.0;
    };
}

Shape circle(double cx, double cy, double r)
{
    return ellipse(cx, cy, r, r);
}

// Even-odd test: counts the edges that a ray to the right of the point crosses, and an odd count
// means inside. The outline closes itself, since j starts at the last point.
Shape polygon(std::vector<std::pair<double, double>> pts)
{
    return [pts](double px, double py) {
        bool in = false;
        for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
            double xi = pts[i].first, yi = pts[i].second, xj = pts[j].first, yj = pts[j].second;
            // The first comparison demands that the edge's ends lie on different sides of py. That
            // skips horizontal edges, so the division by yj - yi never meets 0, and it counts a
            // corner shared by two edges consistently.
            if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi)
                in = !in;
        }
        return in;
    };
}

// The combinators below hold copies of the shapes they are given, so they can be nested and
// returned freely.
Shape both(Shape a, Shape b)
{
    return [a, b](double x, double y) { return a(x, y) && b(x, y); };
}

Shape minus(Shape a, Shape b)
{
    return [a, b](double x, double y) { return a(x, y) && !b(x, y); };
}

Shape any(std::vector<Shape> shapes)
{
    return [shapes](double x, double y) {
        for (const Shape &s : shapes) {
            if (s(x, y))
                return true;
        }
        return false;
    };
}

/* Premultiplied RGBA canvas. */
struct Canvas {
    int w, h;
    std::vector<Rgba> px;

    // Starts fully transparent; whatever no fill covers stays that way in the PNG.
    Canvas(int width, int height) : w(width), h(height), px((size_t)width * height, Rgba{0, 0, 0, 0}) {}

    // Paints over what is there, so the order of the calls is the order of the layers, bottom
    // first. Each call tests 16 points in every pixel of the canvas, whatever the size of the
    // shape, and parts of a shape outside the canvas are simply never sampled.
    void fill(const Shape &shape, const Paint &paint, double opacity = 1.0)
    {
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                int hits = 0;
                for (int sy = 0; sy < 4; sy++) {
                    for (int sx = 0; sx < 4; sx++)
                        hits += shape(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
                }
                if (!hits)
                    continue;
                // The colour is taken once, at the pixel centre, so row 0 of a gradient is read at
                // y = 0.5; only the shape is smoothed.
                Rgba c = paint(x + 0.5, y + 0.5);
                // Coverage, paint alpha and opacity multiply into one alpha: 8 hits of an opaque
                // colour at opacity 0.8 give 0.4.
                double a = c.a * opacity * hits / 16.0;
                Rgba &d = px[(size_t)y * w + x];
                // Source over destination on premultiplied values: the new colour is multiplied by
                // its alpha here, the old one already was.
                d.r = c.r * a + d.r * (1 - a);
                d.g = c.g * a + d.g * (1 - a);
                d.b = c.b * a + d.b * (1 - a);
                d.a = a + d.a * (1 - a);
            }
        }
    }

    int save(const std::string &path) const
    {
        image *img = image_create((unsigned)w, (unsigned)h);
        if (!img)
            return -1;
        for (size_t i = 0; i < px.size(); i++) {
            const Rgba &p = px[i];
            unsigned a = (unsigned)lround(p.a * 255);
            unsigned r = 0, g = 0, b = 0;
            // PNG stores straight alpha, so the colour is divided by alpha again. White at half
            // coverage is held as 0.5 with alpha 0.5 and comes out as 0x80FFFFFF. An untouched
            // pixel has alpha 0 and skips the division; fmin catches rounding just above 1.
            if (p.a > 0) {
                r = (unsigned)lround(fmin(1.0, p.r / p.a) * 255);
                g = (unsigned)lround(fmin(1.0, p.g / p.a) * 255);
                b = (unsigned)lround(fmin(1.0, p.b / p.a) * 255);
            }
            img->pixels[i] = a << 24 | r << 16 | g << 8 | b;
        }
        int rc = image_write_png(img, path.c_str());
        image_free(img);
        if (rc != 0)
            fprintf(stderr, "orvo-skin-art: cannot write %s\n", path.c_str());
        return rc;
    }
};

/* One look: the colours every picture of a package is drawn with. */
struct Theme {
    Rgba page_top, page_bottom;           /* screen background */
    Rgba bar_hi, bar_top, bar_mid, bar_bottom, bar_edge;  /* title bar, glossy */
    Rgba band_top, band_bottom, band_edge; /* path line */
    Rgba row_a, row_b;                     /* list stripes */
    Rgba sel_top, sel_mid, sel_bottom, sel_edge, sel_hi;  /* selection bar */
    Rgba groove, groove_edge;              /* scroll and seek tracks */
    Rgba fill_top, fill_bottom;            /* scroll thumb, seek fill */
    Rgba knob_top, knob_bottom, knob_edge;
    Rgba panel_top, panel_bottom, panel_edge;  /* info and lyrics panels */
    Rgba dock_top, dock_bottom, dock_edge;
    Rgba btn_top, btn_bottom, btn_edge, btn_gloss, icon, icon_shadow;
    Rgba bat_edge, bat_top, bat_bottom;
    Rgba strip_top, strip_bottom, strip_edge;  /* message strip */
};

// The values are matched to the members of Theme by position alone, one source line for each line
// of the struct. A member added or moved there has to be added or moved in both themes, or all
// later colours shift without an error.
const Theme aqua = {
    hex(0xF6FAFF), hex(0xD9E9F9),
    hex(0x9FCBF3), hex(0x4A8FDB), hex(0x2A74C6), hex(0x1D62B2), hex(0x134A8A),
    hex(0xEEF5FD), hex(0xDCEAF8), hex(0xAFCBE8),
    hex(0xFFFFFF), hex(0xEDF4FC),
    hex(0x3C84D2), hex(0x2A70C0), hex(0x1C5FB0), hex(0x164E94), hex(0x8CC0F2),
    hex(0xC9DCF0), hex(0x9DB9D8),
    hex(0x5BA3EB), hex(0x1F66B9),
    hex(0xFFFFFF), hex(0xC8DDF3), hex(0x2A6DB8),
    hex(0xFFFFFF), hex(0xF1F7FE), hex(0xB4CFEB),
    hex(0xEAF3FC), hex(0xCFE2F6), hex(0xA9C7E6),
    hex(0x6FB3F2), hex(0x1F67BE), hex(0x134A8A), hex(0xFFFFFF, 0.55), hex(0xFFFFFF), hex(0x0B3566, 0.6),
    hex(0xFFFFFF), hex(0x8BE07F), hex(0x2FA33A),
    hex(0xF8FBFF), hex(0xE6EEF8), hex(0xA9C7E6),
};

const Theme night = {
    hex(0x161C2B), hex(0x0B0F18),
    hex(0x46506A), hex(0x2A3246), hex(0x1D2435), hex(0x151B29), hex(0xF0A93B),
    hex(0x1B2232), hex(0x161C2A), hex(0x2B3448),
    hex(0x121826), hex(0x182032),
    hex(0xF8C15C), hex(0xF0A93B), hex(0xD98B1F), hex(0x9A5F10), hex(0xFFE0A0),
    hex(0x273045), hex(0x3A465F),
    hex(0xF6BD55), hex(0xD98B1F),
    hex(0xFFE2A6), hex(0xE39A2C), hex(0x6B430B),
    hex(0x1E2638), hex(0x151B29), hex(0x323C54),
    hex(0x1D2434), hex(0x10151F), hex(0x323C54),
    hex(0x3A4560), hex(0x1A2031), hex(0x56627F), hex(0xFFFFFF, 0.18), hex(0xF5B84A), hex(0x000000, 0.6),
    hex(0xC9D2E3), hex(0xF6C35E), hex(0xE08F1E),
    hex(0xE8ECF3), hex(0xD5DCE7), hex(0xF0A93B),
};

// Shared by the drawing functions through save: draw_package sets out_dir before the first
// picture, and failures adds up over both packages until main turns it into the exit status.
std::string out_dir;
int failures;

// A failed picture is counted and drawing goes on, so the remaining pictures are still written.
void save(const Canvas &c, const std::string &name)
{
    if (c.save(out_dir + "/" + name) != 0)
        failures++;
}

/* Glossy title bar across the top of a screen. */
void draw_title_bar(Canvas &c, const Theme &t, double h)
{
    // The gloss comes from a break at half height: the upper part runs from the highlight to
    // bar_mid, then the lower part starts at the darker bar_bottom and returns to bar_mid. For h =
    // 28 the break is at y = 14.
    c.fill(rect(0, 0, c.w, h / 2), vgrad({{0, t.bar_hi}, {2, t.bar_top}, {h / 2, t.bar_mid}}));
    c.fill(rect(0, h / 2, c.w, h / 2), vgrad({{h / 2, t.bar_bottom}, {h, t.bar_mid}}));
    // Drawn last, over the lowest row of the gradient.
    c.fill(rect(0, h - 1, c.w, 1), solid(t.bar_edge));
}

void draw_screen_bg(Canvas &c, const Theme &t)
{
    c.fill(rect(0, 0, c.w, c.h), vgrad({{0, t.page_top}, {(double)c.h, t.page_bottom}}));
}

/* The overlay messages are drawn from the bottom edge up, 18 pixels a
 * message, in pure blue or red: every screen keeps its bottom 24 pixels as
 * a light strip that no row or button uses, so a message is always legible
 * over it. */
const int kStripTop = 216;

void draw_message_strip(Canvas &c, const Theme &t)
{
    // On the 240 pixel screens this is 240 - 216 = 24 rows. It is painted over the background, so
    // it has to come after draw_screen_bg.
    c.fill(rect(0, kStripTop, c.w, c.h - kStripTop), vgrad({{(double)kStripTop, t.strip_top}, {(double)c.h, t.strip_bottom}}));
    c.fill(rect(0, kStripTop, c.w, 1), solid(t.strip_edge));
}

/* List screen: title bar 0-28, path line 28-48, seven row stripes of 24
 * pixels from 48 down to the message strip, scroll groove on the right. */
void draw_list_bg(const Theme &t, const std::string &name)
{
    Canvas c(320, 240);
    draw_screen_bg(c, t);
    draw_title_bar(c, t, 28);
    c.fill(rect(0, 28, 320, 20), vgrad({{28, t.band_top}, {48, t.band_bottom}}));
    c.fill(rect(0, 47, 320, 1), solid(t.band_edge));
    // The stripes end exactly at the strip: 48 + 7 * 24 = 216 = kStripTop. They are 304 wide,
    // which leaves the 16 pixels on the right for the scroll column.
    for (int k = 0; k < 7; k++)
        c.fill(rect(0, 48 + 24 * k, 304, 24), solid(k % 2 ? t.row_b : t.row_a));
    c.fill(rect(304, 48, 16, 168), solid(t.band_bottom));
    c.fill(rect(304, 48, 1, 168), solid(t.band_edge));
    // A pill in the edge colour with a smaller one on top leaves a rim of one pixel. The inner
    // groove is 8 wide, the width of the picture from draw_thumb.
    c.fill(rounded(307, 51, 10, 162, 5), solid(t.groove_edge));
    c.fill(rounded(308, 52, 8, 160, 4), solid(t.groove));
    draw_message_strip(c, t);
    save(c, name);
}

void draw_selection(const Theme &t, const std::string &name)
{
    Canvas c(300, 22);
    // The full shape in the edge colour goes first, and the gradient one pixel further in leaves
    // it visible as a border. The inner radius is one less, so both curves share their centres.
    c.fill(rounded(0, 0, 300, 22, 6), solid(t.sel_edge));
    // The stops at 11 and 11.01 make a step rather than a blend: row 10 is read at 10.5 and is
    // still close to sel_mid, row 11 at 11.5 already shows sel_bottom.
    c.fill(rounded(1, 1, 298, 20, 5), vgrad({{1, t.sel_top}, {11, t.sel_mid}, {11.01, t.sel_bottom}, {21, t.sel_mid}}));
    // The highlight is confined to the rounded inner shape and starts 6 pixels in, clear of the
    // corners.
    c.fill(both(rounded(1, 1, 298, 20, 5), rect(6, 1, 288, 1)), solid(t.sel_hi), 0.8);
    save(c, name);
}

void draw_thumb(const Theme &t, const std::string &name)
{
    Canvas c(8, 28);
    c.fill(rounded(0, 0, 8, 28, 4), hgrad(0, t.fill_top, 8, t.fill_bottom));
    c.fill(rounded(1, 2, 3, 24, 1.5), solid(hex(0xFFFFFF, 0.45)));
    save(c, name);
}

/* Battery outline, 26 x 12 with its nub, framing a 20 x 6 gauge. */
void draw_battery(const Theme &t, const std::string &name)
{
    Canvas o(26, 12);
    // The inside is cut out, not painted, so it stays transparent. The opening is 21 x 9, which
    // leaves room for the 20 x 6 gauge.
    o.fill(minus(rounded(0, 0, 24, 12, 3), rounded(1.5, 1.5, 21, 9, 1.5)), solid(t.bat_edge));
    o.fill(rounded(24, 3.5, 2, 5, 1), solid(t.bat_edge));
    save(o, name);
}

/* The whole 20 x 6 battery gauge, cut by a part-x gauge. */
void draw_battery_fill(const Theme &t, const std::string &name)
{
    Canvas f(20, 6);
    f.fill(rect(0, 0, 20, 6), vgrad({{0, t.bat_top}, {6, t.bat_bottom}}));
    f.fill(rect(0, 1, 20, 1), solid(hex(0xFFFFFF, 0.5)));
    save(f, name);
}

/* Seek bar 300 wide: the groove. */
void draw_seek_track(const Theme &t, const std::string &name)
{
    Canvas g(300, 8);
    g.fill(rounded(0, 0, 300, 8, 4), solid(t.groove_edge));
    // The groove starts in its edge colour and lightens or darkens to t.groove by y = 3, which
    // makes it look sunken.
    g.fill(rounded(1, 1, 298, 6, 3), vgrad({{1, t.groove_edge}, {3, t.groove}}));
    save(g, name);
}

/* The fill that covers the groove (cut by a part-x gauge) and the knob
 * that rides on it (a move-x gauge). */
void draw_seek_fill(const Theme &t, const std::string &fill, const std::string &knob)
{
    Canvas f(300, 8);
    f.fill(rounded(0, 0, 300, 8, 4), vgrad({{0, t.fill_top}, {8, t.fill_bottom}}));
    f.fill(rounded(3, 1, 294, 2, 1), solid(hex(0xFFFFFF, 0.45)));
    save(f, fill);
    Canvas k(16, 16);
    // The shadow is half a pixel lower and half a pixel larger than the knob, so a soft edge shows
    // below it. Rim, face and gloss follow on top, from large to small.
    k.fill(circle(8, 8.5, 7.5), solid(hex(0x000000, 0.25)));
    k.fill(circle(8, 8, 7), solid(t.knob_edge));
    k.fill(circle(8, 8, 6), vgrad({{2, t.knob_top}, {14, t.knob_bottom}}));
    k.fill(ellipse(8, 5, 4, 2.5), solid(hex(0xFFFFFF, 0.6)));
    save(k, knob);
}

/* A segment of a segmented gauge, repeated by fill-x gauges. */
void draw_segment(const Theme &t, int w, int h, const std::string &name)
{
    Canvas c(w, h);
    // One pixel narrower than the canvas: the transparent last column is the gap between repeated
    // segments. The 4 pixel battery segment shows 3 pixels of colour and fits five times into 20;
    // the 6 pixel seek segment fits 50 times into 300.
    c.fill(rounded(0, 0, w - 1, h, 1), vgrad({{0, t.fill_top}, {(double)h, t.fill_bottom}}));
    save(c, name);
}

void draw_panel(const Theme &t, int w, int h, const std::string &name)
{
    Canvas c(w, h);
    // The shadow lies one row lower than the panel, so the last row, h - 1, shows shadow alone.
    // The border covers rows 0 to h - 2 and the face is one pixel further in on each side.
    c.fill(rounded(0, 1, w, h - 1, 10), solid(hex(0x000000, 0.12)));
    c.fill(rounded(0, 0, w, h - 1, 10), solid(t.panel_edge));
    c.fill(rounded(1, 1, w - 2, h - 3, 9), vgrad({{1, t.panel_top}, {(double)h, t.panel_bottom}}));
    save(c, name);
}

void draw_dock(const Theme &t, const std::string &name)
{
    Canvas c(320, 40);
    c.fill(rect(0, 0, 320, 40), vgrad({{0, t.dock_top}, {40, t.dock_bottom}}));
    c.fill(rect(0, 0, 320, 1), solid(t.dock_edge));
    c.fill(rect(0, 1, 320, 1), solid(hex(0xFFFFFF, 0.35)));
    save(c, name);
}

void draw_play_bg(const Theme &t, const std::string &name)
{
    Canvas c(320, 240);
    draw_screen_bg(c, t);
    draw_title_bar(c, t, 28);
    draw_message_strip(c, t);
    save(c, name);
}

/* A frame for a cover of side inner pixels, 4 pixels of frame around it. */
void draw_cover_frame(const Theme &t, int inner, const std::string &name)
{
    // Four pixels on each side: a cover of 144 gives a picture of 152, one of 48 gives 56. The
    // inner square starts at (4, 4), where the cover has to be placed.
    int d = inner + 8;
    Canvas c(d, d);
    c.fill(rounded(1, 2, d - 2, d - 2, 8), solid(hex(0x000000, 0.18)));
    c.fill(rounded(0, 0, d, d - 2, 8), solid(t.panel_edge));
    c.fill(rounded(1, 1, d - 2, d - 4, 7), vgrad({{0, t.panel_top}, {(double)d, t.panel_bottom}}));
    c.fill(rect(4, 4, inner, inner), solid(t.groove));
    save(c, name);
}

enum Icon { ICON_PLAY, ICON_PAUSE, ICON_STOP, ICON_PREV, ICON_NEXT, ICON_LIST };

// All measures are fractions of s around the centre (cx, cy), so an icon scales with its button.
// The result is only a shape; draw_button paints it twice, as shadow and as icon.
Shape icon_shape(Icon icon, double cx, double cy, double s)
{
    switch (icon) {
    case ICON_PLAY:
        // The triangle reaches 0.30 s to the left but 0.40 s to the right, because most of its
        // area lies near the flat side.
        return polygon({{cx - 0.30 * s, cy - 0.36 * s}, {cx + 0.40 * s, cy}, {cx - 0.30 * s, cy + 0.36 * s}});
    case ICON_PAUSE:
        return any({rounded(cx - 0.30 * s, cy - 0.34 * s, 0.22 * s, 0.68 * s, 0.04 * s),
                    rounded(cx + 0.08 * s, cy - 0.34 * s, 0.22 * s, 0.68 * s, 0.04 * s)});
    case ICON_STOP:
        return rounded(cx - 0.29 * s, cy - 0.29 * s, 0.58 * s, 0.58 * s, 0.06 * s);
    case ICON_PREV:
        // A bar followed by two triangles pointing left, the first touching the bar at -0.27 s.
        // ICON_NEXT is the same with every x offset negated, so a change to one belongs in the
        // other as well.
        return any({rect(cx - 0.38 * s, cy - 0.30 * s, 0.11 * s, 0.60 * s),
                    polygon({{cx + 0.02 * s, cy - 0.30 * s}, {cx - 0.27 * s, cy}, {cx + 0.02 * s, cy + 0.30 * s}}),
                    polygon({{cx + 0.36 * s, cy - 0.30 * s}, {cx + 0.07 * s, cy}, {cx + 0.36 * s, cy + 0.30 * s}})});
    case ICON_NEXT:
        return any({rect(cx + 0.27 * s, cy - 0.30 * s, 0.11 * s, 0.60 * s),
                    polygon({{cx - 0.02 * s, cy - 0.30 * s}, {cx + 0.27 * s, cy}, {cx - 0.02 * s, cy + 0.30 * s}}),
                    polygon({{cx - 0.36 * s, cy - 0.30 * s}, {cx - 0.07 * s, cy}, {cx - 0.36 * s, cy + 0.30 * s}})});
    case ICON_LIST: {
        std::vector<Shape> parts;
        // Three lines, 0.24 s apart and centred on cy, each a dot and a rounded bar.
        for (int i = -1; i <= 1; i++) {
            double y = cy + i * 0.24 * s;
            parts.push_back(circle(cx - 0.28 * s, y, 0.07 * s));
            parts.push_back(rounded(cx - 0.14 * s, y - 0.06 * s, 0.46 * s, 0.12 * s, 0.05 * s));
        }
        return any(parts);
    }
    }
    // Reached only by a value outside the enum. A rectangle of no width contains no point, so
    // nothing would be drawn.
    return rect(0, 0, 0, 0);
}

/* Round glossy button of the given diameter with an icon. */
void draw_button(const Theme &t, int d, Icon icon, const std::string &name)
{
    Canvas c(d, d);
    double r = d / 2.0, cx = r, cy = r;
    // Layers from bottom to top: shadow, rim, face, gloss, icon shadow, icon. The face has a
    // radius one pixel smaller than the rim, which leaves a thin ring of btn_edge.
    c.fill(circle(cx, cy + 0.8, r - 0.2), solid(hex(0x000000, 0.22)));
    c.fill(circle(cx, cy, r - 1), solid(t.btn_edge));
    c.fill(circle(cx, cy, r - 2), vgrad({{2, t.btn_top}, {(double)d - 2, t.btn_bottom}}));
    // The ellipse ends exactly at the middle of the button, and the gradient reaches alpha 0 at
    // the same height, so the gloss fades out without a visible lower edge.
    c.fill(ellipse(cx, cy - r * 0.42, r * 0.70, r * 0.42), vgrad({{1, t.btn_gloss}, {r, hex(0xFFFFFF, 0.0)}}));
    // For a 40 pixel button s is 22, for 36 pixels 19.8.
    double s = d * 0.55;
    c.fill(icon_shape(icon, cx + 0.7, cy + 1.0, s), solid(t.icon_shadow));
    c.fill(icon_shape(icon, cx, cy, s), solid(t.icon));
    save(c, name);
}

void draw_package(const Theme &t, const std::string &dir, bool aqua_look)
{
    // Has to be set before the first draw call, since every save below builds its path from it.
    out_dir = dir;
    draw_list_bg(t, "list_bg.png");
    draw_selection(t, "selection.png");
    draw_thumb(t, "scroll_thumb.png");
    draw_battery(t, "battery.png");
    draw_play_bg(t, "play_bg.png");
    draw_panel(t, 304, 106, "panel_info.png");
    draw_panel(t, 304, 72, "panel_lyrics.png");
    draw_cover_frame(t, 144, "cover_frame.png");
    draw_cover_frame(t, 48, "cover_thumb.png");
    draw_dock(t, "dock.png");
    draw_seek_track(t, "seek_track.png");
    static const struct {
        Icon icon;
        const char *name;
    } icons[] = {{ICON_PLAY, "play"}, {ICON_PAUSE, "pause"}, {ICON_STOP, "stop"},
                 {ICON_PREV, "prev"}, {ICON_NEXT, "next"},   {ICON_LIST, "list"}};
    for (const auto &i : icons) {
        int d = (i.icon == ICON_PLAY || i.icon == ICON_PAUSE) ? 40 : 36;
        draw_button(t, d, i.icon, std::string("btn_") + i.name + ".png");
    }
    /* Aqua's gauges are glossy bars cut to length, Night's are segments. */
    if (aqua_look) {
        draw_battery_fill(t, "battery_fill.png");
        draw_seek_fill(t, "seek_fill.png", "seek_knob.png");
    } else {
        draw_segment(t, 4, 6, "battery_seg.png");
        draw_segment(t, 6, 8, "seek_seg.png");
    }
}

int make_dir(const std::string &path)
{
    // An existing folder counts as success, so the tool can run again over old output. Only the
    // last part of the path is created; its parent must exist.
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST ? 0 : -1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: orvo-skin-art OUTDIR\n");
        return 2;
    }
    std::string root = argv[1];
    // Parents come before children because make_dir makes one level at a time. The empty entry is
    // OUTDIR itself.
    for (const char *sub : {"", "/Aqua_Ver0.4", "/Aqua_Ver0.4/img", "/Night", "/Night/img"}) {
        if (make_dir(root + sub) != 0) {
            fprintf(stderr, "orvo-skin-art: cannot create %s%s\n", root.c_str(), sub);
            return 1;
        }
    }
    draw_package(aqua, root + "/Aqua_Ver0.4/img", true);
    draw_package(night, root + "/Night/img", false);
    // Pictures that could not be written turn into status 1 here, so a build that runs the tool
    // stops instead of going on with an incomplete package.
    return failures ? 1 : 0;
}
