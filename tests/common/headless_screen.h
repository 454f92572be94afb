/* The platform of the in-process screen tests: started headless with no
 * faults injected, on the fake clock (at 1 000 000 ms), with the 320 x 240
 * screen open; with skins, also the skin engine and the program folder's
 * font. Call up through ASSERT_NO_FATAL_FAILURE, down in the same way with
 * the same skins. Needs ORVO_TEST_DIST (the test's CMakeLists.txt defines
 * it). */
#ifndef ORVO_TEST_HEADLESS_SCREEN_H
#define ORVO_TEST_HEADLESS_SCREEN_H

#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "libs/font/font.h"
#include "platform/fb.h"
#include "platform/sys.h"
#include "platform/velk_test.h"
#include "player/skin/skin.h"
#include "tests/common/test_util.h"

namespace orvo_test {

inline void headless_screen_up(bool skins)
{
    velk_test_fault_reset();
    setenv("VELK_VIDEO", "headless", 1);
    ASSERT_EQ(sys_init(), 0);
    velk_test_clock(1);
    velk_test_clock_set(1000000);
    ASSERT_EQ(fb_open(320, 240), 0);
    if (skins) {
        ASSERT_EQ(skin_init(), 0);
        ASSERT_EQ(font_open((dist_dir() + "/KestilAquaEJ.ttf").c_str()), 0);
    }
}

inline void headless_screen_down(bool skins)
{
    if (skins) {
        font_close();
        skin_exit();
    }
    fb_close();
    sys_exit();
    velk_test_clock(0);
}

}  // namespace orvo_test

#endif
