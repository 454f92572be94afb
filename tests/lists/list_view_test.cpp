/* The list view against the default skin and small skins made here: slot
 * layout, cursor keys, gauges, touch on gauges and rows, and the "$"
 * variables of text elements. */
#include <stdint.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/lists/fixture.h"

using lists_test::ListView;
using lists_test::TestList;
using orvo_test::write_file;

namespace {

// Drives the list view with the fixture's key, touch and draw helpers and checks the outcome in
// the list's sel, in the (entry, code) pairs collected in actions, and in the drawn pixels and
// skin elements. The view works on one current list, so view_list_select comes before the first
// key, touch or draw; the text tests hand their list straight to view_list_expand instead. Gauge
// positions and canvas are brought up to date by drawing, so draw() runs before they are read.
// Some tests change skin elements in place to reach sizes the default skin does not have.
enum RowLook { EMPTY, ITEM, SELECTED };

/* What a row of the canvas shows: nothing, red item text or blue selected
 * text (the colours of the test skin). */
RowLook row_look(int y, int h)
{
    // The strip is read without clipping, so y to y + h and the first 200 columns must lie inside
    // the canvas.
    const framebuffer *fb = view_list->canvas;
    bool red = false;
    bool blue = false;
    for (int yy = y; yy < y + h; yy++) {
        for (int x = 0; x < 200; x++) {
            uint16_t p = fb->pixels[yy * (int)fb->width + x];
            // Pixels are RGB565: red in the top five bits, blue in the lowest five. White has 31
            // in both and counts as neither colour, so only text that is clearly red or blue is
            // found.
            int r = p >> 11;
            int b = p & 31;
            red = red || (r == 31 && b < 25);
            blue = blue || (b == 31 && r < 25);
        }
    }
    // Red wins when both colours occur, so SELECTED also says that the strip holds no red at all.
    return red ? ITEM : blue ? SELECTED : EMPTY;
}

TEST_F(ListView, SlotsKeepTheCursorInTheMiddleSlot)
{
    struct Case {
        int height;             /* of the list element: 7 or 8 rows of 10 every 15 */
        unsigned int slots;
    };
    // Both heights fit their rows exactly: 6 * 15 + 10 = 100 for seven and 7 * 15 + 10 = 115 for
    // eight.
    const Case cases[] = {{100, 7}, {115, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slots);
        std::string pkg = dir / ("rows" + std::to_string(c.slots));
        std::filesystem::create_directories(pkg);
        // Red for ordinary entries and blue for the selected one are the two colours row_look
        // tells apart; another pair would make it report EMPTY.
        write_file(pkg + "/list.xml",
                   "<skin version=\"0.1\"><list x=\"0\" y=\"0\" width=\"200\" height=\"" +
                       std::to_string(c.height) +
                       "\" font_size=\"10\" font_color=\"#FF0000\" font_color_2=\"#0000FF\"/></skin>");
        ASSERT_EQ(view_list_load_skin(pkg.c_str()), 0);
        ASSERT_EQ(list_items_per_page, c.slots);

        TestList t;
        t.fill(10, 0);
        view_list_select(&t.l);
        draw();
        // The cursor's slot is 3 for seven and for eight slots, as (7 - 1) / 2 and (8 - 1) / 2
        // both give 3. With entry 0 selected, the three slots above it have nothing to show. The
        // last value is used by the eight-slot case only.
        const RowLook want[] = {EMPTY, EMPTY, EMPTY, SELECTED, ITEM, ITEM, ITEM, ITEM};
        for (unsigned int slot = 0; slot < c.slots; slot++) {
            SCOPED_TRACE(slot);
            EXPECT_EQ(row_look((int)slot * 15, 10), want[slot]);
        }
        // The first index is the entry of slot 0, here the selected entry minus 3. A negative
        // result is valid and stands for blank slots at the top.
        EXPECT_EQ(view_list_first_index(0, c.slots), -3);
        EXPECT_EQ(view_list_first_index(5, c.slots), 2);
    }
}

TEST_F(ListView, CursorKeysWrapAndPageKeysStop)
{
    TestList t;
    view_list_select(&t.l);
    ASSERT_EQ(list_items_per_page, 7u);
    struct Case {
        int from;
        uint32_t key;
        int to;
    };
    // A page is seven entries, the slot count asserted above. Page keys clamp: 3 - 7 gives 0 and
    // 17 + 7 gives 19, whereas up from 0 and down from 19 go round to the other end.
    const Case cases[] = {
        {0, KEY_UP, 19},   {19, KEY_DOWN, 0},       {7, KEY_UP, 6},          {7, KEY_DOWN, 8},
        {3, KEY_PAGE_UP, 0}, {17, KEY_PAGE_DOWN, 19}, {10, KEY_PAGE_UP, 3}, {2, KEY_PAGE_DOWN, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from);
        t.fill(20, c.from);
        // Cleared before each key, so the 1 expected below comes from this key and not from an
        // earlier one.
        view_list->redraw = 0;
        EXPECT_EQ(key(c.key), 0);
        EXPECT_EQ(t.l.sel, c.to);
        EXPECT_EQ(view_list->redraw, 1);
    }
    EXPECT_TRUE(t.actions.empty());
}

TEST_F(ListView, ActionCodesAndBack)
{
    TestList t;
    t.fill(5, 2);
    view_list_select(&t.l);
    const uint32_t keys[] = {KEY_A, KEY_RIGHT, KEY_X, KEY_Y, KEY_LEFT};
    for (uint32_t k : keys)
        key(k);
    // Each pair is the entry and the action code. Back is reported with entry -1, which tells it
    // from KEY_RIGHT on an entry, since both carry code 1.
    const std::vector<std::pair<int, int>> want = {{2, 0}, {2, 1}, {2, 2}, {2, 3}, {-1, 1}};
    EXPECT_EQ(t.actions, want);
}

TEST_F(ListView, EmptyListLosesItsCursorAndIgnoresEntryKeys)
{
    TestList t;
    // The list starts with sel 0 although it has no entry 0; the first cursor key turns that into
    // -1.
    t.fill(0, 0);
    view_list_select(&t.l);
    key(KEY_UP);
    EXPECT_EQ(t.l.sel, -1);
    key(KEY_A);
    key(KEY_DOWN);
    EXPECT_EQ(t.l.sel, -1);
    EXPECT_TRUE(t.actions.empty());
    /* Back still reaches the list. */
    key(KEY_LEFT);
    ASSERT_EQ(t.actions.size(), 1u);
    EXPECT_EQ(t.actions[0], std::make_pair(-1, 1));
    // Drawing with sel at -1 has to work too; the call only needs to return.
    draw();
}

TEST_F(ListView, ListGaugeShowsAndSetsThePosition)
{
    TestList t;
    t.fill(11, 5);
    view_list_select(&t.l);
    SkinElement *gauge = element("scroll", 0, "list");
    ASSERT_NE(gauge, nullptr);
    draw();
    // Entry 5 of 11 is halfway between the first and the last index: 5 * 1000 / 10 = 500.
    EXPECT_EQ(gauge->permillage, 500);
    SkinElement *battery = element("scroll", 0, "battery");
    ASSERT_NE(battery, nullptr);
    EXPECT_EQ(battery->permillage, 1000);

    /* A point of the gauge that stands for 250 thousandths; 101 pixels
     * have one exactly. */
    gauge->height = 101;
    // The row is searched with the skin's own conversion, after the height has changed, so the
    // test does not repeat its arithmetic. If no row gives 250, ty stays -1 and the assertion
    // below stops the test.
    int tx = gauge->x + gauge->width / 2;
    int ty = -1;
    for (int y = gauge->y; y < gauge->y + gauge->height && ty < 0; y++) {
        if (skin_get_scroll_permillage(gauge, tx, y) == 250)
            ty = y;
    }
    ASSERT_GE(ty, 0);
    touch(TOUCH_DOWN, tx, ty);
    // 250 thousandths of the last index 10 is 2.5, which selects entry 3. Drawn again, entry 3
    // gives 3 * 1000 / 10 = 300, so the gauge moves from the touched point to the entry's exact
    // position.
    EXPECT_EQ(t.l.sel, 3);
    /* A captured touch ignores moves until it is released. */
    touch(TOUCH_MOVE, tx, gauge->y + gauge->height - 1);
    EXPECT_EQ(t.l.sel, 3);
    touch(TOUCH_UP, tx, ty);
    // A gauge touch moves the cursor but chooses nothing, unlike a row touch.
    EXPECT_TRUE(t.actions.empty());
    draw();
    EXPECT_EQ(gauge->permillage, 300);
}

TEST_F(ListView, RowTouchChoosesOnlyWhenReleasedInside)
{
    TestList t;
    t.fill(10, 2);
    view_list_select(&t.l);
    /* The fifth row shows entry sel + 1 with the cursor in the fourth. */
    SkinElement *row = element("item", 4);
    ASSERT_NE(row, nullptr);
    const int x = row->x + 5;
    const int y = row->y + row->height / 2;

    touch(TOUCH_DOWN, x, y);
    // Released 20 pixels below the row, the touch is dropped: neither an action nor a cursor move
    // remains.
    touch(TOUCH_UP, x, row->y + row->height + 20);
    EXPECT_TRUE(t.actions.empty());
    EXPECT_EQ(t.l.sel, 2);

    touch(TOUCH_DOWN, x, y);
    touch(TOUCH_UP, x + 10, y);
    ASSERT_EQ(t.actions.size(), 1u);
    // Choosing by touch reports code 0, the same as KEY_A, and leaves the cursor on the chosen
    // entry.
    EXPECT_EQ(t.actions[0], std::make_pair(3, 0));
    EXPECT_EQ(t.l.sel, 3);

    /* Rows of entries that do not exist are not hit. */
    t.actions.clear();
    // With one entry and the cursor on 0, the fifth row would stand for entry 1, which is past the
    // end.
    t.fill(1, 0);
    touch(TOUCH_DOWN, x, y);
    touch(TOUCH_UP, x, y);
    EXPECT_TRUE(t.actions.empty());
}

/* Boxes whose far edge lies beyond the range of an int (a skin may give
 * any 32-bit size): the hit test still finds a point inside them. */
TEST_F(ListView, TouchHitsBoxesReachingPastTheIntRange)
{
    TestList t;
    t.fill(10, 2);
    view_list_select(&t.l);
    SkinElement *row = element("item", 4);
    ASSERT_NE(row, nullptr);
    const int x = row->x + 5;
    const int y = row->y + row->height / 2;
    const int32_t x0 = row->x, y0 = row->y;
    struct {
        int32_t x, y, width, height;
    } boxes[] = {
        {x0, y0, INT32_MAX, row->height},
        {x0, y0, row->width, INT32_MAX},
        {x0, y0, INT32_MAX, INT32_MAX},
    };
    // The list is not refilled between boxes, so each touch moves the cursor one entry on: 3, 4,
    // then 5. That is why the expected entry is read from t.l.sel and not written as a number.
    for (const auto &b : boxes) {
        row->x = b.x;
        row->y = b.y;
        row->width = b.width;
        row->height = b.height;
        t.actions.clear();
        touch(TOUCH_DOWN, x, y);
        touch(TOUCH_UP, x, y);
        ASSERT_EQ(t.actions.size(), 1u) << b.width << " x " << b.height;
        EXPECT_EQ(t.actions[0], std::make_pair(t.l.sel, 0));
    }

    /* A list gauge as wide as an int can be: the touch selects by it. */
    SkinElement *gauge = element("scroll", 0, "list");
    ASSERT_NE(gauge, nullptr);
    // The row still has its last, largest box here. Choosing through it would give entry 6, so the
    // 0 expected below shows that the gauge took the touch.
    gauge->width = INT32_MAX;
    t.fill(11, 5);
    touch(TOUCH_DOWN, gauge->x, gauge->y);
    touch(TOUCH_UP, gauge->x, gauge->y);
    EXPECT_EQ(t.l.sel, 0);
}

TEST_F(ListView, TextVariables)
{
    TestList t;
    snprintf(t.l.title, sizeof t.l.title, "%s", "主菜单");
    snprintf(t.l.path, sizeof t.l.path, "%s", "/music/a");
    struct Case {
        const char *format;
        const char *want;
    };
    // A known name is replaced even when letters follow it, as in "$titles"; an unknown name and a
    // lone "$" stay as written. Names are case-sensitive: "$Time" gives a word, "$time" the clock.
    const Case cases[] = {
        {"$path", "/music/a"},
        {"[$title]", "[主菜单]"},
        {"$titles", "主菜单s"},
        {"$name and $", "$name and $"},
        {"$program_name $program_version", "Orvo Player " ORVO_VERSION},
        {"$Time/$Battery", "Time/Battery"},
        {"$battery", "100%"},
    };
    char out[1024];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        view_list_expand(&t.l, c.format, out, sizeof out);
        EXPECT_STREQ(out, c.want);
    }
    view_list_expand(&t.l, "$time", out, sizeof out);
    // The clock's value changes, so only its shape is checked: five characters with a colon in the
    // middle.
    EXPECT_EQ(strlen(out), 5u);
    EXPECT_EQ(out[2], ':');
}

