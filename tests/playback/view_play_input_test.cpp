/* The now-playing screen's keys and touch buttons, as one table of cases.
 * The playing track is a fake decoder handle installed in play_handle (it
 * records every seek and answers tell with a chosen frame) standing for the
 * middle entry of a three-entry playlist of real MP3 files, so that
 * previous and next start real files and the test sees which one. The play
 * part is a small three-page skin folder made by the test; the list view is
 * a stand-in that draws nothing. Each case checks the track and position,
 * the pause flag, the page, the selected view and list, and the volume. */
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/sound.h"
#include "player/lists/list.h"
#include "player/lists/list_main.h"
#include "player/playback/view_play.h"
#include "player/shell/program.h"
#include "player/shell/view.h"
#include "player/skin/skin.h"
#include "tests/common/fake_track.h"
#include "tests/playback/playback_test_util.h"

using orvo_test::playback_fixture;
using playback_test::PlaybackTest;
using shell_test::write_file;

namespace {

/* The fake track: 100 s at 44 100 Hz. */
const int32_t kRate = 44100;
// 4,410,000 frames, so the last frame is 4,409,999. The rows that seek forward turn on this
// difference of one.
const int64_t kLength = 100LL * kRate;

/* The list view while these tests run: selected, it draws nothing. */
int stub_input(view *)
{
    return 0;
}
int stub_draw(view *, framebuffer *)
{
    return 0;
}
// The initialisers go by position, so the two stubs must stay in the input and draw places.
// check() compares view_selected with view_list, which points here during the tests, so opening a
// list can be seen without a real list screen.
view stub_list_view = {nullptr, nullptr, stub_input, stub_draw, nullptr, nullptr, 0, 0, 0, 0};

/* Page 0 of the test skin: the seek bar (thousandths land on whole pixels:
 * 101 pixels wide) and one button per action. Pages 1 and 2 only show text. */
const char kPage0[] =
    "<skin version=\"0.1\">\n"
    "  <scroll x=\"10\" y=\"100\" width=\"101\" height=\"20\" type=\"part-x\" action=\"play\"/>\n"
    "  <button x=\"0\" y=\"200\" width=\"40\" height=\"40\" action=\"prev\"/>\n"
    "  <button x=\"50\" y=\"200\" width=\"40\" height=\"40\" action=\"play\" show=\"pause\"/>\n"
    "  <button x=\"50\" y=\"200\" width=\"40\" height=\"40\" action=\"pause\" hide=\"pause\"/>\n"
    "  <button x=\"100\" y=\"200\" width=\"40\" height=\"40\" action=\"next\"/>\n"
    "  <button x=\"150\" y=\"200\" width=\"40\" height=\"40\" action=\"stop\"/>\n"
    "  <button x=\"200\" y=\"200\" width=\"40\" height=\"40\" action=\"list\"/>\n"
    "</skin>\n";
const char kOtherPage[] =
    "<skin version=\"0.1\">\n"
    "  <text x=\"0\" y=\"0\" width=\"100\" height=\"20\" format=\"$title\"/>\n"
    "</skin>\n";

/* Where the seek bar and the buttons are touched. */
const int kBarY = 110, kButtonY = 220;
// Each x is the middle of its 40-pixel button, 20 for the one at 0 to 40 and 70 for the one at 50
// to 90. Play and pause share one place, where the pause state decides which is shown. 300 lies to
// the right of the last button, which ends at 240. Moving an element in kPage0 means changing
// these numbers too.
const int kPrevX = 20, kPlayPauseX = 70, kNextX = 120, kStopX = 170, kListX = 220, kOutsideX = 300;

// OPEN installs the fake handle. STOPPED leaves no handle open and only keeps the path of entry 1
// in play_fpath, as the last track.
enum Start { OPEN, STOPPED };
enum Playing { FAKE, REAL, NONE };           /* the fake track, a real file from 0, nothing */
enum Shown { PLAY, LIST_MAIN, LIST_QUEUE };  /* selected view and list */

struct Touch {
    int type;  /* 1 press, 3 move, 2 release */
    int x, y;
};

// The rows of the table fill this struct by position, so a field added or moved here shifts the
// values in every row. prepare() reads the first half, run() the keys and touches, check() the
// rest.
struct Case {
    const char *name;
    /* before */
    Start start;
    // Kept apart from tell on purpose: previous decides by this value, while the 5 s seeks start
    // from tell. The row with pos 3000 and tell at 40 s restarts the track, and the one with pos
    // 94000 and tell just under 95 s lands just under 100 s.
    int32_t pos;         /* play_pos of the fake track, ms */
    int64_t tell;        /* its decoder position, frames */
    uint8_t paused;
    unsigned int page;   /* page shown */
    // Takes effect only after the three-page skin has been loaded, so just a reload during the
    // case can bring in the other folder.
    bool other_skin;     /* cfg_skin_play names the two-page skin */
    uint32_t key0, key2;
    std::vector<Touch> touches;  /* one pass each, after the key pass */
    /* after */
    int track;           /* playlist entry in play_fpath */
    Playing playing;
    // Target frames in the order they were asked for. An empty list means that no seek may happen,
    // while {0} is one seek to the first frame.
    std::vector<int64_t> seeks;
    uint8_t paused_after;
    unsigned int page_after;
    unsigned int page_count;
    Shown shown;
    int sel;             /* cursor of the current playlist */
    // In the table this is -1 where the pass opens a list or reloads the skin, and 0 in the other
    // rows.
    int result;          /* of the last input pass */
    int vol;             /* cfg_vol, 50 before */
    int redraw;          /* view_play->redraw, cleared before; -1: not looked at */
};

class ViewPlayInput : public PlaybackTest {
protected:
    void SetUp() override
    {
        // The base class comes first, because the folders below are made under its dir.
        PlaybackTest::SetUp();
        ASSERT_EQ(skin_init(), 0);
        ASSERT_EQ(overlay_msg->init(), 0);
        skin = dir / "skin";
        other_skin = dir / "skin2";
        std::filesystem::create_directories(skin);
        std::filesystem::create_directories(other_skin);
        write_file(skin + "/play.xml", kPage0);
        write_file(skin + "/play-1.xml", kOtherPage);
        write_file(skin + "/play-2.xml", kOtherPage);
        // Two pages here against three in the first folder, so page_count alone tells which skin
        // is loaded.
        write_file(other_skin + "/play.xml", kOtherPage);
        write_file(other_skin + "/play-1.xml", kOtherPage);
        // The order matters: the case starts on entry 1, second.mp3, so previous must give
        // first.mp3 and next low.mp3.
        for (const char *name : {"first.mp3", "second.mp3", "low.mp3"}) {
            entries.push_back(playback_fixture(name));
            ASSERT_EQ(list_cur_playlist_add(entries.back().c_str(), nullptr, nullptr), 0);
        }
        list_cur_playlist_changed();
        // The globals are saved before a case can change them, and TearDown puts them back so that
        // later tests in the same program do not run with the stub list, this skin path or a
        // changed volume.
        saved_list_view = view_list;
        view_list = &stub_list_view;
        saved_skin_play = cfg_skin_play;
        saved_vol = cfg_vol;
    }
    void TearDown() override
    {
        // Playback ends first, while the fake handle, a member of this fixture, still exists and
        // the playlist and skin are still in place.
        play_end();
        // The part and the page change together under the lock, since the page points into the
        // part and would dangle once the part is freed. The loaders' threads choose pages too, so
        // they must not see one without the other.
        pthread_mutex_lock(&view_play_lock);
        if (view_play_part != nullptr)
            skin_free_part(view_play_part);
        view_play_part = nullptr;
        view_play_page = nullptr;
        pthread_mutex_unlock(&view_play_lock);
        view_list = saved_list_view;
        view_selected = nullptr;
        view_previous = nullptr;
        view_anime_started = 0;
        view_anime_pending = 0;
        list_page_selected = nullptr;
        snprintf(cfg_skin_play, sizeof cfg_skin_play, "%s", saved_skin_play.c_str());
        cfg_vol = saved_vol;
        sound_set_volume(&cfg_vol, &cfg_vol);
        main_volume_msg = -1;
        // Undone in the reverse order of SetUp, with the base class last.
        overlay_msg->exit();
        skin_exit();
        PlaybackTest::TearDown();
    }

