/* Benchmark of libvelk-font: draws the text of a full list screen (a title
 * and 9 rows of mixed Chinese and Latin labels at size 12) into a 320x240
 * framebuffer over and over, then renders the same strings with the same
 * font file through SDL2_ttf's TTF_RenderUTF8_Blended, and prints glyphs per
 * second for both and their ratio. Usage: bench-font [font file] [seconds]. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <vector>

#include <SDL_ttf.h>

#include "libs/font/font.h"
#include "platform/fb.h"

static const char *const bench_title = "音乐库 · Music Library";
static const char *const bench_rows[9] = {
    "周杰伦 - 七里香 (Jay Chou)",
    "Beyond - 海阔天空",
    "王菲 - 红豆 [Live 1999]",
    "01. 邓丽君 - 月亮代表我的心",
    "Track 05 - 未知",
    "陈奕迅 - 十年 (Eason Chan)",
    "The Beatles - Let It Be",
    "久石让 - Summer 菊次郎の夏",
    "林俊杰 - 江南 - JJ Lin.mp3",
};

static uint64_t bench_now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

/* Code points of a UTF-8 text: every byte that does not continue a sequence. */
static unsigned bench_count(const char *s)
{
    unsigned n = 0;
    for (; *s; s++)
        if (((unsigned char)*s & 0xC0) != 0x80)
            n++;
    return n;
}

/* The list screen as the list view lays it out: a centred title bar and
 * rows of 23 pixels, each label centred vertically in its row. */
static void bench_draw_screen(framebuffer *fb)
{
    fb_draw_text(fb, bench_title, 0, 0, 320, 30, 12, 0xFFFF, TEXT_ALIGN_CENTER | TEXT_ALIGN_MIDDLE);
    for (int i = 0; i < 9; i++)
        fb_draw_text(fb, bench_rows[i], 8, 30 + i * 23, 304, 23, 12, i == 4 ? 0xFFE0 : 0xFFFF,
                     TEXT_ALIGN_MIDDLE | TEXT_CLIP);
}

static int bench_sdl_screen(TTF_Font *font)
{
    SDL_Color white = {255, 255, 255, 255};
    const char *texts[10] = {bench_title};
    for (int i = 0; i < 9; i++)
        texts[i + 1] = bench_rows[i];
    for (int i = 0; i < 10; i++) {
        SDL_Surface *s = TTF_RenderUTF8_Blended(font, texts[i], white);
        if (!s)
            return -1;
        SDL_FreeSurface(s);
    }
    return 0;
}

static void bench_print(const char *name, uint64_t screens, uint64_t glyphs, uint64_t ns,
                        uint64_t *per_second)
{
    *per_second = ns ? glyphs * 1000000000u / ns : 0;
    printf("%-34s %8llu screens %10llu glyphs %6llu ms %10llu glyphs/s\n", name,
           (unsigned long long)screens, (unsigned long long)glyphs,
           (unsigned long long)(ns / 1000000u), (unsigned long long)*per_second);
}

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : ORVO_FONT_FILE;
    uint64_t budget = (uint64_t)(argc > 2 ? atoi(argv[2]) : 2) * 1000000000u;

    unsigned per_screen = bench_count(bench_title);
    for (int i = 0; i < 9; i++)
        per_screen += bench_count(bench_rows[i]);
    printf("font %s, size 12, %u glyphs per screen\n", path, per_screen);

    if (font_open(path) != 0) {
        fprintf(stderr, "font_open failed: %s\n", path);
        return 1;
    }
    std::vector<uint16_t> pixels(320 * 240, 0);
    framebuffer fb = {320, 240, pixels.data()};
    bench_draw_screen(&fb);  /* the first screen fills the caches */
    uint64_t screens = 0, start = bench_now_ns(), ns;
    do {
        for (int i = 0; i < 50; i++)
            bench_draw_screen(&fb);
        screens += 50;
        ns = bench_now_ns() - start;
    } while (ns < budget);
    uint64_t ours;
    bench_print("libvelk-font fb_draw_text", screens, screens * per_screen, ns, &ours);
    font_close();

    if (TTF_Init() != 0) {
        fprintf(stderr, "TTF_Init failed: %s\n", TTF_GetError());
        return 1;
    }
    TTF_Font *font = TTF_OpenFont(path, 12);
    if (!font || bench_sdl_screen(font) != 0) {
        fprintf(stderr, "SDL2_ttf failed: %s\n", TTF_GetError());
        return 1;
    }
    screens = 0;
    start = bench_now_ns();
    do {
        for (int i = 0; i < 10; i++)
            bench_sdl_screen(font);
        screens += 10;
        ns = bench_now_ns() - start;
    } while (ns < budget);
    uint64_t theirs;
    bench_print("SDL2_ttf TTF_RenderUTF8_Blended", screens, screens * per_screen, ns, &theirs);
    TTF_CloseFont(font);
    TTF_Quit();

    uint64_t ratio = theirs ? ours * 100 / theirs : 0;
    printf("ratio libvelk-font / SDL2_ttf: %llu.%02llu (goal: at least 2.00)\n",
           (unsigned long long)(ratio / 100), (unsigned long long)(ratio % 100));
    return 0;
}
