// Countdown timer rules: the d-pad limits, the counting tick running out to
// the alarm, A going back with the remaining time, SELECT.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/countdown/countdown_logic.h"

namespace {

// Steps the timer's global state by hand, with key codes and explicit ticks in place of real time,
// and checks the text, the flags and the return values. Init puts the timer on the selection
// screen, A switches between selection and counting, and a tick that returns 1 marks the moment to
// ring. Ringing is a separate call that takes its command and wait functions as arguments, so the
// test can log them.
class CountdownRules : public ::testing::Test {
 protected:
  void SetUp() override { countdown_init(); }
};

TEST_F(CountdownRules, StartsOnTheSelectionAtOneMinute)
{
  EXPECT_STREQ(countdown_text(), "01:00");
  EXPECT_EQ(running, 1);
  EXPECT_EQ(counting, 0);
  EXPECT_EQ(selectedTime, 0);
}

TEST_F(CountdownRules, DpadStepsStayWithinTheLimits)
{
  struct Case {
    int from;
    int key;
    const char *shown;
  };
  // Up and Right have different ceilings: Up stops at 5999 seconds (99 * 60 + 59), Right at 5998.
  // Right at 5999 leaves the value alone and does not pull it down.
  const Case cases[] = {
    {60, COUNTDOWN_KEY_DOWN, "00:01"},   // Down from 01:00 floors at 00:01
    {1, COUNTDOWN_KEY_DOWN, "00:01"},
    {90, COUNTDOWN_KEY_DOWN, "00:30"},
    {61, COUNTDOWN_KEY_DOWN, "00:01"},
    {1, COUNTDOWN_KEY_LEFT, "00:01"},    // Left at 00:01 stays
    {2, COUNTDOWN_KEY_LEFT, "00:01"},
    {60, COUNTDOWN_KEY_LEFT, "00:59"},
    {60, COUNTDOWN_KEY_UP, "02:00"},
    {5939, COUNTDOWN_KEY_UP, "99:59"},   // from 98:59
    {5938, COUNTDOWN_KEY_UP, "99:58"},   // from 98:58
    {5999, COUNTDOWN_KEY_UP, "99:59"},
    {59, COUNTDOWN_KEY_RIGHT, "01:00"},
    {5997, COUNTDOWN_KEY_RIGHT, "99:58"},
    {5998, COUNTDOWN_KEY_RIGHT, "99:58"},
    {5999, COUNTDOWN_KEY_RIGHT, "99:59"},
  };
  for (const Case &c : cases) {
    countdown_init();
    countdownSecs = c.from;
    // The return value is 1 even when a limit keeps the time unchanged, as with Down at 00:01.
    EXPECT_EQ(countdown_key(c.key), 1) << c.from << " key " << c.key;
    EXPECT_STREQ(countdown_text(), c.shown) << c.from << " key " << c.key;
    EXPECT_EQ(counting, 0);
  }
}

TEST_F(CountdownRules, RightAloneStopsAtNinetyNineFiftyEight)
{
  // Eight presses reach 5998; the other twelve must change nothing.
  countdownSecs = 5990;
  for (int i = 0; i < 20; i++)
    countdown_key(COUNTDOWN_KEY_RIGHT);
  EXPECT_STREQ(countdown_text(), "99:58");
  countdown_key(COUNTDOWN_KEY_UP);
  EXPECT_STREQ(countdown_text(), "99:59");
}

// Shared by the two callbacks below, which are passed as plain functions and have no object to
// write to. Clear it before each use.
std::vector<std::string> ring_log;

int record_run(const char *command)
{
  ring_log.push_back(std::string("run ") + command);
  return 0;
}

// Only logs the time, so the three seconds of ringing cost the test nothing.
void record_wait(uint32_t ms)
{
  ring_log.push_back("wait " + std::to_string(ms));
}

TEST_F(CountdownRules, OneSecondRunsOutToTheAlarmAndBackToOneMinute)
{
  countdownSecs = 1;
  countdown_key(COUNTDOWN_KEY_A);
  EXPECT_EQ(counting, 1);
  EXPECT_EQ(selectedTime, 1);

  EXPECT_EQ(countdown_tick(), 0);  // first number shown: 00:00
  EXPECT_STREQ(countdown_text(), "00:00");
  EXPECT_EQ(counting, 1);

  EXPECT_EQ(countdown_tick(), 1);  // the next tick rings
  EXPECT_EQ(counting, 0);
  // The time goes back to one minute, not to the one second that was selected.
  EXPECT_STREQ(countdown_text(), "01:00");

  ring_log.clear();
  countdown_ring(record_run, record_wait);
  EXPECT_EQ(ring_log, (std::vector<std::string>{"run nohup madplay -Q alarm.mp3 &", "wait 3000",
                                                "run killall madplay"}));
}

TEST_F(CountdownRules, AWhileCountingKeepsTheRemainingTime)
{
  countdownSecs = 40;
  countdown_key(COUNTDOWN_KEY_A);
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(countdown_tick(), 0);
  EXPECT_STREQ(countdown_text(), "00:37");
  // The d-pad does nothing on the counting screen.
  EXPECT_EQ(countdown_key(COUNTDOWN_KEY_UP), 0);
  EXPECT_EQ(countdown_key(COUNTDOWN_KEY_A), 0);
  EXPECT_EQ(counting, 0);
  EXPECT_EQ(running, 1);
  EXPECT_STREQ(countdown_text(), "00:37");
  // Back on the selection the d-pad works again from there.
  countdown_key(COUNTDOWN_KEY_RIGHT);
  EXPECT_STREQ(countdown_text(), "00:38");
}

TEST_F(CountdownRules, SelectEndsTheProgramFromBothScreens)
{
  countdown_key(COUNTDOWN_KEY_SELECT);
  EXPECT_EQ(running, 0);
  // The first SELECT left running at 0, so without a fresh start the second check would pass by
  // itself.
  countdown_init();
  countdown_key(COUNTDOWN_KEY_A);
  countdown_key(COUNTDOWN_KEY_SELECT);
  EXPECT_EQ(running, 0);
}

}  // namespace
