/* View manager: selection, the 200 ms slide in its three directions, the
 * pass of a view, and the overlay message queue with its drawing. */
#include <string.h>

#include <vector>

#include "tests/shell/fixture.h"

using shell_test::Screen;
using shell_test::TestView;

namespace {

// Pixels are 16-bit with 5 bits of red, 6 of green and 5 of blue, so 0xF800 has all the red bits
// set and 0x07E0 all the green ones.
const uint16_t kRed = 0xF800;
const uint16_t kGreen = 0x07E0;
const uint16_t kBlack = 0x0000;
const uint16_t kWhite = 0xFFFF;

// Adds nothing to the Screen fixture; the subclass only gives these tests a suite name of their
// own.
class View : public Screen {};

/* Columns 0..319 of row 100 of the shown picture, as runs of one colour. */
void expect_split(int split, uint16_t left, uint16_t right)
{
    // The boundary column belongs to the right-hand colour: with a split of 160, columns 0..159
    // must be left and 160..319 right. A split of 0 checks a row of one colour, and left is then
    // never compared.
    for (int x = 0; x < 320; x += 1) {
        uint16_t want = x < split ? left : right;
        // The assertion leaves only this helper, at the first wrong column, so a misplaced
        // boundary gives one message instead of hundreds and the calling test goes on.
        ASSERT_EQ(velk_test_shown()->pixels[100 * 320 + x], want) << "column " << x;
    }
}

TEST_F(View, FirstSelectionHasNoSlide)
{
    TestView a(kRed);
    view_list = &a.v;
    view_select(&a.v);
    EXPECT_EQ(view_selected, &a.v);
    EXPECT_EQ(view_anime_started, 0);
    EXPECT_EQ(view_anime_pending, 0);
    // No view_run() has been called yet, so this one drawing comes from view_select() itself.
    EXPECT_EQ(a.draws, 1);
    ASSERT_NE(velk_test_shown(), nullptr);
    expect_split(0, kRed, kRed);
}

/* Old view, new view and where the new one stands after 100 ms: only the
 * way back from the now-playing screen to the lists enters from the left. */
TEST_F(View, SlideDirections)
{
    // These values index both colours and views below, so the three orders have to stay the same.
    enum { LIST, PLAY, OTHER };
    struct Case {
        const char *name;
        int from;
        int to;
        bool new_on_right;
    };
    const Case cases[] = {
        {"list to now-playing", LIST, PLAY, true},
        {"now-playing to list", PLAY, LIST, false},
        {"other to list", OTHER, LIST, true},
        {"now-playing to other", PLAY, OTHER, true},
        {"list to other", LIST, OTHER, true},
    };
    const uint16_t colours[] = {kRed, kGreen, kWhite};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestView list_view(kRed);
        TestView play_view(kGreen);
        TestView other(kWhite);
        view *views[] = {&list_view.v, &play_view.v, &other.v};
        view_list = views[LIST];
        view_play = views[PLAY];
        view *from = views[c.from];
        view *to = views[c.to];

        view_select(from);
        velk_test_clock_advance(1000);
        view_select(to);
        ASSERT_NE(view_anime_started, 0);
        EXPECT_EQ(view_previous, from);
        EXPECT_EQ(TestView::of(to)->draws, 1) << "the new view renders its first image";

        // Half of the 200 ms has passed, so the boundary stands at half of the 320 columns
        // whichever side the new view enters from.
        velk_test_clock_advance(100);
        view_run();
        if (c.new_on_right)
            expect_split(160, colours[c.from], colours[c.to]);
        else
            expect_split(160, colours[c.to], colours[c.from]);
        EXPECT_NE(view_anime_started, 0);

        /* Views take input during the slide but do not render. */
        to->redraw = 1;
        view_run();
        EXPECT_EQ(TestView::of(to)->draws, 1);

        // This completes the 200 ms. The pass that finds the slide over shows the new view alone
        // and clears both the start time and the previous view.
        velk_test_clock_advance(100);
        view_run();
        expect_split(0, colours[c.to], colours[c.to]);
        EXPECT_EQ(view_anime_started, 0);
        EXPECT_EQ(view_previous, nullptr);
        // The three views are locals of the loop body. Without this, the next case's view_select()
        // would find a pointer to a view that no longer exists, and would not count as a first
        // selection.
        view_selected = nullptr;
    }
}

