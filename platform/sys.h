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
 * /sys/class/power_supply, else 100. */
VELK_EXPORT int sys_get_battery_level(void);

VELK_END_DECLS

#endif
