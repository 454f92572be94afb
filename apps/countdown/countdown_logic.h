/* Countdown timer rules: the selected time, the d-pad steps and their
 * limits, the counting tick and the alarm commands. Owns the program state
 * of the same names. Called by countdown.c (the SDL screens) and by the tests;
 * single-threaded, no SDL inside. */
#ifndef COUNTDOWN_LOGIC_H
#define COUNTDOWN_LOGIC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Keys as the screens see them; the SDL part maps the console's buttons. */
enum {
  COUNTDOWN_KEY_NONE,
  COUNTDOWN_KEY_UP,
  COUNTDOWN_KEY_DOWN,
  COUNTDOWN_KEY_LEFT,
  COUNTDOWN_KEY_RIGHT,
  COUNTDOWN_KEY_A,
  COUNTDOWN_KEY_SELECT /* also the window's quit event */
};

#define COUNTDOWN_ALARM_START "nohup madplay -Q alarm.mp3 &"
#define COUNTDOWN_ALARM_STOP "killall madplay"
#define COUNTDOWN_ALARM_MS 3000

extern int countdownSecs;           /* selected, then remaining, seconds */
extern int running;                 /* the program goes on while 1 */
extern int counting;                /* the counting screen is active while 1 */
extern int selectedTime;            /* 1 once the user started a countdown */
extern char countdownString[256];   /* the time as shown, "MM:SS" */

/* Sets every value to its start: 01:00 selected, running, not counting. */
void countdown_init(void);

/* Formats countdownSecs into countdownString and returns it. */
const char *countdown_text(void);

/* One key on the current screen. Selection: the d-pad changes the time,
 * A starts counting. Counting: A goes back to the selection keeping the
 * remaining time. SELECT ends the program on both. Returns 1 when the time
 * changed and must be drawn again. */
int countdown_key(int key);

/* One tick of the counting screen. While time is left it takes one second
 * off and returns 0. At 0 the countdown has ended: the time is back at
 * 60 seconds, counting is over and 1 is returned; the caller then rings. */
int countdown_tick(void);

/* Plays the alarm for COUNTDOWN_ALARM_MS through the shell: run starts and
 * stops the background player, wait sleeps in between. */
void countdown_ring(int (*run)(const char *command), void (*wait)(uint32_t ms));

#ifdef __cplusplus
}
#endif

#endif
