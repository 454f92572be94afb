/* A cover or lyrics that arrive from their threads while the track is
 * paused are drawn by the now-playing screen's next pass, with no key and
 * no new second of the position. The screen runs headless on a small play
 * part made by the test: two marks that show only with a cover or with
 * lyrics, and an album-cover box. The track is a fake handle that stands
 * still; its path names no file, so that the loads the screen starts by
 * itself find nothing, and the test hands the real result to the threads'
 * bodies directly. */
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <filesystem>
#include <string>

#include "platform/image.h"
#include "player/playback/view_play_cover.h"
#include "player/playback/view_play_lyrics.h"
#include "player/shell/view.h"
#include "tests/playback/still_track.h"

using playback_test::StillTrack;
using shell_test::read_file;
using shell_test::write_file;

namespace {

const char kPlayPage[] =
    "<skin version=\"0.1\">\n"
    "  <rect x=\"0\" y=\"0\" width=\"20\" height=\"20\" color=\"#0000FF\" show=\"lyrics\"/>\n"
    "  <rect x=\"40\" y=\"0\" width=\"20\" height=\"20\" color=\"#0000FF\" show=\"album_cover\"/>\n"
    "  <album_cover x=\"100\" y=\"100\" width=\"64\" height=\"64\"/>\n"
    "</skin>\n";

/* Points inside the lyrics mark, the cover mark and the cover box. */
const int kLyricsX = 10, kCoverMarkX = 50, kMarkY = 10, kCoverX = 132, kCoverY = 132;

class Arrival : public StillTrack {
protected:
    void SetUp() override
    {
        StillTrack::SetUp();
        skin = dir / "skin";
        std::filesystem::create_directories(skin);
        write_file(skin + "/play.xml", kPlayPage);
        snprintf(cfg_skin_play, sizeof cfg_skin_play, "%s", skin.c_str());
        ASSERT_EQ(view_play->init(), 0);
        open_still(1, 0);
    }
    void TearDown() override
    {
        view_play->exit();
        StillTrack::TearDown();
    }

    /* Passes until one renders nothing: the wall-clock minute may turn
     * once in between. False when the screen keeps rendering. */
    static bool settled()
    {
        for (int k = 0; k < 3; k++)
            if (!pass())
                return true;
        return false;
    }
    static uint16_t shown(int x, int y) { return view_play->frame->pixels[y * (int)view_play->frame->width + x]; }

