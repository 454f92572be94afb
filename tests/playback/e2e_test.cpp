/* The real orvo-player, run headless from a copy of the program folder with
 * VELK_AUDIO=wav: what it shows on the now-playing screen and what it
 * played, sample for sample where the decoder can tell. */
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/audio/audio.h"
#include "platform/image.h"
#include "tests/common/decode.h"
#include "tests/common/fixtures.h"
#include "tests/common/player_test.h"
#include "tests/common/screen_check.h"

using orvo_test::playback_fixture;
using orvo_test::read_file;

namespace fs = std::filesystem;

namespace {

/* Runs of sound: frames whose left sample is away from zero, joined across
 * gaps shorter than 10 ms. Each run is {first frame, frame count}. */
std::vector<std::pair<size_t, size_t>> sound_runs(const std::vector<int16_t> &s)
{
    std::vector<std::pair<size_t, size_t>> runs;
    size_t frames = s.size() / 2, last = 0;
    bool in = false;
    for (size_t f = 0; f < frames; f++) {
        if (abs(s[2 * f]) < 200)
            continue;
        if (in && f - last < 441) {
            runs.back().second = f - runs.back().first + 1;
        } else {
            runs.push_back({f, 1});
            in = true;
        }
        last = f;
    }
    return runs;
}

/* Tone frequency over frames [from, from + count): rising zero crossings per second. */
int frequency(const std::vector<int16_t> &s, size_t from, size_t count)
{
    int crossings = 0;
    for (size_t f = from + 1; f < from + count && 2 * f < s.size(); f++)
        if (s[2 * (f - 1)] < 0 && s[2 * f] >= 0)
            crossings++;
    return count > 0 ? (int)((int64_t)crossings * 44100 / (int64_t)count) : 0;
}

/* Position of needle in hay at or after from, or npos. */
size_t find_at(const std::vector<int16_t> &hay, const std::vector<int16_t> &needle, size_t from)
{
    auto it = std::search(hay.begin() + (long)std::min(from, hay.size()), hay.end(), needle.begin(), needle.end());
    return it == hay.end() ? std::string::npos : (size_t)(it - hay.begin());
}

class Playing : public orvo_test::PlayerTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(orvo_test::PlayerTest::SetUp());
        /* In normal order, in Korean. */
        configure(orvo_test::test_config(dir.path()).set("lang", "ko"));
        ASSERT_EQ(audio_init(), 0);
    }
    void TearDown() override { audio_exit(); }

    int run(const std::vector<std::string> &args, const std::string &script)
    {
        return run_script(args, script, {{"VELK_AUDIO", "wav:" + wav}, {"VELK_SHOTS", shots}});
    }

    std::string wav = dir / "out.wav";
};

