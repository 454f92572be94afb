// Calculator rules: key sequences through Calc_Key, the percent rules, the
// typing limit, memory, and the pointer's wrap over the keypad.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/calculator/calculator_logic.h"

namespace {

// Drives the calculator through its global state and compares the text left in display. Keys enter
// by three routes: Calc_Key takes a label, Find_Button turns a keypad position into a label, and
// Key_Down moves the pointer or presses the key under it. The fixture resets the state before each
// test, and the table tests reset it again for each row because the rows share the same globals.
// One table skips the keys and sets the operation, accumulator and operand text directly.
class CalculatorRules : public ::testing::Test {
 protected:
  void SetUp() override { calculator_init(); }
  // Does not reset anything, so successive calls within one test continue the same calculation.
  static void press(const std::vector<std::string> &labels)
  {
    for (const auto &label : labels)
      Calc_Key(label.c_str());
  }
};

TEST_F(CalculatorRules, KeySequencesShowTheirDisplay)
{
  struct Case {
    std::vector<std::string> keys;
    const char *shown;
  };
  // C drops only the operand being typed: 5 + 3 C 2 = still adds to 5 and gives 7. AC drops the
  // pending operation too, so the same keys end at 2.
  const Case cases[] = {
    {{}, "0"},
    {{"5", "+", "3", "="}, "8"},
    {{"5", "+", "3", "=", "2"}, "2"},                // a new number replaces the result
    {{"5", "+", "3", "+"}, "8"},                     // intermediate total
    {{"5", "+", "3", "+", "2", "="}, "10"},
    {{"2", "0", "0", "*", "1", "0", "%"}, "20"},     // 200 / 100 * 10
    {{"2", "0", "0", "+", "1", "0", "%"}, "220"},    // 200 + 200 / 100 * 10
    {{"2", "0", "0", "-", "1", "0", "%"}, "180"},
    {{"2", "0", "0", "/", "1", "0", "%"}, "2000"},   // 200 / 10 * 100
    {{"5", "0", "%"}, "50"},                         // nothing pending: nothing to do
    {{"0"}, "0"},                                    // no leading zero
    {{"00"}, "00"},
    {{"0", "7"}, "7"},
    {{"."}, "0."},
    {{".", "."}, "0."},
    {{"5", ".", "2", ".", "1"}, "5.21"},
    {{"1", "/", "3", "="}, "0.333333"},
    {{"+-"}, "-0"},
    {{"9", "SQ"}, "3"},
    {{"1", "/", "0", "="}, "inf"},
    {{"5", "+", "3", "C", "2", "="}, "7"},
    {{"5", "+", "3", "AC", "2", "="}, "2"},
    {{"HMS", "GT", ">"}, "0"},                       // keys without a function
    {{"4", "*", "2", "+", "1", "="}, "9"},           // chained operations
    {{"9", "-", "1", "2", "="}, "-3"},
  };
  for (const Case &c : cases) {
    // Without this reset a row would begin with the display and pending operation of the row
    // before it.
    calculator_init();
    press(c.keys);
    std::string seq;
    for (const auto &k : c.keys)
      seq += k + " ";
    EXPECT_STREQ(display, c.shown) << "keys: " << seq;
  }
}

TEST_F(CalculatorRules, RootOfANegativeNumberShowsNotANumber)
{
  press({"2", "+-", "SQ"});
  // C libraries may print this value with a sign, so the text is searched for "nan" instead of
  // compared whole.
  EXPECT_NE(std::string(display).find("nan"), std::string::npos) << display;
}

TEST_F(CalculatorRules, TypingStopsAtTwelveCharacters)
{
  struct Case {
    std::string typed;  // one digit key per character
    std::vector<std::string> then;
    const char *shown;
  };
  // The limit is checked before a key is appended, not on the resulting length: with 11 characters
  // "00" still fits in whole and makes 13. A point makes 12, after which the 5 is dropped.
  const Case cases[] = {
    {std::string(12, '1'), {}, "111111111111"},
    {std::string(12, '1'), {"1", "2", "."}, "111111111111"},
    {std::string(11, '1'), {"00"}, "1111111111100"},  // 13 characters
    {std::string(11, '1'), {"."}, "11111111111."},
    {std::string(11, '1'), {".", "5"}, "11111111111."},
  };
  for (const Case &c : cases) {
    calculator_init();
    for (char ch : c.typed)
      Calc_Key(std::string(1, ch).c_str());
    press(c.then);
    EXPECT_STREQ(display, c.shown);
  }
}

TEST_F(CalculatorRules, PercentAndTotalsByPendingOperation)
{
  struct Case {
    int func;
    double acc;
    const char *operand;
    const char *total;
    const char *percent;
  };
  // For operand 10 and accumulator 200, operation 1 totals 210 and its percent is 200 + 20 = 220.
  // In row 0 the accumulator 7 plays no part: the total is 5 and the percent is 5 * 100 = 500.
  const Case cases[] = {
    {0, 7, "5", "5", "500"},
    {1, 200, "10", "210", "220"},
    {2, 200, "10", "190", "180"},
    {3, 200, "10", "2000", "20"},
    {4, 200, "10", "20", "2000"},
  };
  for (const Case &c : cases) {
    calculator_init();
    calcFunc = c.func;
    valHolder1 = c.acc;
    snprintf(display, sizeof display, "%s", c.operand);
    // Starts at a value other than 0, so the later check proves that the function itself set it.
    inputStatus = -1;
    CalculateTotals();
    EXPECT_STREQ(display, c.total) << "operation " << c.func;
    EXPECT_EQ(inputStatus, 0);
    EXPECT_EQ(valHolder2, strtod(c.operand, nullptr));

    // CalculateTotals has overwritten the display and inputStatus, so the same inputs are set up
    // again for the percent.
    calculator_init();
    calcFunc = c.func;
    valHolder1 = c.acc;
    snprintf(display, sizeof display, "%s", c.operand);
    inputStatus = -1;
    CalculatePercent();
    EXPECT_STREQ(display, c.percent) << "operation " << c.func;
    EXPECT_EQ(inputStatus, 0);
  }
}

TEST_F(CalculatorRules, MemoryKeysAndTheirMark)
{
  press({"5", "M+"});
  EXPECT_EQ(memorySet, 1);
  EXPECT_EQ(memory, 5);
  press({"AC"});
  EXPECT_EQ(memory, 5);  // AC keeps the memory
  EXPECT_EQ(memorySet, 1);
  // Memory still holds 5 after AC, so M- leaves 5 - 2 = 3 for MR to show.
  press({"2", "M-", "MR"});
  EXPECT_STREQ(display, "3");
  press({"MC"});
  EXPECT_EQ(memorySet, 0);
  EXPECT_EQ(memory, 0);
  press({"MR"});
  EXPECT_STREQ(display, "0");
}

TEST_F(CalculatorRules, UnaryKeysKeepTheTypingState)
{
  // "+-" while typing: the next digit is appended to its result.
  press({"1", "2", "+-", "3"});
  EXPECT_STREQ(display, "-123");
  calculator_init();
  // After "=" the next digit replaces "+-"'s result.
  press({"2", "=", "+-", "3"});
  // Appending here would have given "-23".
  EXPECT_STREQ(display, "3");
}

TEST_F(CalculatorRules, KeypadLabelsAndEmptyPositions)
{
  // Arguments are column, then row, both from 0. The keypad is 6 by 5, so (6, 0) and (0, 5) lie
  // just outside it.
  EXPECT_STREQ(Find_Button(0, 0), "HMS");
  EXPECT_STREQ(Find_Button(5, 0), "GT");
  EXPECT_STREQ(Find_Button(4, 3), "+");
  EXPECT_STREQ(Find_Button(4, 4), "+");  // the tall key covers two positions
  EXPECT_STREQ(Find_Button(2, 4), "00");
  EXPECT_STREQ(Find_Button(5, 4), "=");
  EXPECT_STREQ(Find_Button(6, 0), "");
  EXPECT_STREQ(Find_Button(0, 5), "");
  Calc_Key(Find_Button(6, 0));
  EXPECT_STREQ(display, "0");
}

TEST_F(CalculatorRules, PointerWrapsAtEveryEdge)
{
  // The pointer starts at (0, 0), so one step up or left already wraps; the two steps after that
  // wrap back.
  EXPECT_EQ(Key_Down(CALC_KEY_UP), 0);
  EXPECT_EQ(cursorY, 4);
  EXPECT_EQ(Key_Down(CALC_KEY_LEFT), 0);
  EXPECT_EQ(cursorX, 5);
  Key_Down(CALC_KEY_DOWN);
  EXPECT_EQ(cursorY, 0);
  Key_Down(CALC_KEY_RIGHT);
  EXPECT_EQ(cursorX, 0);
  EXPECT_EQ(Key_Down(CALC_KEY_SELECT), 1);
}

TEST_F(CalculatorRules, APressesTheKeyUnderThePointer)
{
  // 5 at (2, 2), + at (4, 3), 3 at (3, 3), = at (5, 4).
  const int keys[] = {CALC_KEY_DOWN, CALC_KEY_DOWN, CALC_KEY_RIGHT, CALC_KEY_RIGHT, CALC_KEY_A,
                      CALC_KEY_RIGHT, CALC_KEY_RIGHT, CALC_KEY_DOWN, CALC_KEY_A,
                      CALC_KEY_LEFT, CALC_KEY_A,
                      CALC_KEY_RIGHT, CALC_KEY_RIGHT, CALC_KEY_DOWN, CALC_KEY_A};
  for (int k : keys)
    EXPECT_EQ(Key_Down(k), 0);
  EXPECT_STREQ(display, "8");
  EXPECT_EQ(cursorX, 5);
  EXPECT_EQ(cursorY, 4);
}

}  // namespace
