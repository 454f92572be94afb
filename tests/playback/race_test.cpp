/* The playback engine between the sound output's thread and the main
 * thread, with the interleaving scripted through the engine's test points
 * (play_test.h): at a point of one thread the test runs the other thread's
 * step and gives it a fixed time to finish. Where the engine holds
 * play_lock at that point, the other step waits for the lock and comes
 * after; where it does not, the step lands in the middle of the engine's
 * own, which is the race each test looks for.
 *   - A track started from the main thread while a track ends by itself is
 *     the track that plays, not the entry after it.
 *   - A pause pressed while the track ends applies to a track that is open:
 *     the engine is never stopped with its pause flag cleared.
 *   - A track started while the next one joins the ended one in the same
 *     sound buffer drops the old audio whole: no piece of the ended track
 *     comes back after the cut. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound.h"
#include "player/playback/play_test.h"
#include "player/playback/view_play.h"
#include "player/shell/program.h"
#include "tests/common/decode.h"
#include "tests/common/test_util.h"
#include "tests/playback/playback_test_util.h"

using orvo_test::wait_for;
using orvo_test::playback_fixture;
using playback_test::PlaybackTest;

namespace {

/* How long a step of the other thread is given at a point. */
const auto kStepTime = std::chrono::milliseconds(300);

/* The step of the other thread, run once at the first call of a point. */
struct Script {
    int point = -1;
    std::atomic<bool> fired{false};
    std::atomic<bool> done{false};
    void (*step)(void) = nullptr;
    std::thread thread;
    std::atomic<bool> *stop_sound = nullptr;   /* set after the step */
};

Script script;

