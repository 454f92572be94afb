/* Resume after a restart, with the real orvo-player run headless from a copy
 * of the program folder and its sound written to a WAV file: a track that
 * played when the player quit starts again where it stopped when play is
 * pressed after the next start. The track is a tone whose frequency steps
 * up each second, so the position of any played sound is read back from the
 * WAV by its frequency. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/fixtures.h"
#include "tests/common/player_test.h"
#include "tests/shell/test_util.h"

using shell_test::file_exists;
using shell_test::read_file;
using shell_test::write_file;

namespace {

const int kRate = 44100;
/* steps.mp3: second k of the track is a tone of kBaseHz + k * kStepHz. */
const int kBaseHz = 300;
const int kStepHz = 100;
const int kSeconds = 20;

std::string steps_mp3()
{
    return orvo_test::fixture("SHELL_FIXTURES", "steps.mp3");
}

/* long.mp3: the same kind of tone for 90 seconds. */
std::string long_mp3()
{
    return orvo_test::fixture("SHELL_FIXTURES", "long.mp3");
}

std::vector<int16_t> left_of(const std::vector<int16_t> &both)
{
    std::vector<int16_t> out;
    for (size_t k = 0; k < both.size(); k += 2)
        out.push_back(both[k]);
    return out;
}

/* The left channel of the player's 16-bit stereo WAV file. */
std::vector<int16_t> wav_left(const std::string &path)
{
    return left_of(orvo_test::wav_samples(path));
}

/* The same for a player that was killed: its WAV file never got the sizes
 * of its header (44 bytes); every sample written behind it counts. */
std::vector<int16_t> killed_wav_left(const std::string &path)
{
    std::string bytes = read_file(path);
    std::vector<int16_t> both(bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0);
    if (!both.empty())
        memcpy(both.data(), bytes.data() + 44, both.size() * 2);
    return left_of(both);
}

/* First and last frame of sound (away from silence); false when silent. */
bool sound_span(const std::vector<int16_t> &s, size_t *first, size_t *last)
{
    size_t n = s.size(), a = 0;
    while (a < n && abs(s[a]) < 1000)
        a++;
    if (a == n)
        return false;
    size_t b = n - 1;
    while (abs(s[b]) < 1000)
        b--;
    *first = a;
    *last = b;
    return true;
}

/* The second of the track that frames [from, from + count) played: the
 * frequency by rising zero crossings, then the step it belongs to. */
int track_second(const std::vector<int16_t> &s, size_t from, size_t count)
{
    int crossings = 0;
    for (size_t f = from + 1; f < from + count && f < s.size(); f++)
        if (s[f - 1] < 0 && s[f] >= 0)
            crossings++;
    int hz = (int)((int64_t)crossings * kRate / (int64_t)count);
    return (hz - kBaseHz + kStepHz / 2) / kStepHz;
}

/* A fifth of a second: long enough to tell two steps apart, short enough to
 * lie within one step mostly. */
const size_t kWindow = kRate / 5;

/* The quit comes well after the presses; what is checked is read from the
 * sound, so a slow machine plays less but the same way. */
const char kPlayThenQuit[] = "2000 press 0x4000\n2600 press 0x2000\n4600 press 0x100\n";