TEST_F(Playing, PlaysAToneOnTheNowPlayingScreen)
{
    /* The shot of the now-playing screen waits well past the 200 ms slide
     * from the list view at start-up. */
    ASSERT_EQ(run({playback_fixture("tone-1k.mp3")}, "1200 shot playing\n2500 press 0x200\n2900 shot menu\n"
                                            "3300 press 0x100\n"),
              0)
        << err;
    std::vector<int16_t> s = orvo_test::wav_samples(wav);
    auto runs = sound_runs(s);
    /* The only entry follows itself in normal order, at once and in the
     * same format: one run of 1 kHz from the whole track (one second) on,
     * however often it began again. */
    ASSERT_GE(runs.size(), 1u);
    EXPECT_GE(runs[0].second, 44100u - 2700u);
    EXPECT_NEAR(frequency(s, runs[0].first, runs[0].second), 1000, 10);
    std::vector<int16_t> pt = orvo_test::decode_file(playback_fixture("tone-1k.mp3"));
    ASSERT_GT(pt.size(), 2u * 44100u - 2u * 2700u);
    size_t at = find_at(s, std::vector<int16_t>(pt.begin(), pt.begin() + 256), 0);
    ASSERT_NE(at, std::string::npos);
    ASSERT_LE(at + pt.size(), s.size());
    EXPECT_TRUE(std::equal(pt.begin(), pt.end(), s.begin() + (long)at));

    /* The plain now-playing page with the track's tags (it has no album:
     * "(未知)"), then the main menu that key 0x200 leads to. */
    ASSERT_TRUE(orvo_test::reference_font_ready(orvo_test::dist_dir()));
    orvo_test::Shot playing = orvo_test::read_shot(shots + "/playing.png");
    orvo_test::expect_text(playing, {80, 6, 158, 18}, "正在播放", 14, orvo_test::kWhite, TEXT_ALIGN_CENTER,
                           orvo_test::rgb565(0x0B3566));
    orvo_test::expect_play_tags(playing, "Tone", "Tester", "(未知)");
    orvo_test::expect_list(orvo_test::read_shot(shots + "/menu.png"), "主菜单",
                           {"当前播放列表", "打开", "艺术家", "专辑", "流派", "曲目", "播放列表",
                            "更新媒体库", "设置"},
                           0);
    EXPECT_EQ(read_file(prog + "/current.m3u"), playback_fixture("tone-1k.mp3") + "\r\n");
}

/* The end of one track does not drop the audio still queued: every sample
 * of the first track is in the output, in one piece, before the second. */
TEST_F(Playing, TracksInARowPlayOutCompletely)
{
    const std::string a = playback_fixture("first.mp3"), b = playback_fixture("second.mp3");
    /* The command line plays its last file: b, then a in normal order. The
     * player quits once both have played out. */
    ASSERT_EQ(run({a, b}, orvo_test::kQuitAfterTwoTracks), 0) << err;
    std::vector<int16_t> s = orvo_test::wav_samples(wav), pb = orvo_test::decode_file(b), pa = orvo_test::decode_file(a);
    ASSERT_GT(pb.size(), 44100u);
    ASSERT_GT(pa.size(), 44100u);
    size_t at = find_at(s, std::vector<int16_t>(pb.begin(), pb.begin() + 256), 0);
    ASSERT_NE(at, std::string::npos);
    ASSERT_LE(at + pb.size(), s.size());
    EXPECT_TRUE(std::equal(pb.begin(), pb.end(), s.begin() + (long)at));
    size_t next = find_at(s, std::vector<int16_t>(pa.begin(), pa.begin() + 256), at + pb.size());
    ASSERT_NE(next, std::string::npos);
    /* Both play at the output's rate in stereo: the second follows at once. */
    EXPECT_EQ(next, at + pb.size());
}

/* Both files of the command line are queued and the last plays; the next
 * key moves on to the first (the next of the last entry). The last is the
 * long track, so that it has played a while when the key comes however long
 * the start took (a sanitizer build starts far slower). */
TEST_F(Playing, CommandLineQueuesAllAndNextMovesOn)
{
    const std::string a = playback_fixture("low.mp3"), b = playback_fixture("long.mp3");
    ASSERT_EQ(run({a, b}, "1500 press 0x800\n3000 press 0x100\n"), 0) << err;
    EXPECT_EQ(read_file(prog + "/current.m3u"), a + "\r\n" + b + "\r\n");
    std::vector<int16_t> s = orvo_test::wav_samples(wav);
    auto runs = sound_runs(s);
    ASSERT_GE(runs.size(), 1u);
    /* 1 kHz first, cut short well before its 8 seconds, then 500 Hz. */
    size_t first = runs[0].first;
    EXPECT_NEAR(frequency(s, first, 4410), 1000, 15);
    size_t end = s.size() / 2;
    size_t switch_at = first;
    while (switch_at + 4410 < end && frequency(s, switch_at, 4410) > 750)
        switch_at += 441;
    ASSERT_LT(switch_at + 4410, end) << "the next key did not move on";
    EXPECT_LT(switch_at - first, 44100u * 6);
    EXPECT_NEAR(frequency(s, switch_at + 4410, 4410), 500, 15);
}