    /* The state before a case: the fake track (or a stopped engine) as entry
     * 1, the test skin on the case's page, the now-playing view selected. */
    void prepare(const Case &c)
    {
        // Ends what the previous case left playing, perhaps a real file. The fake's records are
        // cleared only afterwards, so that a close or seek made while ending is not counted
        // against the new case.
        play_end();
        fake.seeks.clear();
        fake.closes = 0;
        fake.frame = c.tell;
        if (c.start == OPEN) {
            fake.open(entries[1], c.pos, c.paused, kRate, kLength);
        } else {
            // play_fpath is shared with the player's threads, so it is written under play_lock.
            // The rows that press play while stopped expect this path to be started again.
            pthread_mutex_lock(&play_lock);
            snprintf(play_fpath, sizeof play_fpath, "%s", entries[1].c_str());
            pthread_mutex_unlock(&play_lock);
        }
        snprintf(cfg_skin_play, sizeof cfg_skin_play, "%s", skin.c_str());
        ASSERT_EQ(view_play_load_skin(skin.c_str()), 0);
        ASSERT_EQ(view_play_part->page_count, 3u);
        // The wanted page is set along with the shown one, so that the two agree when the case
        // begins. The check after it makes sure that the page asked for was really taken, since
        // next page counts from it.
        view_play_page_wanted = view_play_choose_page((int)c.page);
        ASSERT_EQ(view_play_page_index, c.page);
        // Must come after view_play_load_skin: the three-page part stays loaded while the setting
        // already names the two-page folder, and the reload row then expects page_count to go from
        // 3 to 2 and the page from 2 to 0.
        if (c.other_skin)
            snprintf(cfg_skin_play, sizeof cfg_skin_play, "%s", other_skin.c_str());
        view_selected = view_play;
        view_previous = nullptr;
        view_anime_started = 0;
        view_anime_pending = 0;
        list_page_selected = nullptr;
        // With no entry under the cursor, a 1 found afterwards can only come from the case itself,
        // when it opens the current playlist on the playing entry.
        list_cur_playlist->sel = -1;
        // Starting from the middle of the range leaves room both ways for the step of 5, giving 55
        // or 45.
        cfg_vol = 50;
        ASSERT_EQ(sound_set_volume(&cfg_vol, &cfg_vol), 0);
        main_volume_msg = -1;
        // Cleared last, after the skin and page calls above, so that a 1 found later was set by
        // the case's own input.
        view_play->redraw = 0;
    }