void at_point(int point)
{
    if (point != script.point || script.fired.exchange(true))
        return;
    script.thread = std::thread([] {
        script.step();
        script.done = true;
    });
    auto until = std::chrono::steady_clock::now() + kStepTime;
    while (!script.done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (script.stop_sound)
        *script.stop_sound = true;
}

/* The sound output's thread without the sound output: the engine's
 * callback as fast as it returns, until stop is set or limit passes. */
class SoundThread {
public:
    SoundThread(std::chrono::milliseconds limit, std::atomic<bool> *stop)
    {
        thread_ = std::thread([stop, limit] {
            std::vector<char> buf(4096);
            auto until = std::chrono::steady_clock::now() + limit;
            while (!*stop && std::chrono::steady_clock::now() < until)
                play_sound_callback(nullptr, buf.data(), (unsigned int)buf.size());
        });
    }
    ~SoundThread() { join(); }
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::thread thread_;
};

class Race : public PlaybackTest {
protected:
    void SetUp() override
    {
        PlaybackTest::SetUp();
        script.point = -1;
        script.fired = false;
        script.done = false;
        script.stop_sound = nullptr;
        play_test_point = at_point;
    }
    void TearDown() override
    {
        play_test_point = nullptr;
        if (script.thread.joinable())
            script.thread.join();
        PlaybackTest::TearDown();
    }

    void queue(const std::vector<std::string> &paths)
    {
        for (const std::string &p : paths)
            ASSERT_EQ(list_cur_playlist_add(p.c_str(), "t", "x"), 0);
        list_cur_playlist_changed();
    }

    static std::string fpath()
    {
        Lock guard(&play_lock);
        return play_fpath;
    }
};

std::string started;   /* the track the main thread's step starts */

TEST_F(Race, TrackStartedWhileATrackEndsIsTheOneThatPlays)
{
    const std::string a = playback_fixture("first.mp3"), b = playback_fixture("second.mp3");
    started = playback_fixture("tone-1k.mp3");
    queue({a, b, started, playback_fixture("low.mp3")});
    ASSERT_EQ(play_begin(a.c_str()), 0);
    ASSERT_TRUE(wait_for([] { return play_test_ahead_ready() != 0; }));

    std::atomic<bool> stop{false};
    script.point = PLAY_POINT_TRACK_END;
    script.step = [] { play_begin(started.c_str()); };
    script.stop_sound = &stop;
    SoundThread sound(std::chrono::milliseconds(20000), &stop);
    sound.join();
    script.thread.join();
    ASSERT_TRUE(script.fired);
    EXPECT_EQ(fpath(), started) << "the entry after the started track plays instead";
    Lock guard(&play_lock);
    EXPECT_NE(play_handle, nullptr);
}

TEST_F(Race, PauseWhileTheTrackEndsLeavesNoStoppedEngineUnpaused)
{
    /* Not queued: nothing follows the track, which stops at its end. */
    ASSERT_EQ(play_begin(playback_fixture("first.mp3").c_str()), 0);
    ASSERT_TRUE(wait_for([] { return play_test_ahead_ready() != 0; }));

    /* The play key of the now-playing screen; at the point where the
     * toggle has decided, the sound thread plays the rest of the track. */
    script.point = PLAY_POINT_PAUSE;
    script.step = [] {
        std::atomic<bool> stop{false};
        SoundThread sound(kStepTime, &stop);
        auto until = std::chrono::steady_clock::now() + kStepTime;
        while (std::chrono::steady_clock::now() < until) {
            {
                Lock guard(&play_lock);
                if (play_handle == nullptr)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stop = true;
    };
    input_key[0] = input_key[2] = input_key[3] = 0x2000;
    view_play->key_checked = 1;
    view_play->input(view_play);
    view_play->key_checked = 0;
    input_key[0] = input_key[2] = input_key[3] = 0;
    script.thread.join();
    ASSERT_TRUE(script.fired);

    Lock guard(&play_lock);
    if (play_handle == nullptr)
        EXPECT_EQ(play_paused, 1) << "stopped, yet not paused: the next track would play";
    else
        EXPECT_EQ(play_paused, 1) << "the pause was lost";
}

/* Frame index in hay where frames [from, from + count) of needle lie, at
 * or after frame start, or -1. */
long find_piece(const std::vector<int16_t> &hay, const std::vector<int16_t> &needle, long from,
                long count, long start)
{
    if ((size_t)(from + count) * 2 > needle.size() || (size_t)start * 2 > hay.size())
        return -1;
    auto first = needle.begin() + from * 2, last = first + count * 2;
    auto it = std::search(hay.begin() + start * 2, hay.end(), first, last);
    while (it != hay.end() && (it - hay.begin()) % 2 != 0)
        it = std::search(it + 1, hay.end(), first, last);
    return it == hay.end() ? -1 : (long)(it - hay.begin()) / 2;
}

TEST_F(Race, TrackStartedDuringAJoinDropsTheOldAudioWhole)
{
    /* Two halves of one sweep join; at the join the main thread starts
     * another track. Heard through the WAV sink. */
    const std::string a = playback_fixture("part1.flac"), b = playback_fixture("part2.flac");
    started = playback_fixture("first.mp3");
    queue({a, b});
    const std::string wav = dir / "out.wav";
    std::vector<int16_t> pa = orvo_test::decode_file(a), ps = orvo_test::decode_file(started);
    ASSERT_GT(pa.size(), 2u * 8192u);
    script.point = PLAY_POINT_TRACK_JOINED;
    script.step = [] { play_begin(started.c_str()); };
    setenv("VELK_AUDIO", ("wav:" + wav).c_str(), 1);
    ASSERT_EQ(sound_open(play_sound_callback, nullptr), 0);
    ASSERT_EQ(play_begin(a.c_str()), 0);
    bool changed = wait_for([] { return script.done.load(); });
    /* Half a second of the started track. */
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    play_end();
    EXPECT_EQ(sound_close(), 0);
    unsetenv("VELK_AUDIO");
    ASSERT_TRUE(changed);

    std::vector<int16_t> out = orvo_test::wav_samples(wav);
    /* The first track from its start, as far as it was heard... */
    long at = find_piece(out, pa, 2048, 256, 0);
    ASSERT_GE(at, 0) << "the first track is not in the output";
    at -= 2048;
    long heard = 0;
    while ((size_t)(heard + 1) * 2 <= pa.size() && (size_t)(at + heard + 1) * 2 <= out.size() &&
           out[(at + heard) * 2] == pa[heard * 2] && out[(at + heard) * 2 + 1] == pa[heard * 2 + 1])
        heard++;
    /* ...and none of its end after the cut. */
    long tail = (long)pa.size() / 2 - 128;
    if (heard < tail) {
        EXPECT_EQ(find_piece(out, pa, tail, 128, at + heard), -1)
            << "the end of the first track comes back after it was cut at frame " << heard;
    }
    /* The started track from its first buffer on. */
    EXPECT_GE(find_piece(out, ps, 0, 4096, 0), 0) << "the started track's first frames are missing";
}

}  // namespace
