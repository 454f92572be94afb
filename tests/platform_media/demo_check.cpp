// Checks the screenshot that velk-demo's scripted run wrote: a 320x240
// picture with the red rectangle at (180, 120) and the demo picture at
// (24, 40) over the dark blue background. Usage: velk-demo-check FILE.png
#include <stdio.h>
#include <stdlib.h>

#include "platform/image.h"

namespace {

int failures;

void expect(bool ok, const char *what, int x, int y, uint32_t got)
{
    if (ok)
        return;
    fprintf(stderr, "velk-demo-check: %s at %d,%d: got 0x%08x\n", what, x, y, (unsigned)got);
    failures++;
}

// The demo picture's gradient (red to the right over 96 pixels, green
// downwards over 64, blue 0x80), dithered and cut to RGB565: every channel
// within one 565 step of the gradient's value.
bool near_gradient(uint32_t p, int x, int y)
{
    int r = (int)(p >> 16 & 0xff), g = (int)(p >> 8 & 0xff), b = (int)(p & 0xff);
    return abs(r - x * 255 / 95) <= 9 && abs(g - y * 255 / 63) <= 5 && abs(b - 0x80) <= 9;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: velk-demo-check FILE.png\n");
        return 2;
    }
    image *img = image_read(argv[1]);
    if (!img || img->width != 320 || img->height != 240) {
        fprintf(stderr, "velk-demo-check: %s is not a 320x240 picture\n", argv[1]);
        return 1;
    }
    const uint32_t red = 0xffff0000u, background = 0xff000084u;   // 0xF800, 0x0010
    auto at = [&](int x, int y) { return img->pixels[y * 320 + x]; };
    int rect[][2] = {{180, 120}, {279, 120}, {180, 199}, {279, 199}, {230, 160}};
    for (auto &p : rect)
        expect(at(p[0], p[1]) == red, "rectangle", p[0], p[1], at(p[0], p[1]));
    int outside[][2] = {{179, 120}, {280, 160}, {230, 119}, {230, 200}, {5, 5}, {300, 20}};
    for (auto &p : outside)
        expect(at(p[0], p[1]) == background, "background", p[0], p[1], at(p[0], p[1]));
    // The picture's 4-pixel frame is transparent: background shows.
    expect(at(24 + 1, 40 + 1) == background, "transparent frame", 25, 41, at(25, 41));
    for (int y = 4; y < 60; y += 5) {
        for (int x = 4; x < 92; x += 7)
            expect(near_gradient(at(24 + x, 40 + y), x, y), "picture", 24 + x, 40 + y,
                   at(24 + x, 40 + y));
    }
    image_free(img);
    if (failures)
        return 1;
    printf("velk-demo-check: rectangle and picture found\n");
    return 0;
}
