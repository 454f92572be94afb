/* The player program: start-up, main loop, shutdown, and the program-wide
 * state beside them (run flags, automatic power-off, input of the pass).
 * main() is main_run(); the steps are separate functions so that tests can
 * drive one loop pass at a time. Everything here runs on the main thread,
 * except that the self-update thread writes program_restarting and then
 * program_running, byte flags read at the top of each pass (the lyrics
 * thread reads program_running too): every access to them is an atomic
 * access of the byte. */
#ifndef ORVO_SHELL_PROGRAM_H
#define ORVO_SHELL_PROGRAM_H

#include <stddef.h>
#include <stdint.h>

extern uint8_t program_running;      /* the main loop runs while nonzero */
extern uint8_t program_restarting;   /* start the executable again after shutdown */

extern int main_auto_off_mode;       /* automatic power-off delay in s; <= 0: none */
extern int main_auto_off_started;    /* clock_sec when that delay began */
extern int main_last_input;          /* clock_sec of the last key or touch event */
extern int main_last_battery;        /* clock_sec of the last battery look; -1 */
extern int main_volume_msg;          /* overlay id of the volume message; -1 */
extern const char *main_cfg_path;    /* configuration file, "config.txt" */

/* Input of this pass, filled by input_check and shared with every screen.
 * Words of input_key: 0 keys gone down, 1 unused, 2 gone down or repeating,
 * 3 held. The view manager moves the two checked flags into the selected
 * view and clears them, so a view sees an event once. */
extern uint32_t input_key[4];
extern uint8_t input_key_checked;
extern int input_touch_x;            /* screen pixels; -1 at start */
extern int input_touch_y;
extern int input_touch_type;         /* 1 down, 3 move, 2 release; -1 at start */
extern uint8_t input_touch_checked;

int program_init(void);
int program_exit(void);
/* Ends the main loop at its next test; the shutdown follows in order. */
void program_power_off(void);
/* Volume by delta on both channels, shown in one blue message; 0 or -1. */
int program_change_volume(int delta);
/* The change of one press of a volume key, up or down. */
#define PROGRAM_VOLUME_STEP 5
/* text and a newline on standard error. */
void program_perror(const char *text);
/* Reports a memory allocation that failed in the work named by where: a
 * line on standard error and a red "Out of memory." message. The work was
 * given up; the program goes on. Any thread (the overlay queue is locked). */
void program_out_of_memory(const char *where);
/* A server host taken from the environment: a name or address with an
 * optional port, nothing that would change the rest of a URL. 1 or 0. */
int program_host_valid(const char *host);
int program_get_battery_level(void);
void input_check(void);

/* The main loop waits between passes for what it has to react to: input
 * (the platform knows when a held key repeats or a scripted event is due),
 * a wake from another thread, the next second of clock_sec (the battery
 * look, display off, automatic power-off, whatever counts seconds on a
 * screen), and the earliest time that work of the pass asked for. Work
 * that must run again at a time of its own (a slide frame, a message that
 * expires, a lyrics line that becomes due, a module's periodic job) asks
 * with program_wake_at during the pass; anything that must be shown or
 * done as soon as possible asks with program_wake. */
/* The next pass is wanted at clock_msec msec at the latest (main thread,
 * during a pass; the earliest wish of the pass counts). */
void program_wake_at(int msec);
/* A pass is wanted now: ends the loop's wait; any thread. */
void program_wake(void);
/* Milliseconds the loop may wait after this pass, before any input or wake. */
int main_loop_timeout(void);
/* The wait between two passes. */
void main_loop_wait(void);

/* Start-up steps 1 to 22, with the track of the last run put back (stopped)
 * when no audio files are given; 0, or -1 after the failing step's message (or an
 * unknown option). */
int main_start(int argc, char **argv);
/* One pass of the main loop (without the wait after it). */
void main_loop_pass(void);
/* Shutdown steps 1 to 14, all of them whatever start-up reached, after the
 * playing track was kept for the next start (resume.h); 0, or -1
 * when a step failed. */
int main_stop(void);
/* The whole program: start-up, loop, shutdown and the restart after a
 * self-update; 0 or -1 (exit status 255). */
int main_run(int argc, char **argv);

#endif
