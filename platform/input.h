/* Keys and touch. Both are polled from the main thread once per loop pass.
 *
 * key_check fills four key masks: word 0 keys that went down since the last
 * poll, word 1 keys that went up, word 2 keys that went down or auto-repeat
 * (400 ms after going down, then every 100 ms), word 3 keys held now; it
 * returns nonzero when word 0, 1 or 2 is not empty.
 * touch_check reports one touch event per call (type 1 down, 3 move, 2 up,
 * coordinates in screen pixels) and returns nonzero when it reported one.
 * Scripted input (VELK_INPUT) and scripted screenshots arrive through these
 * two calls at their time. */
#ifndef VELK_INPUT_H
#define VELK_INPUT_H

#include <stdint.h>
#include "platform/export.h"
/* input_note, for the programs that note states for scripts. */
#include "platform/script.h"

VELK_BEGIN_DECLS

/* Key bits as the player uses them. */
enum {
    KEY_UP = 0x1,
    KEY_LEFT = 0x4,
    KEY_DOWN = 0x10,
    KEY_RIGHT = 0x40,
    KEY_QUIT = 0x100,
    KEY_MENU = 0x200,
    KEY_PAGE_UP = 0x400,
    KEY_PAGE_DOWN = 0x800,
    KEY_X = 0x1000,
    KEY_A = 0x2000,
    KEY_SWITCH = 0x4000,
    KEY_Y = 0x8000,
    KEY_VOL_UP = 0x10000,
    KEY_VOL_DOWN = 0x20000
};

enum { TOUCH_DOWN = 1, TOUCH_UP = 2, TOUCH_MOVE = 3 };

VELK_EXPORT int key_open(void);
VELK_EXPORT int key_close(void);
VELK_EXPORT int key_check(uint32_t keys[4]);
VELK_EXPORT int touch_open(void);
VELK_EXPORT int touch_close(void);
VELK_EXPORT int touch_check(int *x, int *y, int *type);

VELK_END_DECLS

#endif
