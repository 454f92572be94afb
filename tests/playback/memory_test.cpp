/* Memory that runs out on the sound output's thread: the callback that
 * decodes and moves on to the next track gives up with a message and the
 * engine stops, instead of the exception ending the program. */
#include <pthread.h>

#include <new>
#include <string>
#include <thread>
#include <vector>

#include "player/shell/view.h"
#include "tests/playback/playback_test_util.h"

using playback_test::PlaybackTest;

namespace {

/* A decoder whose reads run out of memory. */
int fake_closed;
decoder_handle fake_handle;
int fake_close(decoder_handle *)
{
    fake_closed++;
    return 0;
}
int fake_read(decoder_handle *, void *, unsigned int)
{
    throw std::bad_alloc();
}
int64_t fake_tell(decoder_handle *)
{
    return 44100 * 5;
}
const decoder fake_decoder = {nullptr, 0, nullptr, nullptr, nullptr, fake_close, fake_read, nullptr, fake_tell};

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
    fake_closed = 0;
    fake_handle = decoder_handle{};
    fake_handle.rate = 44100;
    fake_handle.length = 44100 * 10;
    pthread_mutex_lock(&play_lock);
    play_decoder = &fake_decoder;
    play_handle = &fake_handle;
    play_paused = 0;
    snprintf(play_fpath, sizeof play_fpath, "%s", track.c_str());
    pthread_mutex_unlock(&play_lock);

    std::vector<char> buf(4096);
    int r = -2;
    EXPECT_NO_THROW(r = play_sound_callback(nullptr, buf.data(), (unsigned int)buf.size()));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(play_handle, nullptr);
    EXPECT_EQ(play_paused, 1);
    EXPECT_EQ(fake_closed, 1);
    EXPECT_EQ(messages(), std::vector<std::string>{"Out of memory."});
    EXPECT_TRUE(lock_is_free());
    /* The thread goes on: a stopped engine only waits. */
    EXPECT_EQ(play_sound_callback(nullptr, buf.data(), (unsigned int)buf.size()), 0);
}

}  // namespace