TEST_F(View, SlidePositionsFollowTheClock)
{
    TestView list_view(kRed);
    TestView play_view(kGreen);
    view_list = &list_view.v;
    view_play = &play_view.v;
    view_select(view_list);
    view_select(view_play);
    // Each pair is the time to advance and the column where the new view must then begin. The
    // times add up to 20, 50, 100, 160, 199 and 200 ms, and the column is 320 less the whole
    // pixels travelled: after 20 ms 320 * 20 / 200 = 32, which gives 288; after 199 ms 318.4 is
    // cut to 318, which gives 2.
    const std::pair<int, int> steps[] = {{20, 288}, {30, 240}, {50, 160}, {60, 64}, {39, 2}, {1, 0}};
    for (const auto &s : steps) {
        velk_test_clock_advance(s.first);
        view_run();
        expect_split(s.second, kRed, kGreen);
    }
    EXPECT_EQ(view_anime_started, 0);
}

/* Between passes the loop waits for its next timer: the next second of
 * clock_sec when nothing else is due, a picture of the slide, an overlay
 * message's expiry, or what a pass asked for; and the wait itself ends at
 * that time (here on the test clock). */
TEST_F(View, LoopWaitsForItsNextTimer)
{
    TestView list_view(kRed);
    TestView play_view(kGreen);
    view_list = &list_view.v;
    view_play = &play_view.v;
    // None of the waits expected below allows for a display timeout, so it is set to 0 and the
    // last input to the present second.
    cfg_display_off_timeout = 0;
    main_last_input = clock_sec();
    view_select(view_list);
    struct Case {
        const char *what;
        int at;                  /* test clock at the pass */
        // A plain function pointer takes only lambdas without captures, so the arrangements work
        // on globals such as view_play.
        void (*arrange)(void);   /* after a pass */
        bool pass_after;         /* another pass, which sees what was arranged */
        int wait;                /* ms the loop may wait after it */
    };
    // The earliest timer wins. At 2000250 the next second is 750 ms away, so a request for 40 ms
    // shortens the wait and one for 5000 ms does not. A 300 ms message gives 301 because it goes
    // only once more than its duration has passed.
    const Case cases[] = {
        {"idle, on a second", 2000000, [] {}, false, 1000},
        {"idle, within a second", 2000250, [] {}, false, 750},
        {"a slide", 2000250, [] { view_select(view_play); }, true, 16},
        {"a message that expires", 2000250, [] { overlay_msg_add("m", 300, 0x001F); }, true, 301},
        {"the pass asked", 2000250, [] { program_wake_at(clock_msec() + 40); }, false, 40},
        {"the pass asked for later", 2000250, [] { program_wake_at(clock_msec() + 5000); }, false, 750},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        /* No slide or message left from the case before. */
        view_anime_started = 0;
        view_anime_pending = 0;
        overlay_msg->exit();
        overlay_msg->init();
        // The clock is set rather than advanced, because the wait of the case before may have
        // moved it past this case's time: the second case ends at 2001000 and the third starts at
        // 2000250.
        velk_test_clock_set(c.at);
        main_loop_pass();
        c.arrange();
        if (c.pass_after)
            main_loop_pass();
        EXPECT_EQ(main_loop_timeout(), c.wait);
        int before = clock_msec();
        main_loop_wait();
        EXPECT_EQ(clock_msec(), before + c.wait) << "the wait ends at its time";
    }
}

TEST_F(View, KeyEndsTheWaitAtOnce)
{
    TestView a(kRed);
    view_list = &a.v;
    view_select(view_list);
    main_loop_pass();
    // The key is already down when the wait begins, so the clock must not move at all, although
    // the next second would otherwise be the limit.
    velk_test_key_down(0x10);
    int before = clock_msec();
    main_loop_wait();
    EXPECT_EQ(clock_msec(), before);
    main_loop_pass();
    velk_test_key_up(0x10);
    main_loop_pass();
}

TEST_F(View, ViewEndingThePassIsNotDrawnButPresented)
{
    TestView a(kRed);
    view_list = &a.v;
    view_select(&a.v);
    unsigned int flips = velk_test_flips();
    int draws = a.draws;
    // The view's input asks to end the pass, so the pending redraw is not served. The picture
    // marked as updated is still presented, exactly once, and the mark is cleared.
    a.input_result = 1;
    a.mark_updated = 1;
    a.v.redraw = 1;
    view_run();
    EXPECT_EQ(a.draws, draws);
    EXPECT_EQ(velk_test_flips(), flips + 1);
    EXPECT_EQ(a.v.updated, 0);
}