TEST_F(ListView, TextExpansionDropsACutCharacterWhole)
{
    TestList t;
    char out[1024];
    struct Case {
        size_t pad;         /* ASCII bytes before the three-byte "中" */
        size_t want;
    };
    // The buffer holds 1023 bytes and the terminating zero. After 1020 bytes the character just
    // fits and "b" is lost. After 1021 two bytes are free, too few for the character, and the text
    // ends there although "b" alone would fit.
    const Case cases[] = {{1020, 1023}, {1021, 1021}, {1022, 1022}, {1023, 1023}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pad);
        std::string format(c.pad, 'a');
        format += "中b";
        EXPECT_EQ(view_list_expand(&t.l, format.c_str(), out, sizeof out), c.want);
        EXPECT_EQ(strlen(out), c.want);
    }
    /* Through a variable as well. */
    snprintf(t.l.title, sizeof t.l.title, "%s", "中中");
    std::string format(1020, 'a');
    format += "$title";
    // 1020 + 3 = 1023, so the first character of the title fits whole and the second is left out.
    EXPECT_EQ(view_list_expand(&t.l, format.c_str(), out, sizeof out), 1023u);
    EXPECT_STREQ(out + 1020, "中");
}

TEST_F(ListView, DebugOutlinesInRed)
{
    TestList t;
    t.fill(3, 0);
    view_list_select(&t.l);
    cfg_debug = 1;
    draw();
    SkinElement *row = element("item", 4);
    ASSERT_NE(row, nullptr);
    const framebuffer *fb = view_list->canvas;
    // Two points of the outline are probed, the middle of the top edge and the bottom left corner;
    // 0xF800 is full red in RGB565.
    EXPECT_EQ(fb->pixels[row->y * (int)fb->width + row->x + row->width / 2], 0xF800);
    EXPECT_EQ(fb->pixels[(row->y + row->height - 1) * (int)fb->width + row->x], 0xF800);
    // cfg_debug is global and would otherwise add outlines to what later tests draw.
    cfg_debug = 0;
}

TEST_F(ListView, SkinFallsBackToTheDefaultPackage)
{
    snprintf(cfg_skin_list, sizeof cfg_skin_list, "%s", "skins/none.zip");
    // The load counts as successful because the default package takes over, and the setting is
    // rewritten to name the package really in use.
    EXPECT_EQ(view_list_load_skin(cfg_skin_list), 0);
    EXPECT_STREQ(cfg_skin_list, CFG_DEFAULT_SKIN);
    EXPECT_EQ(list_items_per_page, 7u);
}

}  // namespace
