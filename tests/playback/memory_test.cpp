/* Memory that runs out on the sound output's thread: the callback that
 * decodes and moves on to the next track gives up with a message and the
 * engine stops, instead of the exception ending the program. */
#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

#include "player/shell/view.h"
#include "tests/common/fake_track.h"
#include "tests/playback/playback_test_util.h"

using playback_test::PlaybackTest;

namespace {

std::vector<std::string> messages()
{
    std::vector<std::string> texts;
    for (linked_node *n = overlay_msg_queue.first; n != nullptr; n = n->next)
        texts.push_back(((const overlay_message *)n->item)->text);
    return texts;
}

/* Whether another thread can take play_lock, i.e. nobody kept it. */
bool lock_is_free()
{
    bool free_now = false;
    std::thread other([&free_now] {
        if (pthread_mutex_trylock(&play_lock) == 0) {
            free_now = true;
            pthread_mutex_unlock(&play_lock);
        }
    });
    other.join();
    return free_now;
}

class SoundThreadMemory : public PlaybackTest {
protected:
    void TearDown() override
    {
        overlay_msg->exit();
        PlaybackTest::TearDown();
    }
};

TEST_F(SoundThreadMemory, CallbackStopsWithAMessage)
{
    const std::string track = dir / "fake.mp3";
    ASSERT_EQ(list_cur_playlist_add(track.c_str(), "t", "x"), 0);
    overlay_msg->exit();
    /* A track whose reads run out of memory, five seconds in. */
    orvo_test::FakeTrack fake;
    fake.read = orvo_test::FakeTrack::OUT_OF_MEMORY;
    fake.frame = 44100 * 5;
    fake.open(track, 0, 0, 44100, 44100 * 10);

    std::vector<char> buf(4096);
    int r = -2;
    EXPECT_NO_THROW(r = play_sound_callback(nullptr, buf.data(), (unsigned int)buf.size()));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(play_handle, nullptr);
    EXPECT_EQ(play_paused, 1);
    EXPECT_EQ(fake.closes, 1);
    EXPECT_EQ(messages(), std::vector<std::string>{"Out of memory."});
    EXPECT_TRUE(lock_is_free());
    /* The thread goes on: a stopped engine only waits. */
    EXPECT_EQ(play_sound_callback(nullptr, buf.data(), (unsigned int)buf.size()), 0);
}

}  // namespace