TEST_F(View, IdlePassPresentsNothing)
{
    TestView a(kRed);
    view_list = &a.v;
    view_select(&a.v);
    // Counted after the selection, which has already presented the first image.
    unsigned int flips = velk_test_flips();
    for (int i = 0; i < 5; i++)
        view_run();
    EXPECT_EQ(velk_test_flips(), flips);
    // One input call comes from view_select() and five from the loop.
    EXPECT_EQ(a.inputs, 6);
}

TEST_F(View, InputFlagsMoveIntoTheView)
{
    TestView a(kRed);
    view_list = &a.v;
    view_select(&a.v);
    input_key_checked = 1;
    input_touch_checked = 1;
    view_run();
    EXPECT_EQ(a.v.key_checked, 1);
    EXPECT_EQ(a.v.touch_checked, 1);
    EXPECT_EQ(input_key_checked, 0);
    EXPECT_EQ(input_touch_checked, 0);
    // The global flags are 0 by now, so this pass overwrites the view's copies with 0: a view sees
    // each flag for one pass only.
    view_run();
    EXPECT_EQ(a.v.key_checked, 0);
    EXPECT_EQ(a.v.touch_checked, 0);
}

TEST_F(View, SelectingNoneKeepsTheSlideClock)
{
    TestView a(kRed);
    view_list = &a.v;
    view_select(&a.v);
    view_select(nullptr);
    EXPECT_EQ(view_selected, nullptr);
    EXPECT_EQ(view_previous, &a.v);
    view_run();   /* nothing selected: nothing happens */
    // The single call dates from the selection; the pass with no view selected did not reach the
    // previous view.
    EXPECT_EQ(a.inputs, 1);
}

class Overlay : public Screen {};

TEST_F(Overlay, IdsAndRemoval)
{
    int a = overlay_msg_add("one", 1000, kWhite);
    int b = overlay_msg_add("two", 1000, kWhite);
    ASSERT_GE(a, 0);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(overlay_msg_queue.count, 2u);
    // Removal fails alike for a negative id, an id not handed out yet and, further down, one that
    // has already been removed.
    EXPECT_EQ(overlay_msg_remove(-1), -1);
    EXPECT_EQ(overlay_msg_remove(b + 10), -1);
    EXPECT_EQ(overlay_msg_remove(a), 0);
    EXPECT_EQ(overlay_msg_remove(a), -1);
    EXPECT_EQ(overlay_msg_queue.count, 1u);
    const overlay_message *m = (const overlay_message *)overlay_msg_queue.first->item;
    EXPECT_EQ(m->id, b);
    EXPECT_STREQ(m->text, "two");
    EXPECT_EQ(m->colour, kWhite);
    EXPECT_EQ(m->font_size, 12);
    EXPECT_EQ(m->margin, 6);
    EXPECT_EQ(m->text_flags, 0);
    /* The colour keeps the low 16 bits of the argument. */
    int c = overlay_msg_add("three", 0, 0x12345678);
    // Ids are not reused: message a is gone, yet the next id follows b.
    EXPECT_EQ(c, b + 1);
    EXPECT_EQ(((const overlay_message *)overlay_msg_queue.last->item)->colour, 0x5678);
}

// A message appears or disappears only when the selected view renders again, so adding and
// removing both set its redraw flag, and the pass that serves it clears it.
TEST_F(Overlay, AddAndRemoveAskTheSelectedViewToRender)
{
    TestView a(kBlack);
    view_list = &a.v;
    view_select(&a.v);
    EXPECT_EQ(a.v.redraw, 0);
    int id = overlay_msg_add("hello", 0, kWhite);
    EXPECT_EQ(a.v.redraw, 1);
    view_run();
    EXPECT_EQ(a.v.redraw, 0);
    EXPECT_EQ(overlay_msg_remove(id), 0);
    EXPECT_EQ(a.v.redraw, 1);
}

