// ROM selector rules: the ROM filter over a real folder, the ten-row window
// and its scrolling, the launch path, the glyph strip's order and the text
// drawn for a row.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "apps/selector/selector_logic.h"
#include "tests/apps/apps_process.h"

namespace {

using apps_test::ScratchDir;
using apps_test::write_file;

// Drives the selector's rules without a screen, through the global selector state that its
// functions share. Most tests call load first, which writes files into a scratch folder and has
// the selector read it, then send keys and compare the visible rows, the selected row and the
// arrow position. TearDown frees the list, so that no state is carried into the next test in the
// same process.
class SelectorRules : public ::testing::Test {
 protected:
  void TearDown() override { selector_free(); }

  // Loads a roms folder holding the given files.
  void load(const std::vector<std::string> &files)
  {
    for (const auto &f : files)
      write_file(dir_ / f, "rom");
    // The folder is passed with a trailing slash, as in "./roms/". The expected count comes from
    // the selector's own filter, so this checks that the loader and the filter agree; the filter
    // itself is checked by a table of names.
    ASSERT_EQ(selector_load((dir_.path() + "/").c_str()), (int)count_roms(files));
  }

  static size_t count_roms(const std::vector<std::string> &files)
  {
    size_t n = 0;
    // The filter returns exactly 1 or 0, so its results can be summed as a count.
    for (const auto &f : files)
      n += selector_is_rom_name(f.c_str());
    return n;
  }

  std::vector<std::string> rows() const
  {
    std::vector<std::string> shown;
    // Copies only the rows in the window, at most ten, and not the whole list.
    for (int i = 0; i < selector.rows; i++)
      shown.push_back(selector.rowText[i]);
    return shown;
  }

  static std::vector<std::string> roms(int first, int last)
  {
    std::vector<std::string> names;
    for (int i = first; i <= last; i++) {
      char name[32];
      // The two-digit number makes name order equal to number order; without the zero, rom10 would
      // sort before rom2.
      snprintf(name, sizeof name, "rom%02d.ws", i);
      names.push_back(name);
    }
    return names;
  }

