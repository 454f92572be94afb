/* Nothing slow holds up the sound output: while a track plays through the
 * real sound output (paced in real time), the main thread's slowest paths
 * run on a slow card, and the output never runs dry. Each case reads the
 * output's underrun count before and after:
 *   - a playlist of 5000 entries loaded, its file read slowly;
 *   - "current.m3u" saved on a card whose every file open takes 300 ms;
 *   - the next track an MP3 with a 4 MiB tag, on a card where opening it
 *     takes 300 ms. */
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/file.h"
#include "platform/sound.h"
#include "platform/velk_test.h"
#include "tests/common/test_util.h"
#include "tests/playback/playback_test_util.h"

using orvo_test::wait_for;
using orvo_test::playback_fixture;
using playback_test::PlaybackTest;

namespace {

/* Opening this file takes 300 ms. */
std::string slow_file;

void slow_open(const char *path)
{
    if (slow_file == path)
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

class Underrun : public PlaybackTest {
protected:
    void SetUp() override
    {
        PlaybackTest::SetUp();
        setenv("VELK_AUDIO", "null", 1);
        ASSERT_EQ(sound_open(play_sound_callback, nullptr), 0);
    }
    void TearDown() override
    {
        velk_test_fault_reset();
        file_test_set_open_hook(nullptr);
        play_end();
        EXPECT_EQ(sound_close(), 0);
        PlaybackTest::TearDown();
    }

    /* Starts path and lets the output fill: the count from then on. */
    unsigned int play_and_settle(const std::string &path)
    {
        EXPECT_EQ(play_begin(path.c_str()), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return sound_get_underruns();
    }
};

TEST_F(Underrun, SlowPathsOfTheMainThreadLeaveTheOutputFilled)
{
    /* 5000 entries, read in 4 KiB pieces of 10 ms each. */
    std::string m3u;
    for (int i = 0; i < LIST_CUR_PLAYLIST_MAX; i++) {
        char line[64];
        snprintf(line, sizeof line, "/music/album-%02d/track-%04d.mp3\r\n", i / 100, i);
        m3u += line;
    }
    const std::string big_list = dir / "big.m3u";
    orvo_test::write_file(big_list, m3u);

    /* A tone behind a 4 MiB ID3v2 tag (a picture). */
    const std::string tagged = dir / "tagged.mp3";
    orvo_test::write_file(tagged, orvo_test::apic_tag(std::string((4u << 20) - 64, 'p')) +
                                      orvo_test::read_file(playback_fixture("tone-1k.mp3")));

    struct Case {
        const char *what;
        void (*run)(const std::string &arg);
        std::string arg;
    };
    const Case cases[] = {
        {"a 5000-entry playlist loaded",
         [](const std::string &file) {
             velk_test_slow("list_cur_playlist_read", 10);
             EXPECT_EQ(list_cur_playlist_load(file.c_str(), 0, nullptr, 0), 0);
             velk_test_slow("list_cur_playlist_read", 0);
             EXPECT_EQ(list_cur_playlist_cur->count, (unsigned int)LIST_CUR_PLAYLIST_MAX);
         },
         big_list},
        {"current.m3u saved to a slow card",
         [](const std::string &) {
             velk_test_slow("file_fopen", 300);
             list_cur_playlist_add(playback_fixture("low.mp3").c_str(), "l", "x");
             list_cur_playlist_changed();
             velk_test_slow("file_fopen", 0);
         },
         ""},
        {"the next track an MP3 with a 4 MiB tag",
         [](const std::string &file) {
             slow_file = file;
             file_test_set_open_hook(slow_open);
             list_cur_playlist_clear();
             list_cur_playlist_add(playback_fixture("tone-1k.mp3").c_str(), "t", "x");
             list_cur_playlist_add(file.c_str(), "big", "x");
             list_cur_playlist_changed();
             play_begin(playback_fixture("tone-1k.mp3").c_str());
             bool reached = wait_for([&] {
                 Lock guard(&play_lock);
                 return file == play_fpath;
             });
             EXPECT_TRUE(reached);
             file_test_set_open_hook(nullptr);
         },
         tagged},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unsigned int before = play_and_settle(playback_fixture("long.mp3"));
        c.run(c.arg);
        /* What was queued before the slow path has played out since. */
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(sound_get_underruns(), before);
    }
}

}  // namespace
