/* Scripted input (VELK_INPUT) and its screenshots (VELK_SHOTS), and the
 * notes that a script's "wait" lines wait for. The script's events arrive
 * through key_check and touch_check at their time (input.h). */
#ifndef VELK_SCRIPT_H
#define VELK_SCRIPT_H

#include "platform/export.h"

VELK_BEGIN_DECLS

/* The program says that it reached a state, by a name of letters, digits,
 * '_', '-' and '.' (the player notes "ended", "scanned", "downloading"): a
 * scripted "wait NAME" line waits for it. Any thread; nothing is kept and
 * nothing done unless the script has "wait" lines. */
VELK_EXPORT void input_note(const char *name);

VELK_END_DECLS

#endif