    std::string skin;
};

TEST_F(Arrival, LyricsArrivingWhilePausedAreDrawn)
{
    ASSERT_TRUE(pass());   /* the new track */
    ASSERT_EQ(shown(kLyricsX, kMarkY), 0xFFFF);
    ASSERT_TRUE(settled());

    /* The first line is due only at 10 s: nothing of the selection changes
     * while the track stands at 0. */
    const std::string lrc = dir / "song.lrc";
    write_file(lrc, "[00:10.00]Later\n");
    auto *req = (view_play_lyrics_request *)calloc(1, sizeof(view_play_lyrics_request));
    ASSERT_NE(req, nullptr);
    req->id = play_handle_id;
    snprintf(req->lrc, sizeof req->lrc, "%s", lrc.c_str());
    snprintf(req->audio, sizeof req->audio, "%s", play_fpath);
    view_play_lyrics_thread(req);
    ASSERT_TRUE(view_play_lyrics_loaded());

    EXPECT_TRUE(pass());
    EXPECT_NE(shown(kLyricsX, kMarkY), 0xFFFF);
}

TEST_F(Arrival, CoverArrivingWhilePausedIsDrawn)
{
    ASSERT_TRUE(pass());
    ASSERT_EQ(shown(kCoverMarkX, kMarkY), 0xFFFF);
    ASSERT_EQ(shown(kCoverX, kCoverY), 0xFFFF);
    ASSERT_TRUE(settled());

    /* A track whose tag holds a red picture. */
    image *red = image_create(8, 8);
    ASSERT_NE(red, nullptr);
    for (unsigned int k = 0; k < 64; k++)
        red->pixels[k] = 0xFFFF0000u;
    const std::string png = dir / "red.png";
    ASSERT_EQ(image_write_png(red, png.c_str()), 0);
    image_free(red);
    const std::string tagged = dir / "tagged.mp3";
    write_file(tagged, orvo_test::apic_tag(read_file(png)) + std::string(400, '\xff'));
    auto *req = (view_play_cover_request *)calloc(1, sizeof(view_play_cover_request));
    ASSERT_NE(req, nullptr);
    req->id = play_handle_id;
    snprintf(req->path, sizeof req->path, "%s", tagged.c_str());
    view_play_cover_thread(req);
    ASSERT_TRUE(view_play_cover_loaded());

    /* The next pass shows that a cover exists and asks for it scaled. */
    EXPECT_TRUE(pass());
    EXPECT_NE(shown(kCoverMarkX, kMarkY), 0xFFFF);
    /* The scaling thread reports back by itself; the pass after it draws
     * the picture. Bounded: a missing answer fails, a slow one waits. */
    for (int waited = 0; waited < 20000 && view_play_scaled_cover() == nullptr; waited += 10) {
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    ASSERT_NE(view_play_scaled_cover(), nullptr);
    EXPECT_TRUE(pass());
    EXPECT_NE(shown(kCoverX, kCoverY), 0xFFFF);
}

/* Waits (bounded) until the lyrics have loaded; their state then. */
bool lyrics_arrive(int bound_ms)
{
    for (int waited = 0; waited < bound_ms && !view_play_lyrics_loaded(); waited += 10) {
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    return view_play_lyrics_loaded() != 0;
}

/* The loads are asked for at the change of track, and only those the part
 * needs: a page choice (which the loaders' threads make too) starts none.
 * The track has an ".lrc" beside it, which loads within milliseconds once
 * asked for. */
TEST_F(Arrival, LoadsAreAskedForAtTheChangeOfTrackOnly)
{
    struct Case {
        const char *name;
        const char *page0;   /* play.xml; play-1.xml is a plain page */
        bool needs_lyrics;
    };
    const Case cases[] = {
        {"a page shown with lyrics",
         "<skin version=\"0.1\" show=\"lyrics\">\n"
         "  <rect x=\"0\" y=\"0\" width=\"20\" height=\"20\" color=\"#0000FF\"/>\n"
         "</skin>\n",
         true},
        {"no lyrics anywhere",
         "<skin version=\"0.1\">\n"
         "  <rect x=\"0\" y=\"0\" width=\"20\" height=\"20\" color=\"#0000FF\"/>\n"
         "</skin>\n",
         false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string other = dir / ("skin" + std::to_string(n));
        std::filesystem::create_directories(other);
        write_file(other + "/play.xml", c.page0);
        write_file(other + "/play-1.xml", "<skin version=\"0.1\"></skin>\n");
        ASSERT_EQ(view_play_load_skin(other.c_str()), 0);
        ASSERT_EQ(view_play_part->page_count, 2u);
        open_still(1, 0);   /* a track without lyrics */
        pass();
        ASSERT_FALSE(view_play_lyrics_loaded());

        const std::string song = dir / ("song" + std::to_string(n) + ".mp3");
        write_file(song, std::string(400, '\xff'));
        write_file(dir / ("song" + std::to_string(n++) + ".lrc"), "[00:01.00]Now\n");
        track.open(song, 0, 1);
        view_play_choose_page(-1);
        EXPECT_FALSE(lyrics_arrive(300)) << "the page choice asked for the lyrics";

        EXPECT_TRUE(pass());   /* the new track */
        EXPECT_EQ(lyrics_arrive(c.needs_lyrics ? 20000 : 300), c.needs_lyrics);
        if (c.needs_lyrics) {
            /* The loader chose the page again: the one shown with lyrics. */
            Lock guard(&view_play_lock);
            EXPECT_EQ(view_play_page_index, 0u);
        }
    }
}

}  // namespace