    /* One key pass (when the case has keys), then one pass per touch event. */
    int run(const Case &c)
    {
        // Each pass overwrites the result, so only the last one reaches check().
        int result = 0;
        if (c.key0 != 0 || c.key2 != 0) {
            // The whole array is cleared first, so that no bit of an earlier pass is left in a
            // word this case does not set.
            memset(input_key, 0, sizeof input_key);
            input_key[0] = c.key0;
            input_key[2] = c.key2;
            // Just one of the two flags is set for a pass, so that keys and touch are tried apart
            // from each other.
            view_play->key_checked = 1;
            view_play->touch_checked = 0;
            result = view_play->input(view_play);
        }
        // Each event needs its own call, because what an event does depends on the ones before it:
        // a release on next acts only if the press was there too, and a drag along the bar must
        // not seek again.
        for (const Touch &t : c.touches) {
            memset(input_key, 0, sizeof input_key);
            input_touch_type = t.type;
            input_touch_x = t.x;
            input_touch_y = t.y;
            view_play->key_checked = 0;
            view_play->touch_checked = 1;
            result = view_play->input(view_play);
        }
        // Leaves no input marked as waiting when the next case is prepared.
        view_play->key_checked = 0;
        view_play->touch_checked = 0;
        return result;
    }

    // Finds the playlist entry whose path is in play_fpath, or -1 if none matches, which fails
    // every row because they expect 0 to 2.
    int track_index() const
    {
        for (size_t i = 0; i < entries.size(); i++)
            if (entries[i] == play_fpath)
                return (int)i;
        return -1;
    }