TEST_F(Overlay, ExpiryAfterItsDuration)
{
    TestView a(kBlack);
    view_list = &a.v;
    view_select(&a.v);
    overlay_msg_add("short", 2000, kWhite);
    overlay_msg_add("stays", 0, kWhite);
    velk_test_clock_advance(2000);
    view_run();
    EXPECT_EQ(overlay_msg_queue.count, 2u) << "gone only once more than the duration passed";
    velk_test_clock_advance(1);
    view_run();
    EXPECT_EQ(overlay_msg_queue.count, 1u);
    // An hour changes nothing for the other message: a duration of 0 means it stays until it is
    // removed.
    velk_test_clock_advance(3600 * 1000);
    view_run();
    ASSERT_EQ(overlay_msg_queue.count, 1u);
    int id = ((const overlay_message *)overlay_msg_queue.first->item)->id;
    EXPECT_EQ(overlay_msg_remove(id), 0);
    EXPECT_EQ(overlay_msg_queue.count, 0u);
}

/* Messages stack upwards from the bottom, 18 pixels apart, and move down
 * when an older one expires. */
TEST_F(Overlay, DrawnBottomUpOnThePresentedPicture)
{
    // Without the font no text would be drawn, and the row checks below would fail for a
    // misleading reason.
    ASSERT_TRUE(font_ok) << "the program folder's font is needed";
    TestView a(kBlack);
    view_list = &a.v;
    view_select(&a.v);

    overlay_msg_add("HHHH first", 1000, kWhite);
    view_run();
    auto rows = inked_rows(kBlack);
    // The lowest message has rows 222..239, and its ink has to begin within the first six of them.
    // The pair holds the first and last row that differ from the background.
    EXPECT_GE(rows.first, 240 - 18);
    EXPECT_LT(rows.first, 240 - 18 + 6);
    EXPECT_LT(rows.second, 240);

    overlay_msg_add("HHHH second", 5000, kWhite);
    view_run();
    rows = inked_rows(kBlack);
    EXPECT_GE(rows.first, 240 - 36);
    EXPECT_LT(rows.first, 240 - 36 + 6);
    /* Both lines show: ink in the band of each. */
    bool lower = false, upper = false;
    const framebuffer *fb = velk_test_shown();
    for (int y = 0; y < 240; y++) {
        for (int x = 0; x < 320; x++) {
            if (fb->pixels[y * 320 + x] != kBlack) {
                // 222 is 240 - 18 and 204 is 240 - 36, the top rows of the lowest band and of the
                // one above it.
                if (y >= 222)
                    lower = true;
                else if (y >= 204)
                    upper = true;
            }
        }
    }
    EXPECT_TRUE(lower);
    EXPECT_TRUE(upper);
    /* Text starts at the margin. */
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 6; x++)
            ASSERT_EQ(fb->pixels[y * 320 + x], kBlack) << x << "," << y;

    // One millisecond past the first message's 1000, while the second still has most of its 5000
    // left.
    velk_test_clock_advance(1001);
    view_run();
    rows = inked_rows(kBlack);
    EXPECT_GE(rows.first, 240 - 18) << "the second message moved down";
    EXPECT_LT(rows.first, 240 - 18 + 6);
}

TEST_F(Overlay, MessagesBeyondTheTopAreClipped)
{
    ASSERT_TRUE(font_ok);
    TestView a(kBlack);
    view_list = &a.v;
    view_select(&a.v);
    // Twenty messages need 20 * 18 = 360 rows of the 240. The fourteenth already starts at row 240
    // - 252 = -12, so drawing has to cope with lines cut by the top edge and lines wholly above
    // it.
    for (int i = 0; i < 20; i++)
        overlay_msg_add("HHHH", 0, kWhite);
    view_run();
    auto rows = inked_rows(kBlack);
    EXPECT_LT(rows.first, 18);
    EXPECT_EQ(overlay_msg_queue.count, 20u);
}

TEST_F(Overlay, ExitEmptiesTheQueue)
{
    overlay_msg_add("a", 0, kWhite);
    overlay_msg_add("b", 0, kWhite);
    EXPECT_EQ(overlay_msg->exit(), 0);
    EXPECT_EQ(overlay_msg_queue.count, 0u);
    EXPECT_EQ(overlay_msg_queue.first, nullptr);
    // The queue can be set up again after an exit; the loop test relies on this pair to clear
    // messages between its cases.
    EXPECT_EQ(overlay_msg->init(), 0);
}

}  // namespace
