/* The now-playing screen headless with a fake track that stands still: a
 * decoder whose reads end at once and whose position stays at 0, installed
 * as the open track (paused or playing, at a position the test sets), its
 * path naming no file, so that the loads the screen starts by itself find
 * nothing. Tests load their own play part and drive the screen's drawing
 * pass by pass. */
#ifndef ORVO_PLAYBACK_STILL_TRACK_H
#define ORVO_PLAYBACK_STILL_TRACK_H

#include <stdlib.h>

#include <string>

#include "platform/fb.h"
#include "platform/sys.h"
#include "player/playback/view_play.h"
#include "player/skin/skin.h"
#include "tests/common/fake_track.h"
#include "tests/playback/playback_test_util.h"

namespace playback_test {

class StillTrack : public PlaybackTest {
protected:
    void SetUp() override
    {
        PlaybackTest::SetUp();
        setenv("VELK_VIDEO", "headless", 1);
        ASSERT_EQ(sys_init(), 0);
        ASSERT_EQ(fb_open(320, 240), 0);
        ASSERT_EQ(skin_init(), 0);
        saved_skin_play = cfg_skin_play;
    }
    void TearDown() override
    {
        track.remove();
        snprintf(cfg_skin_play, sizeof cfg_skin_play, "%s", saved_skin_play.c_str());
        skin_exit();
        fb_close();
        sys_exit();
        PlaybackTest::TearDown();
    }

    /* A new track, open at pos ms, paused or playing. */
    void open_still(uint8_t paused, int32_t pos)
    {
        track.open(dir / "nowhere.mp3", pos, paused);
    }

    /* One pass of the screen's drawing, as the view manager makes it; true
     * when it rendered. */
    static bool pass()
    {
        view_play->updated = 0;
        view_play->draw(view_play, nullptr);
        return view_play->updated != 0;
    }

    orvo_test::FakeTrack track;
    std::string saved_skin_play;
};

}  // namespace playback_test

#endif
