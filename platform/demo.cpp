/* velk-demo: a small program of the host platform. It opens the 320x240
 * screen, draws a picture (a PNG it builds in memory, or the picture file
 * given as argument) and a red rectangle, flips, and polls keys and touch
 * until the quit key (0x100) or five seconds pass. Arrow keys move the
 * rectangle, a touch moves the picture. With VELK_INPUT and VELK_SHOTS a
 * script can press keys and take screenshots of it; the tests do so.
 * Usage: velk-demo [picture] */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <vector>

#include "platform/image.h"
#include "platform/velk.h"

#define DEMO_W 320
#define DEMO_H 240
#define DEMO_SECONDS 5
#define DEMO_BACKGROUND 0x0010   /* dark blue */
#define DEMO_RECT_COLOR 0xF800   /* red */
#define DEMO_PIC_W 96
#define DEMO_PIC_H 64

static uint32_t crc32_of(const uint8_t *p, size_t n, uint32_t crc = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

static void put_be32(std::vector<uint8_t> &v, uint32_t x)
{
    v.push_back((uint8_t)(x >> 24));
    v.push_back((uint8_t)(x >> 16));
    v.push_back((uint8_t)(x >> 8));
    v.push_back((uint8_t)x);
}

static void put_chunk(std::vector<uint8_t> &png, const char *type, const std::vector<uint8_t> &body)
{
    put_be32(png, (uint32_t)body.size());
    size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), body.begin(), body.end());
    put_be32(png, crc32_of(png.data() + start, png.size() - start));
}

/* An RGBA PNG of the demo picture: red grows to the right, green downwards,
 * a 4-pixel transparent frame around it. The image data is stored
 * uncompressed (deflate "stored" blocks), which every PNG reader accepts. */
static std::vector<uint8_t> demo_png(void)
{
    std::vector<uint8_t> raw;
    for (int y = 0; y < DEMO_PIC_H; y++) {
        raw.push_back(0);   /* filter: none */
        for (int x = 0; x < DEMO_PIC_W; x++) {
            int inside = x >= 4 && y >= 4 && x < DEMO_PIC_W - 4 && y < DEMO_PIC_H - 4;
            raw.push_back((uint8_t)(x * 255 / (DEMO_PIC_W - 1)));
            raw.push_back((uint8_t)(y * 255 / (DEMO_PIC_H - 1)));
            raw.push_back(0x80);
            raw.push_back(inside ? 255 : 0);
        }
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    for (size_t pos = 0; pos < raw.size();) {
        size_t n = raw.size() - pos > 65535 ? 65535 : raw.size() - pos;
        z.push_back(pos + n == raw.size() ? 1 : 0);
        z.push_back((uint8_t)n);
        z.push_back((uint8_t)(n >> 8));
        z.push_back((uint8_t)~n);
        z.push_back((uint8_t)(~n >> 8));
        z.insert(z.end(), raw.begin() + (long)pos, raw.begin() + (long)(pos + n));
        pos += n;
    }
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put_be32(z, b << 16 | a);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> ihdr;
    put_be32(ihdr, DEMO_PIC_W);
    put_be32(ihdr, DEMO_PIC_H);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});   /* 8-bit RGBA, not interlaced */
    put_chunk(png, "IHDR", ihdr);
    put_chunk(png, "IDAT", z);
    put_chunk(png, "IEND", {});
    return png;
}

static void demo_draw(const image *pic, int px, int py, int rx, int ry)
{
    fb_clear(fb_cur, DEMO_BACKGROUND);
    fb_draw_image(fb_cur, pic, px, py, (int)pic->width, (int)pic->height, 0, 0, 255);
    fb_draw_rect(fb_cur, rx, ry, 100, 80, DEMO_RECT_COLOR);
    fb_draw_line(fb_cur, 0, DEMO_H - 1, DEMO_W - 1, DEMO_H - 1, 0xFFFF);
    fb_flip();
}

int main(int argc, char **argv)
{
    if (sys_init() != 0 || key_open() != 0 || touch_open() != 0 || fb_open(DEMO_W, DEMO_H) != 0) {
        fprintf(stderr, "velk-demo: the platform did not start\n");
        sys_exit();
        return 1;
    }
    image *pic;
    if (argc > 1) {
        pic = image_read(argv[1]);
    } else {
        std::vector<uint8_t> png = demo_png();
        pic = image_read_from_memory(".png", png.data(), (unsigned int)png.size());
    }
    if (!pic) {
        fprintf(stderr, "velk-demo: cannot decode the picture\n");
        fb_close();
        sys_exit();
        return 1;
    }
    image_dither(pic);

    int px = 24, py = 40, rx = 180, ry = 120;
    demo_draw(pic, px, py, rx, ry);
    int quit = 0, start = clock_msec();
    while (!quit && clock_msec() - start < DEMO_SECONDS * 1000) {
        uint32_t keys[4];
        int x, y, type, moved = 0;
        if (key_check(keys)) {
            quit = (keys[0] & KEY_QUIT) != 0;
            rx += (keys[2] & KEY_RIGHT ? 4 : 0) - (keys[2] & KEY_LEFT ? 4 : 0);
            ry += (keys[2] & KEY_DOWN ? 4 : 0) - (keys[2] & KEY_UP ? 4 : 0);
            moved = 1;
        }
        while (touch_check(&x, &y, &type)) {
            px = x - (int)pic->width / 2;
            py = y - (int)pic->height / 2;
            moved = 1;
        }
        if (moved)
            demo_draw(pic, px, py, rx, ry);
        clock_msleep(10);
    }
    printf("velk-demo: %s\n", quit ? "quit key" : "timed out");
    image_free(pic);
    touch_close();
    key_close();
    fb_close();
    sys_exit();
    return 0;
}