    // Compares the state after the passes with the second half of the case. The name and path are
    // added to the messages, since all rows share one test.
    void check(const Case &c, int result)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(track_index(), c.track) << play_fpath;
        switch (c.playing) {
        case FAKE:
            // The same handle with no close proves that the track went on or was restarted by a
            // seek, not opened anew.
            EXPECT_EQ(play_handle, &fake.handle);
            EXPECT_EQ(fake.closes, 0);
            break;
        case REAL:
            // Fatal, unlike most checks here, because tell is called on the handle next.
            ASSERT_NE(play_handle, nullptr);
            EXPECT_NE(play_handle, &fake.handle);
            EXPECT_EQ(play_decoder->tell(play_handle), 0);
            break;
        case NONE:
            EXPECT_EQ(play_handle, nullptr);
            break;
        }
        // Compares number, order and targets at once, so a second seek during a drag fails even if
        // it goes to the same frame.
        EXPECT_EQ(fake.seeks, c.seeks);
        EXPECT_EQ(play_paused, c.paused_after);
        // Stops here if the part is gone, since the lines below read through it.
        ASSERT_NE(view_play_part, nullptr);
        EXPECT_EQ(view_play_part->page_count, c.page_count);
        EXPECT_EQ(view_play_page_index, c.page_after);
        // Index and pointer must name the same page. After a reload this also shows that the
        // pointer was moved into the new part.
        EXPECT_EQ(view_play_page, &view_play_part->pages[c.page_after]);
        switch (c.shown) {
        case PLAY:
            EXPECT_EQ(view_selected, view_play);
            EXPECT_EQ(list_page_selected, nullptr);
            break;
        case LIST_MAIN:
            EXPECT_EQ(view_selected, view_list);
            EXPECT_EQ(list_page_selected, list_main);
            break;
        case LIST_QUEUE:
            EXPECT_EQ(view_selected, view_list);
            EXPECT_EQ(list_page_selected, list_cur_playlist);
            break;
        }
        EXPECT_EQ(list_cur_playlist->sel, c.sel);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(cfg_vol, c.vol);
        if (c.redraw >= 0) {
            EXPECT_EQ(view_play->redraw, c.redraw);
        }
    }

    std::string skin, other_skin;
    std::vector<std::string> entries;
    orvo_test::FakeTrack fake;
    view *saved_list_view = nullptr;
    std::string saved_skin_play;
    int saved_vol = 0;
};