  ScratchDir dir_;
};

TEST_F(SelectorRules, FilterAcceptsOnlyWsAndWscEndings)
{
  struct Case {
    const char *name;
    int rom;
  };
  const Case cases[] = {
    {"a.ws", 1},     {"c.wsc", 1},      {"b.WS", 0},   {"b.Wsc", 0},     {"ws", 0},
    {"a.ws.bak", 0}, {"a.bak.ws", 1},   {"a.w", 0},    {"a.wsx", 0},     {"a.", 0},
    {"noext", 0},    {"a ws", 0},       {".ws", 1},    {"x.wscc", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(selector_is_rom_name(c.name), c.rom) << c.name;
}

TEST_F(SelectorRules, ListsRomsOfTheFolderInOrder)
{
  load({"c.wsc", "b.WS", "a.ws", "readme.txt"});
  EXPECT_EQ(rows(), (std::vector<std::string>{"a.ws", "c.wsc"}));
  EXPECT_EQ(selector.start, 0);
  // end is one past the last visible entry, so start 0 and end 2 cover entries 0 and 1.
  EXPECT_EQ(selector.end, 2);
  EXPECT_EQ(selector_arrow_y(), 37);
}

// A failed load must leave a usable empty list: moving and starting change nothing, no path can be
// built, and SELECT still quits.
TEST_F(SelectorRules, UnreadableFolderGivesAnEmptyList)
{
  EXPECT_EQ(selector_load((dir_.path() + "/missing/").c_str()), 0);
  EXPECT_EQ(selector.rows, 0);
  char path[300];
  EXPECT_EQ(selector_launch_path("./roms/", path, sizeof path), -1);
  EXPECT_EQ(selector_key(SELECTOR_KEY_A), SELECTOR_LIST);  // nothing to start
  EXPECT_EQ(selector_key(SELECTOR_KEY_DOWN), SELECTOR_LIST);
  EXPECT_EQ(selector_key(SELECTOR_KEY_UP), SELECTOR_LIST);
  EXPECT_EQ(selector_key(SELECTOR_KEY_SELECT), SELECTOR_QUIT);
}

// sel is a row in the window and start is the list index of its first row. Twelve names in ten
// rows allow start to go from 0 to 2, and sel stays at 9 while the window scrolls.
TEST_F(SelectorRules, TwelveRomsScrollOneAtATime)
{
  load(roms(1, 12));
  EXPECT_EQ(rows(), roms(1, 10));
  for (int i = 0; i < 9; i++)
    selector_key(SELECTOR_KEY_DOWN);
  EXPECT_EQ(selector.sel, 9);
  EXPECT_EQ(selector_arrow_y(), 37 + 15 * 9);

  selector_key(SELECTOR_KEY_DOWN);  // Down on the tenth row scrolls
  EXPECT_EQ(rows(), roms(2, 11));
  EXPECT_EQ(selector.sel, 9);
  EXPECT_EQ(selector.start, 1);
  EXPECT_EQ(selector.end, 11);

  selector_key(SELECTOR_KEY_DOWN);
  EXPECT_EQ(rows(), roms(3, 12));
  selector_key(SELECTOR_KEY_DOWN);  // nothing further
  EXPECT_EQ(rows(), roms(3, 12));
  EXPECT_EQ(selector.sel, 9);

  char path[300];
  // The entry launched is start + sel = 2 + 9 = 11, counted from 0, which is rom12.ws.
  ASSERT_EQ(selector_launch_path("./roms/", path, sizeof path), 0);
  EXPECT_STREQ(path, "./roms/rom12.ws");

  // Up walks back to the first row, then scrolls the window up.
  for (int i = 0; i < 9; i++)
    selector_key(SELECTOR_KEY_UP);
  EXPECT_EQ(selector.sel, 0);
  EXPECT_EQ(rows(), roms(3, 12));
  selector_key(SELECTOR_KEY_UP);
  EXPECT_EQ(rows(), roms(2, 11));
  EXPECT_EQ(selector_arrow_y(), 37);
}

// With three names there is nothing to scroll, so both ends simply hold: Up keeps row 0, and five
// Downs stop at row 2.
TEST_F(SelectorRules, UpOnTheFirstRowAtTheTopStays)
{
  load(roms(1, 3));
  EXPECT_EQ(selector_key(SELECTOR_KEY_UP), SELECTOR_LIST);
  EXPECT_EQ(selector.sel, 0);
  EXPECT_EQ(selector.start, 0);
  EXPECT_EQ(selector_arrow_y(), 37);
  // Down stops on the last of fewer than ten rows.
  for (int i = 0; i < 5; i++)
    selector_key(SELECTOR_KEY_DOWN);
  EXPECT_EQ(selector.sel, 2);
  EXPECT_EQ(rows(), roms(1, 3));
}

TEST_F(SelectorRules, LaunchPathKeepsTheFullName)
{
  const std::string long_name = "the adventures of a rom with a very long name.wsc";
  load({long_name});
  // The A key only reports that a launch is wanted; the caller then asks for the path separately.
  EXPECT_EQ(selector_key(SELECTOR_KEY_A), SELECTOR_LAUNCH);
  char path[300];
  ASSERT_EQ(selector_launch_path("./roms/", path, sizeof path), 0);
  EXPECT_EQ(std::string(path), "./roms/" + long_name);
  // A path that does not fit is refused rather than cut.
  char small[16];
  // The path needs 7 + 49 characters and a terminating zero, 57 bytes in all, against the 16
  // available.
  EXPECT_EQ(selector_launch_path("./roms/", small, sizeof small), -1);

  char shown[SELECTOR_SHOWN_MAX + 1];
  // rowText keeps the full name; only the copy made for drawing is cut to 34 characters and put in
  // upper case.
  selector_shown_text(selector.rowText[0], shown, sizeof shown);
  EXPECT_STREQ(shown, "THE ADVENTURES OF A ROM WITH A VER");
  EXPECT_EQ(strlen(shown), 34u);
}

TEST_F(SelectorRules, RowTextIsUpperCaseWithBlankSpaces)
{
  char shown[SELECTOR_SHOWN_MAX + 1];
  selector_shown_text("super mario.ws", shown, sizeof shown);
  EXPECT_STREQ(shown, "SUPER MARIO.WS");
  EXPECT_EQ(selector_glyph(' '), -1);
  // Bytes above 127 pass through unchanged and draw blank.
  selector_shown_text("caf\xc3\xa9.ws", shown, sizeof shown);
  // The dot right after \xa9 ends the hex escape. A letter from a to f there would be read as part
  // of it.
  EXPECT_STREQ(shown, "CAF\xc3\xa9.WS");
  EXPECT_EQ(selector_glyph(0xc3), -1);
}

// Digits and letters are contiguous runs: '0' is cell 8 and '9' is 17, 'A' is 20 and 'M' is 20 +
// 12 = 32. Lower-case letters have no cell, so a name has to go through selector_shown_text before
// its glyphs are looked up.
TEST_F(SelectorRules, GlyphStripOrder)
{
  struct Case {
    char c;
    int cell;
  };
  const Case cases[] = {
    {'(', 1},  {')', 2},  {',', 4},  {'-', 5},  {'.', 6},  {'/', 7},  {'0', 8},  {'9', 17},
    {':', 18}, {';', 19}, {'A', 20}, {'M', 32}, {'Z', 45}, {'>', 46}, {'!', 47}, {'?', 48},
    {'[', 49}, {']', 50}, {'<', 51}, {' ', -1}, {'_', -1}, {'a', -1}, {'+', -1}, {'=', -1},
    {'\0', -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(selector_glyph((unsigned char)c.c), c.cell) << "'" << c.c << "'";
}

}  // namespace