class ResumeRun : public orvo_test::PlayerTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(file_exists(steps_mp3()));
        ASSERT_NO_FATAL_FAILURE(orvo_test::PlayerTest::SetUp());
        configure(orvo_test::test_config(dir.path()));
    }

    /* Runs the player with args and script; the left channel it played. */
    std::vector<int16_t> run(const std::vector<std::string> &args, const std::string &script)
    {
        ::remove(wav.c_str());
        EXPECT_EQ(run_script(args, script, {{"VELK_AUDIO", "wav:" + wav}}), 0) << err;
        return wav_left(wav);
    }

    /* Runs the player with args and script and kills it (SIGKILL) limit_ms
     * after its start, as a dead battery would end it; the left channel it
     * played until then. */
    std::vector<int16_t> run_killed(const std::vector<std::string> &args, const std::string &script,
                                    int limit_ms)
    {
        ::remove(wav.c_str());
        EXPECT_EQ(run_script(args, script, {{"VELK_AUDIO", "wav:" + wav}}, limit_ms), -1000)
            << "the player was to be killed while it ran: " << err;
        return killed_wav_left(wav);
    }

    /* The point resume.txt keeps: its position in ms (-1 without a file
     * in the format) and its track. */
    int32_t kept_point(std::string *track)
    {
        std::string text = read_file(prog + "/resume.txt");
        size_t head = strlen("orvo resume 1\n"), end = text.find('\n', head);
        if (text.compare(0, head, "orvo resume 1\n") != 0 || end == std::string::npos ||
            text.size() < end + 2 || text.back() != '\n')
            return -1;
        *track = text.substr(end + 1, text.size() - end - 2);
        return (int32_t)atol(text.c_str() + head);
    }

    /* The seconds of the track at the first and last sound of s. */
    void seconds(const std::vector<int16_t> &s, int *first, int *last)
    {
        size_t a, b;
        ASSERT_TRUE(sound_span(s, &a, &b));
        ASSERT_GT(b - a, 2 * kWindow);
        *first = track_second(s, a, kWindow);
        *last = track_second(s, b + 1 - kWindow, kWindow);
    }

    /* s1, the sound of a run of steps.mp3 that went 10 s on and then
     * stopped sounding (how: "paused"), left the point of steps.mp3 at the
     * second it stopped in, and play after a new start goes on from there. */
    void expect_goes_on(const std::vector<int16_t> &s1, const char *how)
    {
        int first1, last1;
        seconds(s1, &first1, &last1);
        ASSERT_GE(last1, 10);
        ASSERT_LT(last1, kSeconds);
        std::string track;
        int32_t pos = kept_point(&track);
        EXPECT_EQ(track, steps_mp3()) << "no point kept, " << how;
        EXPECT_LE(abs(pos / 1000 - last1), 1) << how << " in second " << last1 << ", kept " << pos << " ms";

        std::vector<int16_t> s2 = run({}, kPlayThenQuit);
        int first2, last2;
        seconds(s2, &first2, &last2);
        EXPECT_LE(abs(first2 - last1), 1) << how << " in second " << last1 << ", went on in " << first2;
    }

    std::string wav = dir / "out.wav";
};

TEST_F(ResumeRun, PlayAfterARestartGoesOnWhereTheLastRunStopped)
{
    /* Run 1: the track from the command line, two seeks of 5 s forward. */
    std::vector<int16_t> s1 = run({steps_mp3()}, "1500 press 0x40\n1900 press 0x40\n3500 press 0x100\n");
    int first1, last1;
    seconds(s1, &first1, &last1);
    EXPECT_EQ(first1, 0);
    ASSERT_GE(last1, 10);   /* the seeks went 10 s on */
    ASSERT_LT(last1, kSeconds);
    std::string point = read_file(prog + "/resume.txt");
    EXPECT_EQ(point.compare(0, 14, "orvo resume 1\n"), 0) << point;
    EXPECT_NE(point.find("\n" + steps_mp3() + "\n"), std::string::npos) << point;

    /* Run 2 without files: the main menu, the now-playing screen, play. */
    std::vector<int16_t> s2 = run({}, kPlayThenQuit);
    int first2, last2;
    seconds(s2, &first2, &last2);
    EXPECT_LE(abs(first2 - last1), 1) << "stopped in second " << last1 << ", went on in " << first2;

    /* Run 3 with the file on the command line: from its beginning. */
    std::vector<int16_t> s3 = run({steps_mp3()}, "2500 press 0x100\n");
    int first3, last3;
    seconds(s3, &first3, &last3);
    EXPECT_EQ(first3, 0);
}

TEST_F(ResumeRun, AKeptPositionPastTheEndPlaysFromTheStart)
{
    write_file(prog + "/current.m3u", steps_mp3() + "\r\n");
    write_file(prog + "/resume.txt", "orvo resume 1\n999999\n" + steps_mp3() + "\n");
    int first, last;
    seconds(run({}, kPlayThenQuit), &first, &last);
    EXPECT_EQ(first, 0);
}