TEST_F(ViewPlayInput, KeysAndTouchActOnTheTrackPageAndView)
{
    // One second as a 64-bit frame count, to write positions and seek targets in the rows: 10 * s
    // less 5 s is 5 * s, or 220,500.
    const int64_t s = kRate; /* one second in frames */
    /* A touch 50 pixels into the 101-pixel seek bar selects 500 thousandths:
     * (500 * (length - 1) + 500) / 1000 frames. */
    const int64_t half = (500 * (kLength - 1) + 500) / 1000;
    // Lies on the bar but 80 pixels in, at 800 thousandths, so a seek made by the release would
    // add frame 3,527,999 to the list. The press at 60 gives half, which is 2,205,000, exactly 50
    // s.
    const Touch release_bar = {2, 90, kBarY};
    // Many rows come in pairs around a limit. Previous changes the track at 2999 ms and restarts
    // it at 3000. Forward from 95 s less 2 frames gives 4,409,998 and is kept, while from 95 s it
    // gives 4,410,000, the length itself, and is held at 4,409,999. Rows with two key bits fix
    // which key wins.
    const Case cases[] = {
        /* name                              start    pos   tell   paused page other key0    key2  touches
         *   track playing seeks              paused_after page_after pages shown sel result vol redraw */
        {"previous at 2999 ms: previous entry", OPEN, 2999, 0, 0, 0, false, 0x400, 0, {},
            0, REAL, {}, 0, 0, 3, PLAY, -1, 0, 50, -1},
        {"previous at 3000 ms: restart", OPEN, 3000, 40 * s, 0, 0, false, 0x400, 0, {},
            1, FAKE, {0}, 0, 0, 3, PLAY, -1, 0, 50, -1},
        {"previous while stopped: previous entry", STOPPED, 0, 0, 1, 0, false, 0x400, 0, {},
            0, REAL, {}, 0, 0, 3, PLAY, -1, 0, 50, -1},
        {"next: following entry", OPEN, 5000, 5 * s, 0, 0, false, 0x800, 0, {},
            2, REAL, {}, 0, 0, 3, PLAY, -1, 0, 50, -1},
        {"previous wins over next", OPEN, 3000, 3 * s, 0, 0, false, 0x400 | 0x800, 0, {},
            1, FAKE, {0}, 0, 0, 3, PLAY, -1, 0, 50, -1},
        {"seek back 5 s", OPEN, 10000, 10 * s, 0, 0, false, 0, 0x4, {},
            1, FAKE, {5 * s}, 0, 0, 3, PLAY, -1, 0, 50, -1},
        {"seek back clamps at 0", OPEN, 2000, 2 * s, 0, 0, false, 0, 0x4, {},
            1, FAKE, {0}, 0, 0, 3, PLAY, -1, 0, 50, -1},
        {"seek back from exactly 5 s", OPEN, 5000, 5 * s, 0, 0, false, 0, 0x4, {},
            1, FAKE, {0}, 0, 0, 3, PLAY, -1, 0, 50, -1},
        {"seek forward 5 s", OPEN, 10000, 10 * s, 0, 0, false, 0, 0x40, {},
            1, FAKE, {15 * s}, 0, 0, 3, PLAY, -1, 0, 50, -1},
        {"seek forward to just below the end", OPEN, 94000, 95 * s - 2, 0, 0, false, 0, 0x40, {},
            1, FAKE, {kLength - 2}, 0, 0, 3, PLAY, -1, 0, 50, -1},
        {"seek forward reaching the length clamps", OPEN, 95000, 95 * s, 0, 0, false, 0, 0x40, {},
            1, FAKE, {kLength - 1}, 0, 0, 3, PLAY, -1, 0, 50, -1},
        {"seek forward past the end clamps", OPEN, 98000, 98 * s, 0, 0, false, 0, 0x40, {},
            1, FAKE, {kLength - 1}, 0, 0, 3, PLAY, -1, 0, 50, -1},
        {"seek while stopped does nothing", STOPPED, 0, 10 * s, 1, 0, false, 0, 0x4 | 0x40, {},
            1, NONE, {}, 1, 0, 3, PLAY, -1, 0, 50, -1},
        {"play key pauses", OPEN, 8000, 8 * s, 0, 0, false, 0x2000, 0, {},
            1, FAKE, {}, 1, 0, 3, PLAY, -1, 0, 50, 1},
        {"play key resumes", OPEN, 8000, 8 * s, 1, 0, false, 0x2000, 0, {},
            1, FAKE, {}, 0, 0, 3, PLAY, -1, 0, 50, 1},
        {"play key wins over next", OPEN, 8000, 8 * s, 0, 0, false, 0x2000 | 0x800, 0, {},
            1, FAKE, {}, 1, 0, 3, PLAY, -1, 0, 50, 1},
        {"play key while stopped restarts the last track", STOPPED, 0, 0, 1, 0, false, 0x2000, 0, {},
            1, REAL, {}, 0, 0, 3, PLAY, -1, 0, 50, -1},
        {"next page", OPEN, 1000, s, 0, 0, false, 0x1000, 0, {},
            1, FAKE, {}, 0, 1, 3, PLAY, -1, 0, 50, 1},
        {"next page wraps to the first", OPEN, 1000, s, 0, 2, false, 0x1000, 0, {},
            1, FAKE, {}, 0, 0, 3, PLAY, -1, 0, 50, 1},
        {"main menu", OPEN, 1000, s, 0, 1, false, 0x200, 0, {},
            1, FAKE, {}, 0, 1, 3, LIST_MAIN, -1, -1, 50, -1},
        {"current playlist on the playing entry", OPEN, 1000, s, 0, 0, false, 0x4000, 0, {},
            1, FAKE, {}, 0, 0, 3, LIST_QUEUE, 1, -1, 50, -1},
        {"reload reads the play part again", OPEN, 1000, s, 0, 2, true, 0x8000, 0, {},
            1, FAKE, {}, 0, 0, 2, PLAY, -1, -1, 50, 1},
        {"volume up", OPEN, 1000, s, 0, 0, false, 0, 0x1, {},
            1, FAKE, {}, 0, 0, 3, PLAY, -1, 0, 55, -1},
        {"volume down", OPEN, 1000, s, 0, 0, false, 0, 0x10, {},
            1, FAKE, {}, 0, 0, 3, PLAY, -1, 0, 45, -1},
        {"volume up wins over down", OPEN, 1000, s, 0, 0, false, 0, 0x11, {},
            1, FAKE, {}, 0, 0, 3, PLAY, -1, 0, 55, -1},

        {"press on the seek bar seeks once, dragging does not", OPEN, 1000, s, 0, 0, false, 0, 0,
            {{1, 60, kBarY}, {3, 70, kBarY}, {3, 90, kBarY}, release_bar},
            1, FAKE, {half}, 0, 0, 3, PLAY, -1, 0, 50, -1},
        {"first move onto the seek bar seeks once", OPEN, 1000, s, 0, 0, false, 0, 0,
            {{3, 60, kBarY}, {3, 80, kBarY}, release_bar},
            1, FAKE, {half}, 0, 0, 3, PLAY, -1, 0, 50, -1},
        {"a new press seeks again", OPEN, 1000, s, 0, 0, false, 0, 0,
            {{1, 60, kBarY}, release_bar, {1, 10, kBarY}, {2, 10, kBarY}},
            1, FAKE, {half, 0}, 0, 0, 3, PLAY, -1, 0, 50, -1},
        {"next released outside does nothing", OPEN, 1000, s, 0, 0, false, 0, 0,
            {{1, kNextX, kButtonY}, {3, kOutsideX, kButtonY}, {2, kOutsideX, kButtonY}},
            1, FAKE, {}, 0, 0, 3, PLAY, -1, 0, 50, -1},
        {"press outside, release on next does nothing", OPEN, 1000, s, 0, 0, false, 0, 0,
            {{1, kOutsideX, kButtonY}, {2, kNextX, kButtonY}},
            1, FAKE, {}, 0, 0, 3, PLAY, -1, 0, 50, -1},
        {"next released inside acts once", OPEN, 1000, s, 0, 0, false, 0, 0,
            {{1, kNextX, kButtonY}, {3, kNextX + 5, kButtonY}, {2, kNextX + 5, kButtonY}},
            2, REAL, {}, 0, 0, 3, PLAY, -1, 0, 50, -1},
        {"prev button at 3500 ms restarts", OPEN, 3500, 3 * s, 0, 0, false, 0, 0,
            {{1, kPrevX, kButtonY}, {2, kPrevX, kButtonY}},
            1, FAKE, {0}, 0, 0, 3, PLAY, -1, 0, 50, -1},
        {"prev button at 2999 ms: previous entry", OPEN, 2999, 0, 0, 0, false, 0, 0,
            {{1, kPrevX, kButtonY}, {2, kPrevX, kButtonY}},
            0, REAL, {}, 0, 0, 3, PLAY, -1, 0, 50, -1},
        {"pause button while playing", OPEN, 1000, s, 0, 0, false, 0, 0,
            {{1, kPlayPauseX, kButtonY}, {2, kPlayPauseX, kButtonY}},
            1, FAKE, {}, 1, 0, 3, PLAY, -1, 0, 50, 1},
        {"play button while paused", OPEN, 1000, s, 1, 0, false, 0, 0,
            {{1, kPlayPauseX, kButtonY}, {2, kPlayPauseX, kButtonY}},
            1, FAKE, {}, 0, 0, 3, PLAY, -1, 0, 50, 1},
        {"play button while stopped restarts the last track", STOPPED, 0, 0, 1, 0, false, 0, 0,
            {{1, kPlayPauseX, kButtonY}, {2, kPlayPauseX, kButtonY}},
            1, REAL, {}, 0, 0, 3, PLAY, -1, 0, 50, -1},
        {"stop button", OPEN, 1000, s, 0, 0, false, 0, 0,
            {{1, kStopX, kButtonY}, {2, kStopX, kButtonY}},
            1, NONE, {}, 1, 0, 3, PLAY, -1, 0, 50, -1},
        {"list button", OPEN, 1000, s, 0, 0, false, 0, 0,
            {{1, kListX, kButtonY}, {2, kListX, kButtonY}},
            1, FAKE, {}, 0, 0, 3, LIST_QUEUE, 1, -1, 50, -1},
    };
    for (const Case &c : cases) {
        prepare(c);
        // A failed ASSERT leaves only prepare(), not this loop, so it is asked for here. It also
        // catches one from the check() of the row before, after which no further case is run.
        if (HasFatalFailure())
            return;
        int result = run(c);
        check(c, result);
    }
}

