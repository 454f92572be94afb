/* Rules of the main loop pass, driven through the fake clock, injected keys
 * and a fixed battery level: display off and wake-up, automatic power-off,
 * the low-battery rule, volume keys, quit and the power-off combination. */
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "platform/sound.h"
#include "tests/shell/fixture.h"

using shell_test::Screen;
using shell_test::TestView;

namespace {

// Steps the main loop by hand: a test sets the globals it needs, moves the fake clock or injects a
// key, calls main_loop_pass, then reads globals, the message queue and the counters of one
// TestView. Nothing happens between passes, and time stands still unless a test advances it, so
// limits can be checked to the second. The loop's state is global and outlives a test, so SetUp
// resets it after the platform is up, and TearDown drops the view before the platform closes.
class Loop : public Screen {
protected:
    void SetUp() override
    {
        // Has to come first: the TestView constructor takes its size from fb_cur, and clock_sec
        // must already read the fake clock.
        Screen::SetUp();
        program_running = 1;
        program_restarting = 0;
        main_auto_off_mode = 0;
        main_auto_off_started = 0;
        main_last_input = clock_sec();
        // Matches no clock second, so the first pass looks at the battery.
        main_last_battery = -1;
        main_volume_msg = -1;
        input_key_checked = 0;
        input_touch_checked = 0;
        screen_view = new TestView(0x001F);
        view_list = &screen_view->v;
        view_select(view_list);
    }
    void TearDown() override
    {
        // The selection is cleared before the view is freed, and the view is freed while the
        // framebuffer platform is still open. Screen::TearDown then restores view_list, which
        // points at the freed view until then.
        view_selected = nullptr;
        delete screen_view;
        Screen::TearDown();
    }

    /* Presses and releases a key, one loop pass each. */
    void press(uint32_t mask)
    {
        velk_test_key_down(mask);
        main_loop_pass();
        velk_test_key_up(mask);
        main_loop_pass();
    }

    /* Texts of the overlay messages, oldest first. */
    static std::vector<std::string> messages()
    {
        // The texts are copied, so a list taken earlier can be compared after later passes have
        // changed the queue.
        std::vector<std::string> texts;
        for (linked_node *n = overlay_msg_queue.first; n != nullptr; n = n->next)
            texts.push_back(((const overlay_message *)n->item)->text);
        return texts;
    }