/* An entry that does not open does not trap the next key: it is stepped over
 * with a message naming it. The last file given plays (1 kHz); next comes
 * round to the missing first entry and goes on to the one after it (500 Hz). */
TEST_F(Playing, NextStepsOverAMissingEntry)
{
    const std::string gone = dir / "gone.mp3", a = playback_fixture("low.mp3"), b = playback_fixture("long.mp3");
    ASSERT_EQ(run({gone, a, b}, "1500 press 0x800\n3000 press 0x100\n"), 0) << err;
    EXPECT_NE(err.find("could not be played: " + gone + "\n"), std::string::npos) << err;
    std::vector<int16_t> s = orvo_test::wav_samples(wav);
    auto runs = sound_runs(s);
    ASSERT_GE(runs.size(), 1u);
    size_t first = runs[0].first, end = s.size() / 2, at = first;
    EXPECT_NEAR(frequency(s, first, 4410), 1000, 15);
    while (at + 4410 < end && frequency(s, at, 4410) > 750)
        at += 441;
    ASSERT_LT(at + 4410, end) << "the next key did not move on";
    EXPECT_NEAR(frequency(s, at + 4410, 4410), 500, 15);
}

/* A file whose name holds a line break, given on the command line, plays but
 * is not queued (its line in "current.m3u" would come back as two entries):
 * a message says so, and the saved queue holds only the whole entries. */
TEST_F(Playing, CommandLinePathWithALineBreakIsNotQueued)
{
    const std::string a = playback_fixture("low.mp3"), broken = dir / "two\nlines.mp3";
    fs::copy_file(playback_fixture("tone-1k.mp3"), broken);
    ASSERT_EQ(run({a, broken}, "1000 press 0x100\n"), 0) << err;
    EXPECT_EQ(read_file(prog + "/current.m3u"), a + "\r\n");
    EXPECT_NE(err.find("A path with a line break cannot be queued. (" + broken + ")\n"), std::string::npos)
        << err;
    /* It played all the same: 1 kHz in the output. */
    std::vector<int16_t> s = orvo_test::wav_samples(wav);
    auto runs = sound_runs(s);
    ASSERT_GE(runs.size(), 1u);
    EXPECT_NEAR(frequency(s, runs[0].first, 4410), 1000, 15);
}

/* Pause and resume, then a seek forward: the 8-second tone plays with a
 * silent gap and ends early, and the next entry (500 Hz) follows. */
TEST_F(Playing, PauseResumeAndSeekForward)
{
    const std::string low = playback_fixture("low.mp3"), tone = playback_fixture("long.mp3");
    ASSERT_EQ(run({low, tone}, "1000 press 0x2000\n2000 press 0x2000\n2500 press 0x40\n"
                               "5600 press 0x100\n"),
              0)
        << err;
    std::vector<int16_t> s = orvo_test::wav_samples(wav);
    auto runs = sound_runs(s);
    ASSERT_GE(runs.size(), 2u) << "no pause gap";
    /* The pause: a gap of most of a second after the first run. */
    size_t gap = runs[1].first - (runs[0].first + runs[0].second);
    EXPECT_GT(gap, 44100u / 2);
    EXPECT_LT(runs[0].second, 44100u * 3 / 2);
    EXPECT_NEAR(frequency(s, runs[1].first, 4410), 1000, 15);
    /* 1 kHz from the resume until 500 Hz begins: far less than the 7 s left
     * without the seek. */
    size_t f = runs[1].first, end = s.size() / 2;
    while (f + 4410 < end && frequency(s, f, 4410) > 750)
        f += 441;
    EXPECT_LT(f - runs[1].first, 44100u * 4);
    ASSERT_LT(f + 4410, end) << "the next entry never began";
    EXPECT_NEAR(frequency(s, f + 4410, 4410), 500, 15);
}

}  // namespace
