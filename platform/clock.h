/* Monotonic clock counters. clock_msec counts milliseconds from sys_init and
 * is never 0, so callers may keep 0 as "not started"; clock_sec is
 * clock_msec / 1000. Safe on any thread. */
#ifndef VELK_CLOCK_H
#define VELK_CLOCK_H

#include "platform/export.h"

VELK_BEGIN_DECLS

VELK_EXPORT int clock_sec(void);
VELK_EXPORT int clock_msec(void);
VELK_EXPORT void clock_msleep(int ms);

VELK_END_DECLS

#endif
