/* Countdown timer rules: time limits 00:01 to 99:59, the d-pad steps, the
 * counting tick and the alarm. Called by the SDL screens in countdown.c and
 * by the tests, on the program's only thread. */
#include "apps/countdown/countdown_logic.h"

#include <stdio.h>

#define COUNTDOWN_MIN 1
#define COUNTDOWN_MAX 5999 /* 99:59 */

int countdownSecs = 60;
int running = 1;
int counting = 0;
int selectedTime = 0;
char countdownString[256] = "";

void countdown_init(void)
{
  countdownSecs = 60;
  running = 1;
  counting = 0;
  selectedTime = 0;
  countdownString[0] = '\0';
}

const char *countdown_text(void)
{
  snprintf(countdownString, sizeof countdownString, "%02d:%02d", countdownSecs / 60,
           countdownSecs % 60);
  return countdownString;
}

static int countdown_select_key(int key)
{
  switch (key) {
  case COUNTDOWN_KEY_DOWN:
    countdownSecs = countdownSecs > 60 ? countdownSecs - 60 : COUNTDOWN_MIN;
    return 1;
  case COUNTDOWN_KEY_UP:
    /* Up reaches 99:59 from 98:59 and above; below, whole minutes. */
    countdownSecs = countdownSecs < COUNTDOWN_MAX - 60 ? countdownSecs + 60 : COUNTDOWN_MAX;
    return 1;
  case COUNTDOWN_KEY_LEFT:
    countdownSecs = countdownSecs >= 2 ? countdownSecs - 1 : COUNTDOWN_MIN;
    return 1;
  case COUNTDOWN_KEY_RIGHT:
    /* Right alone stops one short of the top, at 99:58. */
    if (countdownSecs < COUNTDOWN_MAX - 1)
      countdownSecs++;
    return 1;
  case COUNTDOWN_KEY_A:
    selectedTime = 1;
    counting = 1;
    return 0;
  default:
    return 0;
  }
}

int countdown_key(int key)
{
  if (key == COUNTDOWN_KEY_SELECT) {
    running = 0;
    return 0;
  }
  if (!counting)
    return countdown_select_key(key);
  if (key == COUNTDOWN_KEY_A)
    counting = 0;
  return 0;
}

int countdown_tick(void)
{
  if (countdownSecs > 0) {
    countdownSecs--;
    return 0;
  }
  countdownSecs = 60;
  counting = 0;
  return 1;
}

void countdown_ring(int (*run)(const char *command), void (*wait)(uint32_t ms))
{
  /* The shell's results are of no use here: without a player there is
   * simply no sound, and the timer goes on. */
  (void)run(COUNTDOWN_ALARM_START);
  wait(COUNTDOWN_ALARM_MS);
  (void)run(COUNTDOWN_ALARM_STOP);
}
