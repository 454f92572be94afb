/* Stopwatch rules: split, start/stop/reset, the one-second tick. Called by
 * stopwatch.c and by the tests on the program's only thread. Hours are not
 * limited: 100 hours show as 100:00:00. */
#include "apps/stopwatch/stopwatch_logic.h"

#include <stdio.h>

int watchRunning = 0;
int elapsedTime = 0;
char elapsedTimeString[256] = "";
int hours = 0, minutes = 0, seconds = 0;

void stopwatch_init(void)
{
  watchRunning = 0;
  elapsedTime = 0;
  elapsedTimeString[0] = '\0';
  hours = minutes = seconds = 0;
}

const char *stopwatch_split(void)
{
  hours = elapsedTime / 3600;
  minutes = (elapsedTime - hours * 3600) / 60;
  seconds = elapsedTime % 60;
  snprintf(elapsedTimeString, sizeof elapsedTimeString, "%02d:%02d:%02d", hours, minutes,
           seconds);
  return elapsedTimeString;
}

int stopwatch_key(int key)
{
  switch (key) {
  case STOPWATCH_KEY_A:
    if (watchRunning) {
      watchRunning = 0;
      return STOPWATCH_NOTHING;
    }
    watchRunning = 1;
    return STOPWATCH_START;
  case STOPWATCH_KEY_R:
    elapsedTime = 0;
    return STOPWATCH_REDRAW;
  case STOPWATCH_KEY_SELECT:
    return STOPWATCH_QUIT;
  default:
    return STOPWATCH_NOTHING;
  }
}

const char *stopwatch_tick(void)
{
  elapsedTime++;
  return stopwatch_split();
}
