/* Fuzz target: UTF-8 text through utf8_decode and libvelk-font's layout,
 * measured (no target) and drawn into a small framebuffer and a small
 * picture, with the font of the program folder ($ORVO_DIST, else the one
 * this build was made for, else the Debian font it is copied from).
 *
 * Byte 0: bits 0-2 pick the size, bits 3-7 the flags (centre, right,
 * middle, bottom, clip). Byte 1: bits 0-3 pick the box, including the
 * extreme ones a skin may give. The rest is the text.
 *
 * Checked: every code point is valid and no more than one per byte; valid
 * UTF-8 decodes back to itself; the layout's result does not depend on the
 * target; with TEXT_CLIP nothing is drawn outside the box. */
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "libs/font/font.h"
#include "platform/fb.h"
#include "platform/image.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

const int kFbWidth = 64, kFbHeight = 48;
const int kImgWidth = 40, kImgHeight = 30;

const int kSizes[8] = {12, 16, 24, 8, 1, 0, -3, 97};

struct box {
    int x, y, w, h;
};
const box kBoxes[16] = {
    {0, 0, kFbWidth, kFbHeight},
    {5, 7, 30, 20},
    {-20, -10, 100, 70},
    {60, 44, 50, 50},
    {0, 0, 0, 0},
    {3, 3, 2, 40},
    {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
    {10, -30, INT_MAX, 1000},
    {0, 0, 1, INT_MAX},
    {0, INT_MAX - 10, 50, INT_MAX},
    {INT_MAX - 5, 0, INT_MAX, 20},
    {-5, -5, -10, -10},
    {0, INT_MIN, 40, INT_MAX},
    {INT_MIN, 0, INT_MAX, 30},
    {20, 20, 8, 8},
    {0, 0, 320, 240},
};

const uint32_t kFlagBits[5] = {TEXT_ALIGN_CENTER, TEXT_ALIGN_RIGHT, TEXT_ALIGN_MIDDLE,
                               TEXT_ALIGN_BOTTOM, TEXT_CLIP};

bool font_ready;
framebuffer *font_fb;
image *font_img;

void set_up(void)
{
    std::string candidates[3];
    const char *dist = getenv("ORVO_DIST");
    if (dist && *dist)
        candidates[0] = std::string(dist) + "/KestilAquaEJ.ttf";
    candidates[1] = std::string(ORVO_FUZZ_DIST) + "/KestilAquaEJ.ttf";
    candidates[2] = ORVO_FUZZ_FONT;
    for (const std::string &path : candidates) {
        if (!path.empty() && access(path.c_str(), R_OK) == 0 && font_open(path.c_str()) == 0) {
            font_ready = true;
            break;
        }
    }
    font_fb = fb_create(kFbWidth, kFbHeight);
    font_img = image_create(kImgWidth, kImgHeight);
    if (!font_ready || !font_fb || !font_img) {
        fprintf(stderr, "utf8_font: no font (set ORVO_DIST or install %s) or no memory\n",
                ORVO_FUZZ_FONT);
        abort();
    }
}

void encode(uint32_t c, std::string *out)
{
    if (c < 0x80) {
        *out += (char)c;
    } else if (c < 0x800) {
        *out += (char)(0xC0 | (c >> 6));
        *out += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out += (char)(0xE0 | (c >> 12));
        *out += (char)(0x80 | ((c >> 6) & 0x3F));
        *out += (char)(0x80 | (c & 0x3F));
    } else {
        *out += (char)(0xF0 | (c >> 18));
        *out += (char)(0x80 | ((c >> 12) & 0x3F));
        *out += (char)(0x80 | ((c >> 6) & 0x3F));
        *out += (char)(0x80 | (c & 0x3F));
    }
}

void check_decode(const std::string &text, const uint32_t *codes)
{
    std::string back;
    bool replaced = false;
    size_t n = 0;
    for (; codes[n]; n++) {
        uint32_t c = codes[n];
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            abort();
        if (c == 0xFFFD)
            replaced = true;
        encode(c, &back);
    }
    if (n > text.size())
        abort();
    if (!replaced && back != text)
        abort();
}

/* With TEXT_CLIP every pixel outside the box keeps the background. */
template <class P>
void check_clip(const P *pixels, int width, int height, const box &b, P background)
{
    long long x0 = b.x, y0 = b.y, x1 = (long long)b.x + b.w, y1 = (long long)b.y + b.h;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            if ((x < x0 || x >= x1 || y < y0 || y >= y1) && pixels[(size_t)y * width + x] != background)
                abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!font_ready)
        set_up();
    if (size < 2)
        return 0;
    int text_size = kSizes[data[0] & 7];
    uint32_t flags = 0;
    for (int i = 0; i < 5; i++)
        if (data[0] & (8 << i))
            flags |= kFlagBits[i];
    const box &b = kBoxes[data[1] & 15];
    /* The text ends at its first NUL, as a C string does. */
    std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
    text.resize(strlen(text.c_str()));

    uint32_t *codes = utf8_decode(text.c_str());
    if (!codes)
        return 0;
    check_decode(text, codes);

    int measured = fb_draw_text(nullptr, text.c_str(), b.x, b.y, b.w, b.h, text_size, 0xFFFF, flags);
    fb_clear(font_fb, 0);
    int drawn = fb_draw_text_unicode(font_fb, codes, b.x, b.y, b.w, b.h, text_size, 0xFFFF, flags);
    if (drawn != measured)
        abort();
    if (flags & TEXT_CLIP)
        check_clip<uint16_t>(font_fb->pixels, kFbWidth, kFbHeight, b, 0);

    memset(font_img->pixels, 0, sizeof(uint32_t) * kImgWidth * kImgHeight);
    int drawn_img = image_draw_text(font_img, text.c_str(), b.x, b.y, b.w, b.h, text_size,
                                    0xFFFFFFFFu, flags);
    if (drawn_img != measured)
        abort();
    if (flags & TEXT_CLIP)
        check_clip<uint32_t>(font_img->pixels, kImgWidth, kImgHeight, b, 0);
    free(codes);
    return 0;
}
