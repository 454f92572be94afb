/* Checks of the player's screenshots by what they show: a shot is read back
 * into RGB565 (the screenshots widen each channel by repeating its top bits,
 * so the 16-bit pixel comes back exactly), and a text in a box is compared
 * with the same text drawn by libvelk-font into a framebuffer of that box,
 * over the background the shot shows there. Text is compared by its ink:
 * the pixels nearer to the text colour than to the background; the blended
 * edges, which tip either way over a dithered background, are left out.
 * Needs velk-font, velk and velk-image.
 *
 * The list screen geometry is the default skin's (skins/Aqua_Ver0.4/list.xml):
 * the "list" element at (12, 52), 288 wide and 160 high, font size 16, gives
 * seven rows of 16 pixels every 24 pixels, above the message strip; the
 * cursor stays in the fourth (the middle one), where the selection picture lies
 * (2, 121). That picture is part of the page, drawn whatever the cursor,
 * so the selected row is told by its text: white, which only the blue bar
 * shows, and no row text colour there. */
#ifndef ORVO_TEST_SCREEN_CHECK_H
#define ORVO_TEST_SCREEN_CHECK_H

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/font/font.h"
#include "platform/fb.h"
#include "platform/image.h"

namespace orvo_test {

struct Box {
    int x, y, w, h;
};

/* RGB565 of a "#RRGGBB" colour as the skin pages give it. */
constexpr uint16_t rgb565(uint32_t rgb)
{
    return (uint16_t)((((rgb >> 16) & 0xF8) << 8) | (((rgb >> 8) & 0xFC) << 3) | ((rgb & 0xFF) >> 3));
}

/* The default list skin: rows, colours and title boxes. */
const int kListRows = 7;
const int kListMiddle = 3;                   /* slot of the cursor */
const Box kListTitle = {8, 5, 178, 18};      /* "$title", size 16, white */
const Box kListPath = {8, 31, 294, 14};      /* "$path", size 12 */
const uint16_t kListText = rgb565(0x16304F);
const uint16_t kListTextSelected = rgb565(0xFFFFFF);
const uint16_t kListPathText = rgb565(0x1B4F8A);
const uint16_t kWhite = rgb565(0xFFFFFF);
const uint16_t kListTitleShadow = rgb565(0x0B3566);

inline Box list_row(int slot)
{
    return {12, 52 + 24 * slot, 288, 16};
}

/* A screenshot as RGB565; empty when it could not be read. */
struct Shot {
    int width = 0, height = 0;
    std::vector<uint16_t> px;
    std::string name;

