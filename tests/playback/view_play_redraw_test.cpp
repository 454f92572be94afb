/* The now-playing screen renders again only when something its page shows
 * has changed: a new second of the position is drawn by a page that shows
 * the position (its time keywords, the seek bar), and not by one that shows
 * only what stays (the title, a picture). The screen runs headless on a
 * one-page play part made by the test for each case; the track is a fake
 * handle that stands still, its position set by the test. */
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/fb.h"
#include "platform/sys.h"
#include "player/playback/view_play.h"
#include "player/skin/skin.h"
#include "tests/playback/playback_test_util.h"

using playback_test::PlaybackTest;
using shell_test::write_file;

namespace {

int still_close(decoder_handle *)
{
    return 0;
}
int still_read(decoder_handle *, void *, unsigned int)
{
    return 0;
}
int64_t still_tell(decoder_handle *)
{
    return 0;
}
const decoder still_decoder = {nullptr, 0, nullptr, nullptr, nullptr, still_close, still_read, nullptr, still_tell};

class Redraw : public PlaybackTest {
protected:
    void SetUp() override
    {
        PlaybackTest::SetUp();
        setenv("VELK_VIDEO", "headless", 1);
        ASSERT_EQ(sys_init(), 0);
        ASSERT_EQ(fb_open(320, 240), 0);
        ASSERT_EQ(skin_init(), 0);
        saved_skin_play = cfg_skin_play;
        handle = decoder_handle{};
        handle.rate = 44100;
        handle.length = 44100 * 100;
        pthread_mutex_lock(&play_lock);
        snprintf(play_fpath, sizeof play_fpath, "%s", (dir / "nowhere.mp3").c_str());
        play_decoder = &still_decoder;
        play_handle = &handle;
        play_handle_id++;
        play_pos = 10000;
        play_paused = 0;
        pthread_mutex_unlock(&play_lock);
    }
    void TearDown() override
    {
        pthread_mutex_lock(&play_lock);
        play_handle = nullptr;
        play_decoder = nullptr;
        play_paused = 1;
        play_pos = 0;
        pthread_mutex_unlock(&play_lock);
        snprintf(cfg_skin_play, sizeof cfg_skin_play, "%s", saved_skin_play.c_str());
        skin_exit();
        fb_close();
        sys_exit();
        PlaybackTest::TearDown();
    }

    /* One pass of the screen's drawing; true when it rendered. */
    static bool pass()
    {
        view_play->updated = 0;
        view_play->draw(view_play, nullptr);
        return view_play->updated != 0;
    }

    decoder_handle handle;
    std::string saved_skin_play;
};

TEST_F(Redraw, NewSecondOnlyForAPageThatShowsThePosition)
{
    struct Case {
        const char *page;   /* the elements of the page */
        bool redraws;
    };
    const Case cases[] = {
        {"<text x=\"0\" y=\"0\" width=\"200\" height=\"20\" format=\"$title\"/>", false},
        {"<rect x=\"0\" y=\"0\" width=\"20\" height=\"20\" color=\"#0000FF\"/>", false},
        {"<text x=\"0\" y=\"0\" width=\"200\" height=\"20\" format=\"$title - $02mins:$02secs\"/>", true},
        {"<text x=\"0\" y=\"0\" width=\"200\" height=\"20\" format=\"$secs\"/>", true},
        {"<scroll x=\"0\" y=\"0\" width=\"100\" height=\"10\" type=\"fill-x\" action=\"play\"/>", true},
        {"<text x=\"0\" y=\"0\" width=\"200\" height=\"20\" format=\"$$mins\"/>", true},
        {"<text x=\"0\" y=\"0\" width=\"200\" height=\"20\" format=\"$lmins:$02lsecs\"/>", false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page);
        std::string skin = dir / ("skin" + std::to_string(n++));
        std::filesystem::create_directories(skin);
        write_file(skin + "/play.xml", std::string("<skin version=\"0.1\">\n  ") + c.page + "\n</skin>\n");
        snprintf(cfg_skin_play, sizeof cfg_skin_play, "%s", skin.c_str());
        ASSERT_EQ(view_play->init(), 0);
        EXPECT_TRUE(pass()) << "the first pass renders";
        /* Nothing changed; the wall-clock minute may turn once meanwhile. */
        if (pass()) {
            EXPECT_FALSE(pass());
        }
        {
            Lock guard(&play_lock);
            play_pos += 1000;
        }
        EXPECT_EQ(pass(), c.redraws);
        EXPECT_FALSE(pass());
        view_play->exit();
    }
}

}  // namespace
