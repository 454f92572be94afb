/* libvelk-font: keeps the one font of the process open in FreeType's cache
 * subsystem (one manager of 1 face, 1 size and 1 MiB, a character-map cache
 * and a small-bitmap cache) and blends the cached glyph bitmaps straight into
 * RGB565 framebuffers and 32-bit images. The player opens the font at
 * start-up, draws from its main loop and closes it at shutdown, all on the
 * main thread, so the state below is unguarded. Integer arithmetic only. */
#include "libs/font/font.h"

#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H
#include FT_MODULE_H

#include "platform/fb.h"
#include "platform/file.h"
#include "platform/image.h"
#include "platform/text.h"

/* The cache manager reopens the face from this path whenever it has dropped
 * it, so the path lives as long as the font is open. */
static char font_path[512];
static FT_Library font_library;
static FTC_Manager font_manager;
static FTC_CMapCache font_cmap_cache;
static FTC_SBitCache font_sbit_cache;

/* FreeType's memory comes zero-filled. The cache manager of the FreeType
 * releases we run on leaves its weight counter uninitialised; with whatever
 * the heap held there the manager believed itself full and dropped every
 * cached glyph at each new node, so each glyph was rendered again on every
 * draw. */
static void *font_mem_alloc(FT_Memory, long size)
{
    return calloc(1, (size_t)size);
}

static void font_mem_free(FT_Memory, void *block)
{
    free(block);
}

static void *font_mem_realloc(FT_Memory, long, long new_size, void *block)
{
    return realloc(block, (size_t)new_size);
}

static FT_MemoryRec_ font_memory = {NULL, font_mem_alloc, font_mem_free, font_mem_realloc};

namespace {

/* The box and line metrics of one drawing call. 64-bit so that boxes far off
 * the target cannot overflow while the pen walks. */
struct text_layout {
    int64_t x, y;
    int64_t right, bottom;  /* x + w, y + h */
    int64_t limit;          /* a line whose baseline reaches this is not laid out */
    int64_t half, line_height;
    int size;
    uint32_t flags;
};

struct glyph {
    FTC_SBit sbit;
    FTC_Node node;  /* locked until font_glyph_put */
};

/* (a * v) / n for the 5- and 6-bit channel weights and values of RGB565,
 * so that blending a glyph pixel needs no division. */
template <unsigned N>
struct channel_table {
    uint8_t v[N + 1][N + 1];
    constexpr channel_table() : v()
    {
        for (unsigned a = 0; a <= N; a++)
            for (unsigned c = 0; c <= N; c++)
                v[a][c] = (uint8_t)((a * c) / N);
    }
};
constexpr channel_table<31> font_div31;
constexpr channel_table<63> font_div63;

struct fb_target {
    uint16_t *pixels;
    uint32_t width, height;
    uint16_t color;
    /* The colour's share of a blended pixel for each 6-bit weight a6 (the
     * 5-bit weight is a6 >> 1), packed as RGB565: the shares of the old
     * pixel and of the colour never carry into the next channel. */
    uint16_t color_part[64];

    void prepare()
    {
        unsigned r = color >> 11u, g = (color >> 5u) & 63, b = color & 31u;
        for (unsigned a6 = 0; a6 < 64; a6++)
            color_part[a6] = (uint16_t)(font_div31.v[a6 >> 1][r] << 11 | font_div63.v[a6][g] << 5 |
                                        font_div31.v[a6 >> 1][b]);
    }

    void blend(size_t i, unsigned a) const
    {
        unsigned a5 = a >> 3, a6 = a >> 2;
        /* Full weight in both widths: the colour itself. */
        if (a6 == 63) {
            pixels[i] = color;
            return;
        }
        unsigned old = pixels[i];
        unsigned keep = (unsigned)font_div31.v[31 - a5][old >> 11] << 11 |
                        (unsigned)font_div63.v[63 - a6][(old >> 5) & 63] << 5 |
                        font_div31.v[31 - a5][old & 31];
        pixels[i] = (uint16_t)(keep + color_part[a6]);
    }
};

struct image_target {
    uint32_t *pixels;
    uint32_t width, height;
    uint32_t color;

    /* Byte k of the pixel in memory takes byte k of the colour value. */
    void blend(size_t i, unsigned a) const
    {
        uint8_t *p = (uint8_t *)&pixels[i];
        for (unsigned k = 0; k < 4; k++) {
            unsigned c = (color >> (8 * k)) & 0xFF;
            p[k] = (uint8_t)(((255 - a) * p[k]) / 255 + (a * c) / 255);
        }
    }
};

} // namespace

