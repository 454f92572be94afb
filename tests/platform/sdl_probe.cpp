/* A small libvelk program that sdl_module_test runs as a child process, so
 * that each case starts with nothing loaded: it starts the platform as the
 * player does (sys_init, keys, touch, screen, sound output), flips a picture
 * of four coloured quarters and reports on standard output what happened and
 * which SDL files its process has mapped. With the argument "events" it
 * then prints "ready" and reports the keys and touches that arrive until the
 * quit key goes up (10 s at most). Single-threaded apart from the sound
 * output's callback. */
#include <stdio.h>
#include <string.h>
#include <atomic>
#include <set>
#include <string>

#include "platform/clock.h"
#include "platform/fb.h"
#include "platform/input.h"
#include "platform/sound.h"
#include "platform/sys.h"
#include "platform/velk_test.h"

static std::atomic<int> probe_sound_calls{0};

static int probe_sound_cb(void *, void *buffer, unsigned int bytes)
{
    memset(buffer, 0, (size_t)bytes);
    probe_sound_calls++;
    return 0;
}

static void probe_draw(framebuffer *fb)
{
    int w = (int)fb->width, h = (int)fb->height;
    fb_draw_rect(fb, 0, 0, w / 2, h / 2, 0xF800);
    fb_draw_rect(fb, w / 2, 0, w - w / 2, h / 2, 0x07E0);
    fb_draw_rect(fb, 0, h / 2, w / 2, h - h / 2, 0x001F);
    fb_draw_rect(fb, w / 2, h / 2, w - w / 2, h - h / 2, 0xFFFF);
}

/* Files of the process whose names hold "SDL" or "velk-sdl". */
static void probe_print_maps(void)
{
    FILE *f = fopen("/proc/self/maps", "re");
    if (!f) {
        printf("maps unreadable\n");
        return;
    }
    std::set<std::string> seen;
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        const char *path = strchr(line, '/');
        if (!path || (!strstr(path, "SDL") && !strstr(path, "velk-sdl")))
            continue;
        std::string p(path);
        p.erase(p.find_last_not_of("\n") + 1);
        if (seen.insert(p).second)
            printf("mapped %s\n", p.c_str());
    }
    fclose(f);
}

/* Keys and touches until the quit key goes up, or 10 s. */
static void probe_events(void)
{
    printf("ready\n");
    fflush(stdout);
    int until = clock_msec() + 10000;
    int quit_up = 0;
    while (!quit_up && clock_msec() - until < 0) {
        uint32_t keys[4];
        if (key_check(keys)) {
            if (keys[0])
                printf("key down 0x%x\n", keys[0]);
            if (keys[1])
                printf("key up 0x%x\n", keys[1]);
            quit_up = (keys[1] & KEY_QUIT) != 0;
        }
        int x, y, type;
        while (touch_check(&x, &y, &type))
            printf("touch %d %d %d\n", type, x, y);
        /* The test waits for some events before it sends the next. */
        fflush(stdout);
        clock_msleep(5);
    }
    fflush(stdout);
}

int main(int argc, char **argv)
{
    int events = argc > 1 && strcmp(argv[1], "events") == 0;
    printf("sys_init %d\n", sys_init());
    key_open();
    touch_open();
    int r = fb_open(320, 240);
    printf("fb_open %d\n", r);
    if (r == 0) {
        probe_draw(fb_cur);
        printf("fb_flip %d\n", fb_flip());
        const framebuffer *shown = velk_test_shown();
        printf("shown %d\n", shown && shown->width == 320 && shown->height == 240 &&
                                     memcmp(shown->pixels, fb_cur->pixels, 320 * 240 * 2) == 0);
    }
    uint32_t keys[4];
    key_check(keys);
    int x, y, type;
    touch_check(&x, &y, &type);
    r = sound_open(probe_sound_cb, nullptr);
    printf("sound_open %d\n", r);
    if (r == 0) {
        for (int waited = 0; probe_sound_calls.load() == 0 && waited < 3000; waited += 10)
            clock_msleep(10);
        printf("sound_called %d\n", probe_sound_calls.load() > 0);
    }
    probe_print_maps();
    if (events && fb_cur)
        probe_events();
    if (r == 0)
        sound_close();
    if (fb_cur)
        fb_close();
    key_close();
    touch_close();
    printf("sys_exit %d\n", sys_exit());
    return 0;
}
