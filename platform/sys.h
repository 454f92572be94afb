/* System start and end, and the battery.
 * sys_init reads the environment (VELK_VIDEO, VELK_AUDIO, VELK_INPUT,
 * VELK_SHOTS, VELK_BATTERY), starts the clock and loads a scripted input
 * file. Called once from the main thread before anything else of libvelk. */
#ifndef VELK_SYS_H
#define VELK_SYS_H

#include "platform/export.h"

VELK_BEGIN_DECLS

VELK_EXPORT int sys_init(void);
VELK_EXPORT int sys_exit(void);
/* Battery level in percent (0..100): VELK_BATTERY, else the first battery of
 * /sys/class/power_supply (OpenDingux; VELK_POWER_SUPPLY moves the folder),
 * else the voltage in /proc/jz/battery (Dingux; VELK_JZ_BATTERY moves it),
 * else 100. */
VELK_EXPORT int sys_get_battery_level(void);
/* The main loop's wait between passes: returns once key_check or
 * touch_check may have something to report (a window event, a key or touch
 * injected by a test, a scripted event whose time has come, the next
 * repeat of a held key), once sys_wake was called since the last wait, or
 * after timeout_ms. 1 when it returned before the timeout, else 0. While
 * the test clock is on, the clock is advanced instead of waited for. Main
 * thread. */
VELK_EXPORT int sys_wait(int timeout_ms);
/* Ends the main loop's wait now, or the next one at once; any thread. */
VELK_EXPORT void sys_wake(void);

VELK_END_DECLS

#endif
