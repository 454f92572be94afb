/* Stopwatch rules: the elapsed whole seconds, their split into hours,
 * minutes and seconds, and the start/stop/reset state machine. Owns the
 * program state of the same names. Called by stopwatch.c (SDL drawing and
 * keys) and by the tests; single-threaded, no SDL inside. */
#ifndef STOPWATCH_LOGIC_H
#define STOPWATCH_LOGIC_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
  STOPWATCH_KEY_NONE,
  STOPWATCH_KEY_A,
  STOPWATCH_KEY_R,
  STOPWATCH_KEY_SELECT /* also the window's quit event */
};

/* What the screen has to do after a key. */
enum {
  STOPWATCH_NOTHING,
  STOPWATCH_START,  /* counting begins: run the counting loop */
  STOPWATCH_REDRAW, /* the time changed: draw it */
  STOPWATCH_QUIT
};

extern int watchRunning;              /* 1 while the stopwatch counts */
extern int elapsedTime;               /* elapsed seconds */
extern char elapsedTimeString[256];   /* "%02d:%02d:%02d" */
extern int hours, minutes, seconds;   /* the split time */

/* Stopped at zero. */
void stopwatch_init(void);

/* Splits elapsedTime and formats elapsedTimeString; returns it. */
const char *stopwatch_split(void);

/* A starts a stopped watch (STOPWATCH_START) or stops a counting one (the
 * counting loop ends after its current second); R resets to zero in either
 * state; SELECT quits. */
int stopwatch_key(int key);

/* One second of the counting loop: adds it and formats the time. */
const char *stopwatch_tick(void);

#ifdef __cplusplus
}
#endif

#endif