/* While the screens slide, touch is not looked at. */
TEST_F(ViewPlayInput, TouchDuringASlideIsIgnored)
{
    // Only the fields that prepare() reads matter here. The expected values just fill the struct,
    // as check() is not called.
    Case c = {"slide", OPEN, 1000, kRate, 0, 0, false, 0, 0, {}, 1, FAKE, {}, 0, 0, 3, PLAY, -1, 0, 50, -1};
    prepare(c);
    // Set after prepare(), which clears it. The number only has to be other than zero, which marks
    // a slide as running.
    view_anime_started = 12345;
    // In the table, a press and a release on this button start entry 2, so the slide is what must
    // hold them back here.
    for (const Touch &t : {Touch{1, kNextX, kButtonY}, Touch{2, kNextX, kButtonY}}) {
        input_touch_type = t.type;
        input_touch_x = t.x;
        input_touch_y = t.y;
        view_play->touch_checked = 1;
        // A touch pass that is looked at gives 0 in the rows that stay on this screen, so -1 shows
        // that this one was turned away.
        EXPECT_EQ(view_play->input(view_play), -1);
    }
    view_play->touch_checked = 0;
    view_anime_started = 0;
    // Entry 1 still on the fake handle: neither event reached the next button.
    EXPECT_EQ(track_index(), 1);
    EXPECT_EQ(play_handle, &fake.handle);
}

}  // namespace
