/* A screen for the view manager and main loop tests: the platform started
 * headless with the fake clock, the screen open, the overlay queue ready,
 * and plain-coloured test views that count what the manager asks of them. */
#ifndef ORVO_SHELL_TEST_FIXTURE_H
#define ORVO_SHELL_TEST_FIXTURE_H

#include <stdint.h>
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "libs/font/font.h"
#include "platform/clock.h"
#include "platform/fb.h"
#include "platform/input.h"
#include "platform/sys.h"
#include "platform/velk_test.h"
#include "player/lists/list.h"
#include "player/playback/view_play.h"
#include "player/shell/config.h"
#include "player/shell/program.h"
#include "player/shell/view.h"
#include "tests/common/headless_screen.h"
#include "tests/shell/test_util.h"

namespace shell_test {

/* A view that renders one colour and records the events it was handed. */
struct TestView {
    view v;                 /* first, so the view pointer is the record's */
    uint16_t colour;
    int inputs = 0;
    int draws = 0;
    int keys_seen = 0;      /* passes whose key press or repeat reached the view */
    uint32_t word0_seen = 0;  /* union of word 0 of every key event seen */
    int input_result = 0;   /* what input returns */
    int mark_updated = 0;   /* input marks a new frame, as after a switch */

    explicit TestView(uint16_t c) : colour(c)
    {
        v.init = nullptr;
        v.exit = nullptr;
        v.input = input;
        v.draw = draw;
        v.canvas = fb_create((int)fb_cur->width, (int)fb_cur->height);
        v.frame = fb_create((int)fb_cur->width, (int)fb_cur->height);
        v.redraw = 1;
        v.updated = 0;
        v.key_checked = 0;
        v.touch_checked = 0;
    }
    ~TestView()
    {
        fb_free(v.canvas);
        fb_free(v.frame);
    }
    TestView(const TestView &) = delete;
    TestView &operator=(const TestView &) = delete;

    static TestView *of(view *p) { return reinterpret_cast<TestView *>(p); }

    static int input(view *p)
    {
        TestView *t = of(p);
        t->inputs++;
        /* Releases are key events too (word 1); count presses and repeats. */
        if (p->key_checked && (input_key[0] | input_key[2]) != 0) {
            t->keys_seen++;
            t->word0_seen |= input_key[0];
        }
        if (t->mark_updated)
            p->updated = 1;
        return t->input_result;
    }

    static int draw(view *p, framebuffer *target)
    {
        (void)target;
        if (!p->redraw)
            return 0;
        TestView *t = of(p);
        t->draws++;
        fb_clear(p->canvas, t->colour);
        fb_copy(p->frame, p->canvas, 0, 0, (int)p->canvas->width, (int)p->canvas->height, 0, 0);
        p->updated = 1;
        p->redraw = 0;
        return 0;
    }
};

class Screen : public ::testing::Test {
protected:
    void SetUp() override
    {
        velk_test_battery(100);
        ASSERT_NO_FATAL_FAILURE(orvo_test::headless_screen_up(false));
        ASSERT_EQ(key_open(), 0);
        ASSERT_EQ(touch_open(), 0);
        font_ok = font_open((dist_dir() + "/KestilAquaEJ.ttf").c_str()) == 0;
        cfg_load_default();
        ASSERT_EQ(overlay_msg->init(), 0);
        saved_list = view_list;
        saved_play = view_play;
        view_selected = nullptr;
        view_previous = nullptr;
        view_anime_started = 0;
        view_anime_pending = 0;
    }

    void TearDown() override
    {
        view_selected = nullptr;
        view_previous = nullptr;
        view_anime_started = 0;
        view_anime_pending = 0;
        view_list = saved_list;
        view_play = saved_play;
        overlay_msg->exit();
        font_close();
        touch_close();
        key_close();
        orvo_test::headless_screen_down(false);
        velk_test_battery(-1);
        velk_test_fault_reset();
    }

    /* Colour of the shown picture at (x, y). */
    static uint16_t shown_at(int x, int y)
    {
        const framebuffer *fb = velk_test_shown();
        return fb->pixels[y * (int)fb->width + x];
    }

    /* Rows [first, last] of the shown picture that hold a pixel other than
     * background; first > last when there is none. */
    static std::pair<int, int> inked_rows(uint16_t background)
    {
        const framebuffer *fb = velk_test_shown();
        int first = (int)fb->height, last = -1;
        for (int y = 0; y < (int)fb->height; y++) {
            for (int x = 0; x < (int)fb->width; x++) {
                if (fb->pixels[y * (int)fb->width + x] != background) {
                    if (y < first)
                        first = y;
                    last = y;
                    break;
                }
            }
        }
        return {first, last};
    }

    bool font_ok = false;
    view *saved_list = nullptr;
    view *saved_play = nullptr;
};

}  // namespace shell_test

#endif
