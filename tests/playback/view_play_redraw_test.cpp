/* The now-playing screen renders again only when something its page shows
 * has changed: a new second of the position is drawn by a page that shows
 * the position (its time keywords, the seek bar), and not by one that shows
 * only what stays (the title, a picture). The screen runs headless on a
 * one-page play part made by the test for each case, with a still track
 * whose position the test moves. */
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tests/playback/still_track.h"

using playback_test::StillTrack;
using shell_test::write_file;

namespace {

class Redraw : public StillTrack {};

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
    open_still(0, 10000);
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