TEST_F(ResumeRun, APointOfATrackNotQueuedIsIgnored)
{
    /* Play with no last track does nothing: no sound at all. */
    write_file(prog + "/current.m3u", "");
    write_file(prog + "/resume.txt", "orvo resume 1\n5000\n" + steps_mp3() + "\n");
    std::vector<int16_t> s = run({}, kPlayThenQuit);
    size_t a, b;
    EXPECT_FALSE(sound_span(s, &a, &b));
    /* Nothing played: the file is left as it was. */
    EXPECT_EQ(read_file(prog + "/resume.txt"), "orvo resume 1\n5000\n" + steps_mp3() + "\n");
}

/* The library update stops playback, so that the scan has the decoders to
 * itself; that is no stop by the listener: the point of the track stays
 * through the update and the quit after it, and the next start goes on
 * from there. */
TEST_F(ResumeRun, ALibraryUpdateKeepsTheListenersPlace)
{
    std::string music = dir / "music";
    ASSERT_EQ(mkdir(music.c_str(), 0755), 0);
    configure(orvo_test::test_config(music));
    /* Two seeks of 5 s forward; to the lists (the current playlist), to
     * the main menu; down to "更新媒体库" (entry 7), chosen; quit once the
     * update is done. */
    std::vector<std::string> lines = {"press 0x40", "press 0x40", "press 0x4000", "press 0x200"};
    for (int k = 0; k < 7; k++)
        lines.push_back("press 0x10");
    lines.push_back("press 0x2000");
    lines.push_back("wait scanned 30000");
    lines.push_back("press 0x100");
    std::vector<int16_t> s1 = run({steps_mp3()}, orvo_test::script_lines(1500, lines));
    EXPECT_EQ(err.find("no \"scanned\""), std::string::npos) << err;
    expect_goes_on(s1, "stopped by the update");
}

/* A hard stop (SIGKILL, as a dead battery) right after a pause: the next
 * start goes on where the pause was. */
TEST_F(ResumeRun, HardStopAfterAPauseGoesOnWhereItPaused)
{
    /* Two seeks of 5 s forward, then pause; killed well after the pause. */
    std::vector<int16_t> s1 = run_killed({steps_mp3()}, "1500 press 0x40\n1900 press 0x40\n3000 press 0x2000\n", 8000);
    expect_goes_on(s1, "paused");
}

/* A hard stop after the track ended by itself and the next one began: the
 * point is the new track, kept when it began. */
TEST_F(ResumeRun, HardStopAfterTheNextTrackBeganKeepsTheNewTrack)
{
    std::string other = dir / "other.mp3";
    write_file(other, read_file(steps_mp3()));
    /* The last file given plays first; three seeks bring it near its end,
     * and the first entry follows. */
    run_killed({other, steps_mp3()}, "1000 press 0x40\n1300 press 0x40\n1600 press 0x40\n", 11000);
    std::string track;
    int32_t pos = kept_point(&track);
    EXPECT_EQ(track, other);
    EXPECT_GE(pos, 0);
    EXPECT_LT(pos, 1000) << "kept when the track began";
}

/* A hard stop while a track plays: the point is at most a minute behind.
 * Eleven seeks of 5 s bring the track to 55 s; it plays on past a minute
 * before the kill. The next start goes on from there. */
TEST_F(ResumeRun, HardStopWhilePlayingLosesAtMostAMinute)
{
    std::string presses;
    for (int k = 0; k < 11; k++)
        presses += std::to_string(1000 + 300 * k) + " press 0x40\n";
    std::vector<int16_t> s1 = run_killed({long_mp3()}, presses, 14000);
    int first1, last1;
    seconds(s1, &first1, &last1);
    ASSERT_GE(last1, 61) << "the track was to play past a minute";
    std::string track;
    int32_t pos = kept_point(&track);
    EXPECT_EQ(track, long_mp3());
    EXPECT_GE(pos, 60000);
    EXPECT_LE(pos, last1 * 1000 + 1000);

    std::vector<int16_t> s2 = run({}, kPlayThenQuit);
    int first2, last2;
    seconds(s2, &first2, &last2);
    EXPECT_LE(abs(first2 * 1000 - pos), 1000) << "kept " << pos << " ms, went on in second " << first2;
    EXPECT_LE(last1 - first2, 60) << "played to second " << last1 << ", went on in " << first2;
}

}  // namespace
