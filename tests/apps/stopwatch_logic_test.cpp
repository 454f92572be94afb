// Stopwatch rules: the split into hours, minutes and seconds, and the
// start, stop and reset state machine.
#include <gtest/gtest.h>

#include "apps/stopwatch/stopwatch_logic.h"

namespace {

class StopwatchRules : public ::testing::Test {
 protected:
  void SetUp() override { stopwatch_init(); }
};

TEST_F(StopwatchRules, SplitsElapsedSeconds)
{
  struct Case {
    int elapsed;
    const char *shown;
    int h, m, s;
  };
  const Case cases[] = {
    {0, "00:00:00", 0, 0, 0},       {59, "00:00:59", 0, 0, 59},
    {60, "00:01:00", 0, 1, 0},      {3599, "00:59:59", 0, 59, 59},
    {3600, "01:00:00", 1, 0, 0},    {3661, "01:01:01", 1, 1, 1},
    {360000, "100:00:00", 100, 0, 0},
  };
  for (const Case &c : cases) {
    elapsedTime = c.elapsed;
    EXPECT_STREQ(stopwatch_split(), c.shown);
    EXPECT_STREQ(elapsedTimeString, c.shown);
    EXPECT_EQ(hours, c.h);
    EXPECT_EQ(minutes, c.m);
    EXPECT_EQ(seconds, c.s);
  }
}

TEST_F(StopwatchRules, AStartsAndTheFirstSecondShowsAtOnce)
{
  EXPECT_STREQ(stopwatch_split(), "00:00:00");
  EXPECT_EQ(stopwatch_key(STOPWATCH_KEY_A), STOPWATCH_START);
  EXPECT_EQ(watchRunning, 1);
  EXPECT_STREQ(stopwatch_tick(), "00:00:01");
  EXPECT_STREQ(stopwatch_tick(), "00:00:02");
  // A stop; a restart goes on from the stopped value.
  EXPECT_EQ(stopwatch_key(STOPWATCH_KEY_A), STOPWATCH_NOTHING);
  EXPECT_EQ(watchRunning, 0);
  EXPECT_EQ(stopwatch_key(STOPWATCH_KEY_A), STOPWATCH_START);
  EXPECT_STREQ(stopwatch_tick(), "00:00:03");
}

TEST_F(StopwatchRules, ResetInEitherState)
{
  elapsedTime = 42;
  EXPECT_EQ(stopwatch_key(STOPWATCH_KEY_R), STOPWATCH_REDRAW);
  EXPECT_STREQ(stopwatch_split(), "00:00:00");
  EXPECT_EQ(watchRunning, 0);
  stopwatch_key(STOPWATCH_KEY_A);
  EXPECT_STREQ(stopwatch_tick(), "00:00:01");

  // While counting the count goes on from zero.
  elapsedTime = 99;
  EXPECT_EQ(stopwatch_key(STOPWATCH_KEY_R), STOPWATCH_REDRAW);
  EXPECT_EQ(watchRunning, 1);
  EXPECT_STREQ(stopwatch_tick(), "00:00:01");
}

TEST_F(StopwatchRules, TwoPressesInOneSecondKeepCounting)
{
  stopwatch_key(STOPWATCH_KEY_A);
  stopwatch_tick();
  stopwatch_tick();
  // Both presses are handled after the second's wait: stop, then start.
  EXPECT_EQ(stopwatch_key(STOPWATCH_KEY_A), STOPWATCH_NOTHING);
  EXPECT_EQ(stopwatch_key(STOPWATCH_KEY_A), STOPWATCH_START);
  EXPECT_EQ(watchRunning, 1);
  EXPECT_STREQ(stopwatch_tick(), "00:00:03");
  // Three presses leave it stopped.
  stopwatch_key(STOPWATCH_KEY_A);
  stopwatch_key(STOPWATCH_KEY_A);
  stopwatch_key(STOPWATCH_KEY_A);
  EXPECT_EQ(watchRunning, 0);
}

TEST_F(StopwatchRules, SelectQuitsAndOtherKeysDoNothing)
{
  EXPECT_EQ(stopwatch_key(STOPWATCH_KEY_SELECT), STOPWATCH_QUIT);
  EXPECT_EQ(stopwatch_key(STOPWATCH_KEY_NONE), STOPWATCH_NOTHING);
  EXPECT_EQ(watchRunning, 0);
  EXPECT_EQ(elapsedTime, 0);
}

}  // namespace