    TestView *screen_view = nullptr;
};

TEST_F(Loop, DisplayOffAfterTheTimeout)
{
    struct Case {
        int timeout;
        int idle_seconds;
        bool off;
    };
    // The limit is inclusive: with a timeout of 30, 29 idle seconds keep the display on and 30
    // switch it off. Zero and negative timeouts disable the rule.
    const Case cases[] = {
        {30, 29, false}, {30, 30, true}, {5, 6, true}, {0, 100000, false}, {-1, 100000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("timeout " + std::to_string(c.timeout) + ", idle " + std::to_string(c.idle_seconds));
        // An earlier case may have left the display off, and this case must start from a lit one.
        fb_set_power(1);
        cfg_display_off_timeout = c.timeout;
        main_last_input = clock_sec();
        velk_test_clock_advance(c.idle_seconds * 1000);
        main_loop_pass();
        EXPECT_EQ(fb_power != 0, !c.off);
        if (c.off) {
            const framebuffer *shown = velk_test_shown();
            ASSERT_NE(shown, nullptr);
            // The view paints 0x001F, so zero in the first and last pixel of the 320x240 picture
            // means it was blanked.
            EXPECT_EQ(shown->pixels[0], 0);
            EXPECT_EQ(shown->pixels[239 * 320 + 319], 0);
        }
    }
}

TEST_F(Loop, NoScreenWorkWhileTheDisplayIsOff)
{
    cfg_display_off_timeout = 10;
    velk_test_clock_advance(10000);
    main_loop_pass();
    ASSERT_EQ(fb_power, 0);
    // Both counts are taken after the pass that switched the display off, so that pass's own work
    // is not counted.
    int inputs = screen_view->inputs;
    unsigned int flips = velk_test_flips();
    // A queued message would normally have to be drawn; the unchanged flip count shows that it
    // waits.
    overlay_msg_add("while off", 0, 0xFFFF);
    for (int i = 0; i < 10; i++)
        main_loop_pass();
    EXPECT_EQ(screen_view->inputs, inputs);
    EXPECT_EQ(velk_test_flips(), flips);
}

/* The key that wakes the display does nothing else, a quit key included;
 * the next quit key quits and still reaches the screen. */
TEST_F(Loop, WakingEventDoesNothingElse)
{
    cfg_display_off_timeout = 10;
    velk_test_clock_advance(10000);
    main_loop_pass();
    ASSERT_EQ(fb_power, 0);
    // Moves the clock away from the earlier input time, so main_last_input can equal clock_sec
    // only if the waking key set it.
    velk_test_clock_advance(5000);

    velk_test_key_down(KEY_QUIT);
    main_loop_pass();
    EXPECT_EQ(fb_power, 1);
    EXPECT_EQ(program_running, 1);
    EXPECT_EQ(main_last_input, clock_sec());
    EXPECT_EQ(screen_view->keys_seen, 0);
    EXPECT_EQ(screen_view->draws, 2) << "the screen renders again on wake-up";
    // The release gets its own pass, so the later quit key arrives as a new press.
    velk_test_key_up(KEY_QUIT);
    main_loop_pass();

    /* The timeout counts from the waking event. */
    velk_test_clock_advance(9000);
    main_loop_pass();
    EXPECT_EQ(fb_power, 1);

    velk_test_key_down(KEY_QUIT);
    main_loop_pass();
    EXPECT_EQ(program_running, 0);
    EXPECT_EQ(screen_view->keys_seen, 1);
    EXPECT_TRUE(screen_view->word0_seen & KEY_QUIT);
}

TEST_F(Loop, TouchWakesTheDisplayToo)
{
    cfg_display_off_timeout = 1;
    velk_test_clock_advance(1000);
    main_loop_pass();
    ASSERT_EQ(fb_power, 0);
    velk_test_touch(TOUCH_DOWN, 10, 10);
    main_loop_pass();
    EXPECT_EQ(fb_power, 1);
    EXPECT_EQ(screen_view->v.touch_checked, 0);
}

TEST_F(Loop, AutomaticPowerOff)
{
    // Keeps the display timeout out of the way during the 599 idle seconds.
    cfg_display_off_timeout = 0;
    main_auto_off_mode = 600;
    main_auto_off_started = clock_sec();
    velk_test_clock_advance(599 * 1000);
    main_loop_pass();
    EXPECT_EQ(program_running, 1);
    velk_test_clock_advance(1000);
    main_loop_pass();
    EXPECT_EQ(program_running, 0);
}

TEST_F(Loop, LowBatteryCutsTheDelayToFiveMinutes)
{
    struct Case {
        int level;
        int mode_before;
        int mode_after;
        bool warned;
    };
    // At level 5 or below, a delay of zero or above 300 seconds becomes 300, while a shorter or
    // equal one is kept. So 301 is cut and warned about, but 300 is not.
    const Case cases[] = {
        {5, 600, 300, true},   /* 10 minutes set */
        {5, 0, 300, true},     /* none set */
        {5, 120, 120, false},  /* 2 minutes already running */
        {5, 300, 300, false},
        {6, 600, 600, false},  /* not low yet */
        {0, 301, 300, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + ", delay " + std::to_string(c.mode_before));
        // Closing and reopening the overlay empties the queue, so each case counts only its own
        // messages.
        overlay_msg->exit();
        overlay_msg->init();
        program_running = 1;
        velk_test_battery(c.level);
        main_auto_off_mode = c.mode_before;
        // Started ten seconds back, so a restarted countdown can be told from an untouched one.
        main_auto_off_started = clock_sec() - 10;
        int started = main_auto_off_started;
        // The battery is looked at once per second; without this step the pass would share its
        // second with the last look of the previous case.
        velk_test_clock_advance(1000);
        main_loop_pass();
        EXPECT_EQ(main_auto_off_mode, c.mode_after);
        if (c.warned) {
            EXPECT_EQ(main_auto_off_started, clock_sec());
            EXPECT_EQ(messages(), (std::vector<std::string>{"The battery level is too low.",
                                                           "The system will be powered off in 5 分钟."}));
            for (linked_node *n = overlay_msg_queue.first; n != nullptr; n = n->next) {
                EXPECT_EQ(((const overlay_message *)n->item)->colour, 0xF800);
                // 300000 ms is the same five minutes as the new delay.
                EXPECT_EQ(((const overlay_message *)n->item)->duration, 300000);
            }
        } else {
            EXPECT_EQ(main_auto_off_started, started);
            EXPECT_TRUE(messages().empty());
        }
        /* Seconds later the warning is not repeated. */
        velk_test_clock_advance(1000);
        main_loop_pass();
        velk_test_clock_advance(1000);
        main_loop_pass();
        EXPECT_EQ(messages().size(), c.warned ? 2u : 0u);
    }
}

TEST_F(Loop, BatteryIsLookedAtOncePerSecond)
{
    velk_test_battery(100);
    main_loop_pass();
    int second = clock_sec();
    EXPECT_EQ(main_last_battery, second);
    velk_test_battery(3);
    main_loop_pass();   /* same second: not looked at */
    EXPECT_EQ(main_auto_off_mode, 0);
    velk_test_clock_advance(1000);
    main_loop_pass();
    // The level of 3 set a second ago takes effect only now.
    EXPECT_EQ(main_auto_off_mode, 300);
}

TEST_F(Loop, RepeatedVolumeKeysLeaveOneMessage)
{
    int vol = 30;
    // The platform's volume is set too, because a volume change starts from that value and not
    // from cfg_vol.
    ASSERT_EQ(sound_set_volume(&vol, &vol), 0);
    cfg_vol = 30;
    cfg_modified = 0;
    for (int i = 0; i < 3; i++)
        press(KEY_VOL_UP);
    // Three steps of 5 from 30.
    EXPECT_EQ(cfg_vol, 45);
    EXPECT_EQ(cfg_modified, 1);
    EXPECT_EQ(messages(), std::vector<std::string>{"Volume: 45"});
    EXPECT_EQ(((const overlay_message *)overlay_msg_queue.first->item)->colour, 0x001F);
    EXPECT_EQ(((const overlay_message *)overlay_msg_queue.first->item)->duration, 2000);
    press(KEY_VOL_DOWN);
    EXPECT_EQ(messages(), std::vector<std::string>{"Volume: 40"});
    /* The volume keys still reach the screen. */
    EXPECT_EQ(screen_view->keys_seen, 4);

    /* Held down, the key repeats and the one message follows it. */
    velk_test_key_down(KEY_VOL_UP);
    // Holds the key for one second of fake time in 10 ms passes.
    for (int i = 0; i < 100; i++) {
        velk_test_clock_advance(10);
        main_loop_pass();
    }
    velk_test_key_up(KEY_VOL_UP);
    main_loop_pass();
    // The press alone gives 40 + 5 = 45, so a higher value proves at least one repeat.
    EXPECT_GT(cfg_vol, 45);
    EXPECT_EQ(messages(), std::vector<std::string>{"Volume: " + std::to_string(cfg_vol)});
}

TEST_F(Loop, VolumeShowsWhatThePlatformKept)
{
    // One step of 5 would give 103; the platform keeps 100, and both cfg_vol and the message take
    // that value.
    int vol = 98;
    ASSERT_EQ(sound_set_volume(&vol, &vol), 0);
    press(KEY_VOL_UP);
    EXPECT_EQ(cfg_vol, 100);
    EXPECT_EQ(messages(), std::vector<std::string>{"Volume: 100"});
}

TEST_F(Loop, RefusedVolumeLeavesTheMessageAlone)
{
    // Leaves a volume message in the queue for the refused changes to be compared with.
    press(KEY_VOL_UP);
    std::vector<std::string> before = messages();
    velk_test_fault("sound_get_volume", 1, 1);
    EXPECT_EQ(program_change_volume(5), -1);
    velk_test_fault("sound_set_volume", 1, 1);
    // The press above set the flag, so it is cleared to show that a refused change does not set it
    // again.
    cfg_modified = 0;
    EXPECT_EQ(program_change_volume(5), -1);
    EXPECT_EQ(cfg_modified, 0);
    EXPECT_EQ(messages(), before);
}

TEST_F(Loop, PowerOffCombination)
{
    velk_test_key_down(KEY_MENU);
    main_loop_pass();
    EXPECT_EQ(program_running, 1);
    // The menu key is still held, so the combination is complete in this pass.
    velk_test_key_down(KEY_LEFT);
    main_loop_pass();
    EXPECT_EQ(program_running, 0);
    EXPECT_FALSE(screen_view->word0_seen & KEY_LEFT) << "the screen never sees 0x4";
    EXPECT_TRUE(screen_view->word0_seen & KEY_MENU);
}

TEST_F(Loop, LeftKeyAloneReachesTheScreen)
{
    // The counterpart of the combination: without the menu key held, left is an ordinary key.
    press(KEY_LEFT);
    EXPECT_EQ(program_running, 1);
    EXPECT_TRUE(screen_view->word0_seen & KEY_LEFT);
}

TEST_F(Loop, QuitKeyEndsTheLoop)
{
    velk_test_key_down(KEY_QUIT);
    main_loop_pass();
    EXPECT_EQ(program_running, 0);
}

TEST_F(Loop, InputCheckFillsTheInputState)
{
    velk_test_touch(TOUCH_DOWN, 12, 34);
    input_check();
    EXPECT_EQ(input_touch_checked, 1);
    EXPECT_EQ(input_touch_x, 12);
    EXPECT_EQ(input_touch_y, 34);
    EXPECT_EQ(input_touch_type, TOUCH_DOWN);
    EXPECT_EQ(input_key_checked, 0);
    velk_test_key_down(KEY_A);
    input_check();
    EXPECT_EQ(input_key_checked, 1);
    EXPECT_EQ(input_key[0], (uint32_t)KEY_A);
    EXPECT_TRUE(input_key[3] & KEY_A);
    // The key is still down, but with the clock standing still there is no new event, so the flag
    // drops back to 0.
    input_check();
    EXPECT_EQ(input_key_checked, 0);
}

/* A screen whose memory runs out in its input or its drawing: the pass is
 * given up with a message, and the screen runs again at the next pass. */
int failing_where;   /* 1 input, 2 draw, 0 none */
int input_and_fail(view *v)
{
    if (failing_where == 1)
        throw std::bad_alloc();
    return TestView::input(v);
}
int draw_and_fail(view *v, framebuffer *target)
{
    // Throws before TestView::draw can clear redraw, so the drawing is still due at the next pass.
    if (failing_where == 2)
        throw std::bad_alloc();
    return TestView::draw(v, target);
}

TEST_F(Loop, ScreenOutOfMemoryCostsOnePass)
{
    screen_view->v.input = input_and_fail;
    screen_view->v.draw = draw_and_fail;
    for (int where : {1, 2}) {
        SCOPED_TRACE(where);
        overlay_msg->exit();
        overlay_msg->init();
        failing_where = where;
        // The previous case cleared it by drawing; set again, it gives the pass after the failure
        // a drawing to count.
        screen_view->v.redraw = 1;
        EXPECT_NO_THROW(main_loop_pass());
        EXPECT_EQ(messages(), std::vector<std::string>{"Out of memory."});
        EXPECT_EQ(program_running, 1);
        failing_where = 0;
        int draws = screen_view->draws;
        main_loop_pass();
        EXPECT_EQ(screen_view->draws, draws + 1);
        // Quit still works after the failure, so input handling survived it. The flag is then set
        // back for the next case.
        press(KEY_QUIT);
        EXPECT_EQ(program_running, 0);
        program_running = 1;
    }
}

}  // namespace
