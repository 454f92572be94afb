/* The sound callback at the end of a track, in process: the next entry,
 * opened ahead, follows in the same buffer when it plays in the same format,
 * the rest of the buffer is left alone when it does not, and the engine's
 * state after the change is that of any track change. */
#include <stdint.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound.h"
#include "player/playback/play_test.h"
#include "tests/common/test_util.h"
#include "tests/playback/playback_test_util.h"
#include "tests/common/decode.h"

using orvo_test::playback_fixture;
using playback_test::PlaybackTest;

namespace {

/* Never a sample of the sweep files (at half of full scale): marks what
 * the callback left unwritten. */
const int16_t kUnwritten = 0x5555;
const unsigned int kBufferBytes = 4096;

/* One call of the callback into a marked buffer. */
std::vector<int16_t> callback_once()
{
    std::vector<int16_t> buf(kBufferBytes / 2, kUnwritten);
    play_sound_callback(nullptr, buf.data(), kBufferBytes);
    return buf;
}

class GaplessEngine : public PlaybackTest {
protected:
    void SetUp() override
    {
        PlaybackTest::SetUp();
        /* The output's format as at start-up; the MP3 decoder asks for it. */
        sound_set_channels(2);
        sound_set_rate(44100);
    }
};

TEST_F(GaplessEngine, NextTrackFollowsInTheSameBufferOnlyInTheSameFormat)
{
    struct Case {
        const char *first, *second;
        bool joins;
    };
    const Case cases[] = {
        {"part1.flac", "part2.flac", true},
        {"part1.ogg", "part2.ogg", true},
        {"part1.mp3", "part2.mp3", true},
        /* Another rate: the end of the buffer stays as the output left it. */
        {"part1.flac", "part2-22k.flac", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.second);
        const std::string a = playback_fixture(c.first), b = playback_fixture(c.second);
        play_end();
        list_cur_playlist_clear();
        ASSERT_EQ(list_cur_playlist_add(a.c_str(), "a", "x"), 0);
        ASSERT_EQ(list_cur_playlist_add(b.c_str(), "b", "x"), 0);
        std::vector<int16_t> pa = orvo_test::decode_file(a), pb = orvo_test::decode_file(b);
        ASSERT_GT(pa.size(), 0u);
        ASSERT_GT(pb.size(), kBufferBytes);
        ASSERT_EQ(pa.size() % (kBufferBytes / 2) == 0, false) << "the track must end inside a buffer";

        ASSERT_EQ(play_begin(a.c_str()), 0);
        ASSERT_TRUE(orvo_test::wait_for([] { return play_test_ahead_ready() != 0; }));
        uint32_t id = play_handle_id;
        /* Every buffer up to the one in which the first track ends. */
        std::vector<int16_t> out;
        size_t calls = pa.size() / (kBufferBytes / 2) + 1;
        for (size_t i = 0; i < calls; i++) {
            std::vector<int16_t> buf = callback_once();
            out.insert(out.end(), buf.begin(), buf.end());
        }
        ASSERT_TRUE(std::equal(pa.begin(), pa.end(), out.begin()));
        /* The change is the one of any track change: closed and opened,
         * the path of the new track, playing. */
        EXPECT_EQ(play_handle_id, id + 2);
        EXPECT_STREQ(play_fpath, b.c_str());
        ASSERT_NE(play_handle, nullptr);
        EXPECT_EQ(play_paused, 0);

        std::vector<int16_t> rest(out.begin() + (long)pa.size(), out.end());
        std::vector<int16_t> next = callback_once();
        if (c.joins) {
            ASSERT_TRUE(std::equal(rest.begin(), rest.end(), pb.begin()));
            EXPECT_TRUE(std::equal(next.begin(), next.end(), pb.begin() + (long)rest.size()));
        } else {
            EXPECT_EQ(rest, std::vector<int16_t>(rest.size(), kUnwritten));
            EXPECT_TRUE(std::equal(next.begin(), next.end(), pb.begin()));
        }
    }
}

TEST_F(GaplessEngine, OneTrackJoinsPerBuffer)
{
    /* A 100-frame track in repeat order follows itself: the copy opened
     * ahead joins it, and the copy after that is opened ahead only once the
     * buffer is done, so the buffer ends there and the sound thread never
     * opens a file. */
    cfg_playback_order = 1;
    const std::string shortest = playback_fixture("short.flac");
    ASSERT_EQ(list_cur_playlist_add(shortest.c_str(), "s", "x"), 0);
    std::vector<int16_t> ps = orvo_test::decode_file(shortest);
    ASSERT_EQ(ps.size(), 200u);
    ASSERT_EQ(play_begin(shortest.c_str()), 0);
    ASSERT_TRUE(orvo_test::wait_for([] { return play_test_ahead_ready() != 0; }));
    uint32_t id = play_handle_id;
    std::vector<int16_t> buf = callback_once();
    size_t at = 0;
    for (int copy = 0; copy < 2; copy++, at += ps.size())
        ASSERT_TRUE(std::equal(ps.begin(), ps.end(), buf.begin() + (long)at)) << copy;
    for (; at < buf.size(); at++)
        ASSERT_EQ(buf[at], kUnwritten) << at;
    /* Closed, opened (the join), closed; the third copy comes from the
     * ahead thread (opened) and plays from its start at the next call. */
    ASSERT_TRUE(orvo_test::wait_for([] {
        Lock guard(&play_lock);
        return play_handle != nullptr;
    }));
    EXPECT_EQ(play_handle_id, id + 4);
    buf = callback_once();
    EXPECT_TRUE(std::equal(ps.begin(), ps.end(), buf.begin()));
}

/* The entry after the playing track was not there when it was opened ahead
 * (still being copied onto the card): at the end of the track it is tried
 * again, on the ahead thread, and plays once it opens. Still missing then,
 * playback stops, and nothing is tried any more. */
TEST_F(GaplessEngine, NextEntryThatFailedAheadIsTriedAgainAtTheEnd)
{
    const std::string a = playback_fixture("part1.flac"), b = dir / "copied.flac";
    std::vector<int16_t> pa = orvo_test::decode_file(a), pb = orvo_test::decode_file(playback_fixture("part2.flac"));
    ASSERT_GT(pb.size(), kBufferBytes / 2);
    for (bool arrives : {true, false}) {
        SCOPED_TRACE(arrives ? "arrives" : "stays missing");
        play_end();
        std::filesystem::remove(b);
        list_cur_playlist_clear();
        ASSERT_EQ(list_cur_playlist_add(a.c_str(), "a", "x"), 0);
        ASSERT_EQ(list_cur_playlist_add(b.c_str(), "b", "x"), 0);
        ASSERT_EQ(play_begin(a.c_str()), 0);
        /* The short track has its next entry opened at once: that failed. */
        ASSERT_TRUE(orvo_test::wait_for([] { return play_test_ahead_ready() != 0; }));
        if (arrives)
            std::filesystem::copy_file(playback_fixture("part2.flac"), b);
        uint32_t id = play_handle_id;
        for (size_t i = 0; i < pa.size() / (kBufferBytes / 2) + 1; i++)
            callback_once();
        /* The track ended; the sound thread opened nothing. */
        EXPECT_EQ(play_handle_id, id + 1);
        if (!arrives) {
            /* The ahead thread has its answer once the engine is idle. */
            ASSERT_TRUE(orvo_test::wait_for([] {
                Lock guard(&play_lock);
                return play_decoder != nullptr;
            }));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            Lock guard(&play_lock);
            EXPECT_EQ(play_handle, nullptr);
            EXPECT_STREQ(play_fpath, a.c_str());
            EXPECT_EQ(play_handle_id, id + 1);
            continue;
        }
        ASSERT_TRUE(orvo_test::wait_for([] {
            Lock guard(&play_lock);
            return play_handle != nullptr;
        }));
        EXPECT_STREQ(play_fpath, b.c_str());
        EXPECT_EQ(play_handle_id, id + 2);
        EXPECT_EQ(play_paused, 0);
        std::vector<int16_t> next = callback_once();
        EXPECT_TRUE(std::equal(next.begin(), next.end(), pb.begin()));
    }
}

}  // namespace
