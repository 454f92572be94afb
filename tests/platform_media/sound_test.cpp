// Sound output of libvelk: the output thread calls back with silence-filled
// buffers, sound_reset works from inside the callback, a change of format
// mid-stream produces the right amount of audio in the WAV back-end, the WAV
// header is right after close, and volume, format, channel and rate calls
// check their ranges. Waits are bounded by counts of callbacks, not by time.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound.h"
#include "platform/velk_test.h"
#include "tests/common/test_util.h"

namespace {

using orvo_test::wait_for;

struct counter {
    std::atomic<int> calls{0};
    std::atomic<int> not_silent{0};
    std::atomic<int> resets{0};
    std::atomic<int> bad_size{0};
    std::atomic<bool> hold{false};      // the callback waits while set
    std::atomic<bool> holding{false};   // ... and says so
    bool reset_inside = false;
};

int count_cb(void *user, void *buffer, unsigned int bytes)
{
    counter *c = (counter *)user;
    const unsigned char *b = (const unsigned char *)buffer;
    for (unsigned int i = 0; i < bytes; i++) {
        if (b[i]) {
            c->not_silent++;
            break;
        }
    }
    if (bytes != 4096)
        c->bad_size++;
    memset(buffer, 0x11, bytes);   // dirty it: the next call must get silence again
    if (c->reset_inside && sound_reset() == 0)
        c->resets++;
    while (c->hold) {
        c->holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    c->calls++;
    return -1;   // whatever it returns, the output goes on
}

std::string temp_path(const char *name)
{
    char dir[] = "/tmp/velk-sound-XXXXXX";
    if (!mkdtemp(dir))
        return std::string();
    return std::string(dir) + "/" + name;
}

std::vector<unsigned char> read_file(const std::string &path)
{
    std::vector<unsigned char> out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    unsigned char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}

uint32_t le32(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Plays 10 buffers of stereo 44100 Hz at value A, then 5 buffers of mono
// 22050 Hz at value B (the format set at the start of the call that brings
// it), then silence.
struct stream {
    std::atomic<int> calls{0};
};

const int16_t VALUE_A = 1000, VALUE_B = -2000;

int stream_cb(void *user, void *buffer, unsigned int bytes)
{
    stream *s = (stream *)user;
    int n = s->calls;
    int16_t *out = (int16_t *)buffer;
    if (n < 10) {
        for (unsigned int i = 0; i < bytes / 2; i++)
            out[i] = VALUE_A;
    } else if (n < 15) {
        if (n == 10) {
            sound_set_channels(1);
            sound_set_rate(22050);
        }
        for (unsigned int i = 0; i < bytes / 2; i++)
            out[i] = VALUE_B;
    }
    s->calls++;
    return 0;
}

// The callbacks' records belong to the fixture, so that they outlive the
// output thread, which TearDown stops even when a test ends early.
class Sound : public ::testing::Test {
protected:
    void SetUp() override { setenv("VELK_AUDIO", "null", 1); }
    void TearDown() override
    {
        c.hold = false;
        sound_close();
        velk_test_fault_reset();
        int v = 100;
        sound_set_volume(&v, &v);
        sound_set_channels(2);
        sound_set_rate(44100);
    }
    counter c;
    stream s;
};

TEST_F(Sound, CallsBackWithSilenceAgainAndAgain)
{
    ASSERT_EQ(0, sound_open(count_cb, &c));
    EXPECT_EQ(-1, sound_open(count_cb, &c));   // already open
    ASSERT_TRUE(wait_for([&] { return c.calls >= 20; }));
    EXPECT_EQ(0, sound_close());
    EXPECT_EQ(0, c.not_silent.load());
    EXPECT_EQ(0, c.bad_size.load());
    int after = c.calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(after, c.calls.load());   // closed: no more calls
    EXPECT_EQ(0, sound_close());        // twice is harmless
}

TEST_F(Sound, ResetFromInsideTheCallback)
{
    c.reset_inside = true;
    ASSERT_EQ(0, sound_open(count_cb, &c));
    ASSERT_TRUE(wait_for([&] { return c.calls >= 10; }));
    // Each reset dropped everything queued before it; at most the one buffer
    // the callback filled (23 ms) is queued.
    EXPECT_LE(sound_get_buffer_remaining(), 1024 * 1000 / 44100);
    // Held inside the callback right after its own reset: nothing queued.
    c.hold = true;
    ASSERT_TRUE(wait_for([&] { return c.holding.load(); }));
    EXPECT_EQ(0, sound_get_buffer_remaining());
    c.hold = false;
    EXPECT_EQ(0, sound_close());
    EXPECT_GE(c.resets.load(), 10);
}

// Which buffers a reset drops, seen in the WAV file. Call 5 writes A and is
// held until the test has reset the output from its own thread: the buffer
// belongs to the dropped audio. Call 6 is held at its start while the test
// resets again, then resets the output itself and writes B, as a player
// starting a new track does: that buffer is new audio and stays.
struct resets {
    std::atomic<int> calls{0};
    std::atomic<int> held{-1};     // the call now held
    std::atomic<bool> go{false};   // lets the held call go on
};

int resets_cb(void *user, void *buffer, unsigned int bytes)
{
    resets *r = (resets *)user;
    int n = r->calls;
    int16_t *out = (int16_t *)buffer;
    auto hold = [&] {
        r->held = n;
        while (!r->go)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        r->go = false;
        r->held = -1;
    };
    if (n == 5) {
        std::fill(out, out + bytes / 2, VALUE_A);
        hold();
    } else if (n == 6) {
        hold();
        sound_reset();
        std::fill(out, out + bytes / 2, VALUE_B);
    }
    r->calls++;
    return 0;
}

TEST_F(Sound, ResetDropsTheBufferInFlightUnlessTheCallbackResetItself)
{
    std::string path = temp_path("out.wav");
    ASSERT_FALSE(path.empty());
    setenv("VELK_AUDIO", ("wav:" + path).c_str(), 1);
    resets r;
    ASSERT_EQ(0, sound_open(resets_cb, &r));
    for (int call : {5, 6}) {
        ASSERT_TRUE(wait_for([&] { return r.held == call; })) << call;
        EXPECT_EQ(0, sound_reset());
        r.go = true;
    }
    ASSERT_TRUE(wait_for([&] { return r.calls >= 7 + 6; }));
    ASSERT_EQ(0, sound_close());

    std::vector<unsigned char> wav = read_file(path);
    unlink(path.c_str());
    rmdir(path.substr(0, path.rfind('/')).c_str());
    ASSERT_GE(wav.size(), 44u);
    size_t frames_a = 0, frames_b = 0;
    const int16_t *pcm = (const int16_t *)(wav.data() + 44);
    for (size_t i = 0; i < (wav.size() - 44) / 4; i++) {
        frames_a += pcm[i * 2] == VALUE_A;
        frames_b += pcm[i * 2] == VALUE_B;
    }
    EXPECT_EQ(0u, frames_a);
    EXPECT_EQ(1024u, frames_b);
}

TEST_F(Sound, QueueStaysNearOneTenthOfASecond)
{
    ASSERT_EQ(0, sound_open(count_cb, &c));
    ASSERT_TRUE(wait_for([&] { return c.calls >= 8; }));
    int ms = sound_get_buffer_remaining();
    EXPECT_GT(ms, 0);
    EXPECT_LE(ms, 100 + 24);   // below 100 ms, plus one 4096-byte buffer
    // With the output thread held inside the callback (so that it cannot
    // refill at once), a reset leaves nothing queued.
    c.hold = true;
    ASSERT_TRUE(wait_for([&] { return c.holding.load(); }));
    EXPECT_EQ(0, sound_reset());
    EXPECT_EQ(0, sound_get_buffer_remaining());
    c.hold = false;
}

TEST_F(Sound, FormatChangeMidStreamInTheWavFile)
{
    std::string path = temp_path("out.wav");
    ASSERT_FALSE(path.empty());
    setenv("VELK_AUDIO", ("wav:" + path).c_str(), 1);
    ASSERT_EQ(0, sound_set_format(16));
    ASSERT_EQ(0, sound_set_channels(2));
    ASSERT_EQ(0, sound_set_rate(44100));
    ASSERT_EQ(0, sound_open(stream_cb, &s));
    // Calls are made only while less than 100 ms is queued, so once six more
    // buffers (140 ms) were asked for, everything before them was written.
    ASSERT_TRUE(wait_for([&] { return s.calls >= 15 + 6; }));
    EXPECT_EQ(22050, sound_rate);
    EXPECT_EQ(1, sound_chans);
    ASSERT_EQ(0, sound_close());

    std::vector<unsigned char> wav = read_file(path);
    unlink(path.c_str());
    rmdir(path.substr(0, path.rfind('/')).c_str());
    ASSERT_GE(wav.size(), 44u);
    const unsigned char *h = wav.data();
    EXPECT_EQ(0, memcmp(h, "RIFF", 4));
    EXPECT_EQ(wav.size() - 8, le32(h + 4));
    EXPECT_EQ(0, memcmp(h + 8, "WAVEfmt ", 8));
    EXPECT_EQ(16u, le32(h + 16));
    EXPECT_EQ(1, h[20] | h[21] << 8);          // PCM
    EXPECT_EQ(2, h[22] | h[23] << 8);          // stereo
    EXPECT_EQ(44100u, le32(h + 24));
    EXPECT_EQ(44100u * 4, le32(h + 28));
    EXPECT_EQ(4, h[32] | h[33] << 8);
    EXPECT_EQ(16, h[34] | h[35] << 8);
    EXPECT_EQ(0, memcmp(h + 36, "data", 4));
    EXPECT_EQ(wav.size() - 44, le32(h + 40));

    // 10 x 1024 stereo frames as they came (the file's own rate), then
    // 5 x 2048 mono frames converted to twice as many, on both sides.
    size_t frames_a = 0, frames_b = 0, other = 0, first_b = 0, last_b = 0;
    const int16_t *pcm = (const int16_t *)(wav.data() + 44);
    size_t frames = (wav.size() - 44) / 4;
    for (size_t i = 0; i < frames; i++) {
        int16_t l = pcm[i * 2], r = pcm[i * 2 + 1];
        if (l != r) {
            other++;
        } else if (l == VALUE_A) {
            frames_a++;
        } else if (abs(l - VALUE_B) <= 2) {
            if (frames_b++ == 0)
                first_b = i;
            last_b = i;
        } else if (l != 0) {
            other++;
        }
    }
    EXPECT_EQ(10u * 1024, frames_a);
    // The converter's filter rings for less than 100 frames at each step
    // into and out of B; B starts right after A and lasts its length.
    EXPECT_LE(other, 400u);
    EXPECT_NEAR(10 * 1024, (double)first_b, 100);
    EXPECT_NEAR(5 * 2048 * 2, (double)(last_b - first_b), 200);
    EXPECT_GE(frames_b, 5u * 2048 * 2 - 400);
}

// The SDL device (SDL's dummy driver here, which plays at real-time pace)
// follows the audio's rate: at the change of format the queued audio plays
// out, the device opens again at the new rate, and the calls go on; the
// queue running dry for the change is no underrun.
TEST_F(Sound, DeviceOpensAgainAtANewRate)
{
#ifndef VELK_TEST_SDL2
    GTEST_SKIP() << "this build has no SDL2 sound module (ORVO_SDL2=OFF: the console's own build)";
#endif
    setenv("VELK_AUDIO", "sdl", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    int opened = sound_open(stream_cb, &s);
    unsetenv("SDL_AUDIODRIVER");
    ASSERT_EQ(0, opened);
    ASSERT_TRUE(wait_for([&] { return s.calls >= 15 + 20; }));
    EXPECT_EQ(0u, sound_get_underruns());
    EXPECT_EQ(22050, sound_rate);
    ASSERT_EQ(0, sound_close());
}

TEST_F(Sound, WavBackEndNeedsAWritableFile)
{
    setenv("VELK_AUDIO", "wav:/nonexistent-folder/out.wav", 1);
    EXPECT_EQ(-1, sound_open(count_cb, &c));
    setenv("VELK_AUDIO", "tape", 1);
    EXPECT_EQ(-1, sound_open(count_cb, &c));
    setenv("VELK_AUDIO", "null", 1);
    EXPECT_EQ(-1, sound_open(nullptr, nullptr));
    EXPECT_EQ(0, c.calls.load());
}

TEST_F(Sound, VolumeIsClampedInPlace)
{
    int l = 100, r = 100;
    ASSERT_EQ(0, sound_get_volume(&l, &r));
    EXPECT_EQ(100, l);
    struct {
        int l, r, want_l, want_r;
    } cases[] = {{50, 60, 50, 60}, {105, -5, 100, 0}, {0, 100, 0, 100}, {-100, 1000, 0, 100}};
    for (auto &v : cases) {
        l = v.l;
        r = v.r;
        ASSERT_EQ(0, sound_set_volume(&l, &r));
        EXPECT_EQ(v.want_l, l);
        EXPECT_EQ(v.want_r, r);
        int gl = -1, gr = -1;
        ASSERT_EQ(0, sound_get_volume(&gl, &gr));
        EXPECT_EQ(v.want_l, gl);
        EXPECT_EQ(v.want_r, gr);
    }
    EXPECT_EQ(-1, sound_set_volume(nullptr, &r));
}

TEST_F(Sound, FormatChannelAndRateRanges)
{
    EXPECT_EQ(0, sound_set_format(16));
    EXPECT_EQ(-1, sound_set_format(8));
    EXPECT_EQ(-1, sound_set_format(24));
    EXPECT_EQ(-1, sound_set_channels(0));
    EXPECT_EQ(-1, sound_set_channels(3));
    EXPECT_EQ(0, sound_set_channels(1));
    EXPECT_EQ(1, sound_chans);
    EXPECT_EQ(-1, sound_set_rate(7999));
    EXPECT_EQ(-1, sound_set_rate(192001));
    EXPECT_EQ(44100, sound_rate);
    EXPECT_EQ(0, sound_set_rate(8000));
    EXPECT_EQ(8000, sound_rate);
    EXPECT_EQ(0, sound_set_rate(192000));
    EXPECT_EQ(192000, sound_rate);
    // The check changes nothing.
    struct {
        int bits, channels, rate, result;
    } checks[] = {{16, 2, 44100, 0}, {16, 1, 8000, 0}, {16, 2, 192000, 0}, {8, 2, 44100, -1},
                  {16, 3, 44100, -1}, {16, 2, 7999, -1}, {16, 1, 192001, -1}};
    for (auto &k : checks)
        EXPECT_EQ(k.result, sound_check_format(k.bits, k.channels, k.rate)) << k.channels << " " << k.rate;
    EXPECT_EQ(192000, sound_rate);
    EXPECT_EQ(1, sound_chans);
}

TEST_F(Sound, InjectedFailures)
{
    int v = 50;
    const char *ops[] = {"sound_set_format", "sound_set_channels", "sound_set_rate",
                         "sound_check_format", "sound_get_volume", "sound_set_volume"};
    for (const char *op : ops) {
        velk_test_fault(op, 1, 1);
        int r = strcmp(op, "sound_set_format") == 0     ? sound_set_format(16)
                : strcmp(op, "sound_set_channels") == 0 ? sound_set_channels(2)
                : strcmp(op, "sound_set_rate") == 0     ? sound_set_rate(44100)
                : strcmp(op, "sound_check_format") == 0 ? sound_check_format(16, 2, 44100)
                : strcmp(op, "sound_get_volume") == 0   ? sound_get_volume(&v, &v)
                                                        : sound_set_volume(&v, &v);
        EXPECT_EQ(-1, r) << op;
    }
    velk_test_fault("sound_open", 1, 1);
    EXPECT_EQ(-1, sound_open(count_cb, &c));
    ASSERT_EQ(0, sound_open(count_cb, &c));
    velk_test_fault("sound_close", 1, 1);
    EXPECT_EQ(-1, sound_close());
    EXPECT_EQ(0, sound_close());
}

}  // namespace