/* FreeType reads the font through a descriptor of a regular file: a FIFO,
 * a device or a folder named as the font is refused at once, where
 * FreeType's own open would wait for a FIFO's writer for ever or read
 * /dev/zero without end. The stream record lives until FreeType closes it,
 * which it does for a face it gives up as for one it is done with. */

static unsigned long font_stream_read(FT_Stream stream, unsigned long offset, unsigned char *buffer,
                                      unsigned long count)
{
    /* A count of 0 is a seek: nonzero means it failed. */
    if (count == 0)
        return offset > stream->size ? 1 : 0;
    int fd = (int)stream->descriptor.value;
    unsigned long got = 0;
    while (got < count) {
        ssize_t n = pread(fd, buffer + got, count - got, (off_t)(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (unsigned long)n;
    }
    return got;
}

static void font_stream_close(FT_Stream stream)
{
    close((int)stream->descriptor.value);
    free(stream);
}

/* Opens face 0 of the font file at path. */
static FT_Error font_open_face(FT_Library library, const char *path, FT_Face *face)
{
    int fd = file_open_regular(path);
    if (fd < 0)
        return FT_Err_Cannot_Open_Resource;
    struct stat st;
    FT_Stream s = (FT_Stream)calloc(1, sizeof *s);
    if (!s || fstat(fd, &st) != 0 || st.st_size <= 0 || (uint64_t)st.st_size > ULONG_MAX) {
        free(s);
        close(fd);
        return !s ? FT_Err_Out_Of_Memory : FT_Err_Cannot_Open_Resource;
    }
    s->size = (unsigned long)st.st_size;
    s->descriptor.value = fd;
    s->read = font_stream_read;
    s->close = font_stream_close;
    FT_Open_Args args = {};
    args.flags = FT_OPEN_STREAM;
    args.stream = s;
    /* On failure FreeType closes the stream itself. */
    return FT_Open_Face(library, &args, 0, face);
}

static FT_Error font_request_face(FTC_FaceID face_id, FT_Library library, FT_Pointer data,
                                  FT_Face *face)
{
    (void)face_id;  /* every lookup uses the one face of the stored path */
    return font_open_face(library, (const char *)data, face);
}

int font_close(void)
{
    if (font_manager)
        FTC_Manager_Done(font_manager);  /* ends both caches too */
    font_manager = NULL;
    font_cmap_cache = NULL;
    font_sbit_cache = NULL;
    if (font_library) {
        if (FT_Done_Library(font_library) != 0)
            return -1;
        font_library = NULL;
    }
    return 0;
}

int font_open(const char *path)
{
    snprintf(font_path, sizeof font_path, "%s", path ? path : "");

    FT_Library library = NULL;
    if (FT_New_Library(&font_memory, &library) != 0) {
        font_close();
        return -1;
    }
    font_library = library;
    FT_Add_Default_Modules(library);
    FT_Set_Default_Properties(library);

    /* Proves that the file is a usable font; the manager opens it again. */
    FT_Face face = NULL;
    if (!path || font_open_face(font_library, font_path, &face) != 0) {
        font_close();
        return -1;
    }
    FT_Done_Face(face);

    if (FTC_Manager_New(font_library, 1, 1, 1048576, font_request_face, font_path,
                        &font_manager) != 0 ||
        FTC_CMapCache_New(font_manager, &font_cmap_cache) != 0 ||
        FTC_SBitCache_New(font_manager, &font_sbit_cache) != 0) {
        font_close();
        return -1;
    }
    return 0;
}

/* The cached bitmap of code point c, or of "?" when the font lacks c;
 * -1 when neither can be had. A success locks a cache node. */
static int font_glyph_get(uint32_t c, int size, glyph *g)
{
    FT_UInt index = FTC_CMapCache_Lookup(font_cmap_cache, NULL, 0, c);
    if (index == 0)
        index = FTC_CMapCache_Lookup(font_cmap_cache, NULL, 0, '?');
    if (index == 0)
        return -1;
    FTC_ImageTypeRec type;
    type.face_id = NULL;
    type.width = 0;
    type.height = (FT_UInt)size;
    type.flags = FT_LOAD_RENDER;
    g->node = NULL;
    if (FTC_SBitCache_Lookup(font_sbit_cache, &type, index, &g->sbit, &g->node) != 0)
        return -1;
    /* FreeType marks a glyph it could not load, or one too large for a small
     * bitmap (advance or offsets beyond a signed byte, sides beyond 255),
     * with no buffer, width 255 and height 0; its other fields are not set,
     * so it counts as missing. */
    if (!g->sbit->buffer && g->sbit->width == 255 && g->sbit->height == 0) {
        FTC_Node_Unref(g->node, font_manager);
        return -1;
    }
    return 0;
}

static void font_glyph_put(glyph *g)
{
    FTC_Node_Unref(g->node, font_manager);
}

template <class T>
static void font_draw_glyph(const T &t, const FTC_SBitRec *s, int64_t pen_x, int64_t pen_y,
                            const text_layout &l)
{
    /* No buffer: an empty glyph such as a space. */
    if (!s->buffer || (s->format != FT_PIXEL_MODE_MONO && s->format != FT_PIXEL_MODE_GRAY))
        return;
    int64_t gx = pen_x + s->left, gy = pen_y - s->top;
    int64_t x0 = 0, y0 = 0, x1 = t.width, y1 = t.height;
    if (l.flags & TEXT_CLIP) {
        if (x0 < l.x) x0 = l.x;
        if (y0 < l.y) y0 = l.y;
        if (x1 > l.right) x1 = l.right;
        if (y1 > l.bottom) y1 = l.bottom;
    }
    /* Only the rows and columns that land inside are visited. */
    int64_t k0 = x0 - gx > 0 ? x0 - gx : 0, k1 = x1 - gx < s->width ? x1 - gx : s->width;
    int64_t r0 = y0 - gy > 0 ? y0 - gy : 0, r1 = y1 - gy < s->height ? y1 - gy : s->height;
    if (k0 >= k1 || r0 >= r1)
        return;
    int pitch = s->pitch;
    bool mono = s->format == FT_PIXEL_MODE_MONO;
    for (int r = (int)r0; r < (int)r1; r++) {
        /* FreeType keeps the bottom row first in memory when the pitch is negative. */
        const uint8_t *row = pitch >= 0 ? s->buffer + (size_t)r * pitch
                                        : s->buffer + (size_t)(s->height - 1 - r) * -pitch;
        size_t base = (size_t)(gy + r) * t.width + (size_t)gx;
        if (mono) {
            for (int k = (int)k0; k < (int)k1; k++)
                if (row[k >> 3] & (0x80 >> (k & 7)))
                    t.blend(base + k, 255);
            continue;
        }
        for (int k = (int)k0; k < (int)k1; k++)
            if (row[k])
                t.blend(base + k, row[k]);
    }
}

/* Pen x after the glyphs of the line starting at text[i] that fit between x
 * and the right edge; *end gets the index of the first code point not on the
 * line (the glyph that wraps, a line feed or the terminating 0). */
static int64_t font_measure(const uint32_t *text, size_t i, const text_layout &l, size_t *end)
{
    int64_t pen = l.x;
    for (; text[i] && text[i] != '\n'; i++) {
        glyph g;
        if (font_glyph_get(text[i], l.size, &g) != 0)
            continue;
        int64_t advance = g.sbit->xadvance;
        font_glyph_put(&g);
        if (pen + advance > l.right)
            break;
        pen += advance;
    }
    *end = i;
    return pen;
}

/* Lays the text out from the first baseline and, with a target, aligns each
 * line horizontally and draws it. Returns the baseline of the last line laid
 * out. */
template <class T>
static int64_t font_walk(const T *target, const uint32_t *text, const text_layout &l,
                         int64_t baseline)
{
    uint32_t halign = target ? (l.flags & 0xF) : 0;
    if (halign != TEXT_ALIGN_CENTER && halign != TEXT_ALIGN_RIGHT)
        halign = 0;
    int64_t pen_x = l.x, pen_y = baseline;
    size_t line_end = 0;  /* aligned lines: first code point of the next line */

    auto begin_line = [&](size_t i) {
        if (!halign) {
            pen_x = l.x;
            return;
        }
        int64_t e = font_measure(text, i, l, &line_end);
        pen_x = halign == TEXT_ALIGN_CENTER ? l.x + (l.right - e) / 2 : l.right - (e - l.x);
    };

    begin_line(0);
    for (size_t i = 0; text[i]; i++) {
        if (text[i] == '\n') {
            /* Exactly one new line; the line feed itself draws nothing. */
            if (pen_y >= l.limit)
                return pen_y - l.line_height;
            pen_y += l.line_height;
            if (pen_y >= l.limit)
                return pen_y - l.line_height;
            begin_line(i + 1);
            continue;
        }
        glyph g;
        if (font_glyph_get(text[i], l.size, &g) != 0)
            continue;
        int64_t xadv = g.sbit->xadvance, yadv = g.sbit->yadvance;
        bool stop = pen_y - yadv >= l.limit;
        while (!stop && (halign ? i >= line_end : pen_x + xadv > l.right)) {
            pen_y += l.line_height;
            stop = pen_y - yadv >= l.limit;
            if (stop)
                break;
            begin_line(i);
            if (halign ? line_end == i : l.x + xadv > l.right) {
                /* Wider than the box: no line below takes the glyph either,
                 * so the walk ends where stepping down line by line would,
                 * at the first baseline past the limit. */
                pen_y += (l.limit + yadv - pen_y + l.line_height - 1) / l.line_height *
                         l.line_height;
                stop = true;
            }
        }
        if (stop) {
            font_glyph_put(&g);
            return pen_y - l.line_height;
        }
        if (target)
            font_draw_glyph(*target, g.sbit, pen_x, pen_y, l);
        pen_x += xadv;
        pen_y -= yadv;
        font_glyph_put(&g);
    }
    return pen_y;
}

template <class T>
static int font_draw(const T &target, const uint32_t *text, int x, int y, int w, int h, int size,
                     uint32_t flags)
{
    /* A size below 1 has no line height to step down by: nothing fits. */
    if (size < 1)
        return y;
    static const uint32_t empty[1] = {0};
    if (!text)
        text = empty;

    text_layout l;
    l.x = x;
    l.y = y;
    l.right = (int64_t)x + w;
    l.bottom = (int64_t)y + h;
    l.half = size / 2;
    l.line_height = size + l.half;
    l.limit = (flags & TEXT_CLIP) ? l.bottom + l.line_height : l.bottom;
    l.size = size;
    l.flags = flags;

    int64_t baseline = (int64_t)y + size - 1;
    uint32_t valign = flags & 0xF0;
    if (valign == TEXT_ALIGN_MIDDLE || valign == TEXT_ALIGN_BOTTOM) {
        int64_t last = font_walk<T>(NULL, text, l, baseline);
        if (last >= l.bottom)
            last = l.bottom - 1;
        baseline += valign == TEXT_ALIGN_MIDDLE ? (l.bottom - 1 - last) / 2 : l.bottom - 1 - last;
    }
    int64_t result = font_walk(&target, text, l, baseline) + l.half + 1;
    if (result > INT32_MAX)
        return INT32_MAX;
    if (result < INT32_MIN)
        return INT32_MIN;
    return (int)result;
}

int fb_draw_text_unicode(framebuffer *fb, const uint32_t *text, int x, int y, int w, int h,
                         int size, uint16_t color, uint32_t flags)
{
    fb_target t = {NULL, 0, 0, color, {}};
    if (fb && fb->pixels) {
        t.pixels = fb->pixels;
        t.width = fb->width;
        t.height = fb->height;
        t.prepare();
    }
    return font_draw(t, text, x, y, w, h, size, flags);
}

int image_draw_text_unicode(image *img, const uint32_t *text, int x, int y, int w, int h,
                            int size, uint32_t color, uint32_t flags)
{
    image_target t = {NULL, 0, 0, color};
    if (img && img->pixels) {
        /* The pixels change: the picture's drawing form is out of date. */
        fb_image_changed(img);
        t.pixels = img->pixels;
        t.width = img->width;
        t.height = img->height;
    }
    return font_draw(t, text, x, y, w, h, size, flags);
}

/* The decoded text lives for this call only. Without an array (memory ran
 * out) nothing is drawn and the result is that of an empty text. */
int fb_draw_text(framebuffer *fb, const char *text, int x, int y, int w, int h, int size,
                 uint16_t color, uint32_t flags)
{
    uint32_t *codes = utf8_decode(text ? text : "");
    int result = fb_draw_text_unicode(fb, codes, x, y, w, h, size, color, flags);
    free(codes);
    return result;
}

int image_draw_text(image *img, const char *text, int x, int y, int w, int h, int size,
                    uint32_t color, uint32_t flags)
{
    uint32_t *codes = utf8_decode(text ? text : "");
    int result = image_draw_text_unicode(img, codes, x, y, w, h, size, color, flags);
    free(codes);
    return result;
}