    bool ok() const { return !px.empty(); }
    uint16_t at(int x, int y) const { return px[(size_t)y * (size_t)width + (size_t)x]; }
};

inline Shot read_shot(const std::string &path)
{
    Shot s;
    s.name = path.substr(path.rfind('/') + 1);
    image *img = image_read(path.c_str());
    if (img == nullptr) {
        ADD_FAILURE() << "no screenshot " << path;
        return s;
    }
    s.width = (int)img->width;
    s.height = (int)img->height;
    s.px.resize((size_t)img->width * img->height);
    for (size_t i = 0; i < s.px.size(); i++)
        s.px[i] = rgb565(img->pixels[i] & 0xFFFFFF);
    image_free(img);
    EXPECT_EQ(s.width, 320) << s.name;
    EXPECT_EQ(s.height, 240) << s.name;
    return s;
}

/* Squared distance of two RGB565 colours, channels widened to 8 bits. */
inline int colour_distance(uint16_t a, uint16_t b)
{
    int dr = ((a >> 11) << 3) - ((b >> 11) << 3);
    int dg = (((a >> 5) & 0x3F) << 2) - (((b >> 5) & 0x3F) << 2);
    int db = ((a & 0x1F) << 3) - ((b & 0x1F) << 3);
    return dr * dr + dg * dg + db * db;
}

/* The background of a box, row by row: the most frequent colour of each
 * pixel row, which follows a gradient from top to bottom (text covers less
 * of a row than the background). */
inline std::vector<uint16_t> shot_background(const Shot &s, Box b)
{
    std::vector<uint16_t> rows((size_t)b.h, 0);
    std::vector<int> seen(65536, 0);
    for (int y = 0; y < b.h && s.ok() && b.y + y < s.height; y++) {
        uint16_t best = s.at(b.x, b.y + y);
        for (int x = b.x; x < b.x + b.w && x < s.width; x++)
            if (++seen[s.at(x, b.y + y)] > seen[best])
                best = s.at(x, b.y + y);
        for (int x = b.x; x < b.x + b.w && x < s.width; x++)
            seen[s.at(x, b.y + y)] = 0;
        rows[(size_t)y] = best;
    }
    return rows;
}

/* Ink of a text colour over a background: pixels nearer to the colour than
 * to the background, that is text of at least half coverage. */
inline bool is_ink(uint16_t p, uint16_t colour, uint16_t background)
{
    return colour_distance(p, colour) < colour_distance(p, background);
}

/* The ink mask of box (within the shot) for a text colour. */
inline std::vector<uint8_t> shot_ink(const Shot &s, Box b, uint16_t colour,
                                     const std::vector<uint16_t> &background)
{
    std::vector<uint8_t> mask((size_t)(b.w * b.h), 0);
    if (!s.ok())
        return mask;
    for (int y = 0; y < b.h; y++)
        for (int x = 0; x < b.w; x++)
            if (b.x + x < s.width && b.y + y < s.height)
                mask[(size_t)(y * b.w + x)] = is_ink(s.at(b.x + x, b.y + y), colour, background[(size_t)y]);
    return mask;
}

/* The program folder's font, opened once for the whole test program. */
inline bool reference_font_ready(const std::string &dist)
{
    static int opened = font_open((dist + "/KestilAquaEJ.ttf").c_str());
    return opened == 0;
}

/* The ink of text drawn with fb_draw_text in a box of the size of b over
 * the given background rows, with the size, colour and alignment the skin
 * gives it; with a shadow colour other than 0 the text is first drawn in
 * that colour one pixel to the right and down, as the title bars do. 1 for
 * ink (about two thirds covered or more), 0 for background (a third or
 * less), 2 for the edges between, which a dithered background under the
 * real text may tip either way. */
inline std::vector<uint8_t> text_ink(const std::string &text, Box b, int size, uint16_t colour,
                                     const std::vector<uint16_t> &background, uint32_t flags,
                                     uint16_t shadow = 0)
{
    std::vector<uint8_t> mask((size_t)(b.w * b.h), 0);
    framebuffer *fb = fb_create(b.w, b.h);
    if (fb == nullptr) {
        ADD_FAILURE() << "fb_create failed";
        return mask;
    }
    for (int y = 0; y < b.h; y++)
        fb_draw_rect(fb, 0, y, b.w, 1, background[(size_t)y]);
    if (shadow != 0)
        fb_draw_text(fb, text.c_str(), 1, 1, b.w, b.h, size, shadow, flags);
    fb_draw_text(fb, text.c_str(), 0, 0, b.w, b.h, size, colour, flags);
    for (int y = 0; y < b.h; y++)
        for (int x = 0; x < b.w; x++) {
            uint16_t p = fb->pixels[(size_t)(y * b.w + x)];
            int to_ink = colour_distance(p, colour), to_back = colour_distance(p, background[(size_t)y]);
            mask[(size_t)(y * b.w + x)] = to_ink * 5 < to_back ? 1 : to_back * 5 < to_ink ? 0 : 2;
        }
    fb_free(fb);
    return mask;
}

inline int ink_count(const std::vector<uint8_t> &m)
{
    int n = 0;
    for (uint8_t v : m)
        n += v == 1;
    return n;
}

/* Pixels on which a shot's ink disagrees with the reference's, its edges
 * left out. */
inline int ink_diff(const std::vector<uint8_t> &want, const std::vector<uint8_t> &got)
{
    int n = 0;
    for (size_t i = 0; i < want.size() && i < got.size(); i++)
        n += want[i] != 2 && want[i] != got[i];
    return n;
}

/* The box shows text as drawn with size, colour and flags: the ink of the
 * reference drawing over the box's background, all but a pixel in fifty. */
inline void expect_text(const Shot &s, Box b, const std::string &text, int size, uint16_t colour,
                        uint32_t flags = 0, uint16_t shadow = 0)
{
    std::vector<uint16_t> background = shot_background(s, b);
    std::vector<uint8_t> want = text_ink(text, b, size, colour, background, flags, shadow);
    std::vector<uint8_t> got = shot_ink(s, b, colour, background);
    int n = ink_count(want), diff = ink_diff(want, got);
    EXPECT_GT(n, 0) << "\"" << text << "\" draws nothing";
    if (diff <= n / 50)
        return;
    /* The two inks side by side: # both, W only the reference, G only the
     * shot, + and - the shot's on the reference's edges. */
    std::string picture;
    for (int y = 0; y < b.h; y++) {
        for (int x = 0; x < b.w && x < 100; x++) {
            size_t i = (size_t)(y * b.w + x);
            picture += want[i] == 2 ? (got[i] ? '+' : '-') : want[i] && got[i] ? '#' : want[i] ? 'W' : got[i] ? 'G' : '.';
        }
        picture += '\n';
    }
    ADD_FAILURE() << s.name << ": box (" << b.x << ", " << b.y << ") does not show \"" << text << "\" ("
                  << diff << " of " << n << " ink pixels differ)\n" << picture;
}

/* No text of colour in the box. */
inline void expect_no_ink(const Shot &s, Box b, uint16_t colour, const std::string &what)
{
    EXPECT_EQ(ink_count(shot_ink(s, b, colour, shot_background(s, b))), 0) << s.name << ": " << what;
}

/* The now-playing page of the default skin that every track allows (the
 * last one, skins/Aqua_Ver0.4/play-2.xml): title, artist and album centred
 * on the panel. */
const Box kPlayTitle = {16, 48, 288, 24};   /* "$title", size 18 */
const Box kPlayArtist = {16, 78, 288, 18};  /* "$artist", size 14 */
const Box kPlayAlbum = {16, 100, 288, 17};  /* "$album", size 13 */

inline void expect_play_tags(const Shot &s, const std::string &title, const std::string &artist,
                             const std::string &album)
{
    SCOPED_TRACE(s.name);
    expect_text(s, kPlayTitle, title, 18, rgb565(0x0F2A4A), TEXT_ALIGN_CENTER);
    expect_text(s, kPlayArtist, artist, 14, rgb565(0x2B5686), TEXT_ALIGN_CENTER);
    expect_text(s, kPlayAlbum, album, 13, rgb565(0x4F6F92), TEXT_ALIGN_CENTER);
}

/* A list screen of the default skin: the title, and entries around the
 * cursor sel with the selected one in the middle slot in the selected
 * colour; slots beyond the entries hold no text. */
inline void expect_list(const Shot &s, const std::string &title, const std::vector<std::string> &entries,
                        int sel)
{
    SCOPED_TRACE(s.name);
    expect_text(s, kListTitle, title, 16, kWhite, 0, kListTitleShadow);
    int first = sel - kListMiddle;
    for (int slot = 0; slot < kListRows; slot++) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        int index = first + slot;
        Box row = list_row(slot);
        if (index < 0 || index >= (int)entries.size()) {
            expect_no_ink(s, row, kListText, "text in an empty slot");
            if (slot == kListMiddle)
                expect_no_ink(s, row, kListTextSelected, "text in the empty cursor slot");
        } else if (index == sel) {
            expect_text(s, row, entries[(size_t)index], 16, kListTextSelected);
            expect_no_ink(s, row, kListText, "unselected text in the cursor slot");
        } else {
            expect_text(s, row, entries[(size_t)index], 16, kListText);
        }
    }
}

}  // namespace orvo_test

#endif
