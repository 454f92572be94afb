// The console's sound devices without the console: OSS on a FIFO (the
// frames arrive whole, with the volume, through short writes too), OSS and
// ALSA drivers played by an ioctl hook (only the codec's nine rates are
// asked for, whatever the driver echoes; ALSA's parameters, its silence
// filling, the drain's tail, a recovered underrun), and a busy device or a
// refused setting, after which the output goes on without sound.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <linux/soundcard.h>
#include <sys/ioctl.h>
#include <sound/asound.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound.h"
#include "platform/velk_test.h"
#include "tests/common/test_util.h"
#include "tests/platform_console/fifo_reader.h"

namespace {

using orvo_test::TempDir;
using orvo_test::wait_for;
using orvo_test::fifo_reader;

// A callback that counts its frames: left 1000 + k, right the same
// negated, for frame k = 0, 1, ... (k wrapping at 20000), at the rate the
// test asked for.
struct ramp {
    std::atomic<int> next{0};
    std::atomic<int> calls{0};
    std::atomic<int> rate_at{0};      // from this call on, ...
    std::atomic<int> new_rate{0};     // ... this rate
};

int ramp_cb(void *user, void *buffer, unsigned int bytes)
{
    ramp *r = (ramp *)user;
    int call = r->calls++;
    if (r->rate_at && call == r->rate_at)
        sound_set_rate(r->new_rate);
    int16_t *out = (int16_t *)buffer;
    for (unsigned int i = 0; i < bytes / 4; i++) {
        int n = r->next++;
        out[i * 2] = (int16_t)(1000 + n % 20000);
        out[i * 2 + 1] = (int16_t)-(1000 + n % 20000);
    }
    return 0;
}

// The frames that are not silence, in order.
std::vector<int> audible_left(const std::vector<int16_t> &s)
{
    std::vector<int> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        if (s[i] || s[i + 1])
            out.push_back(s[i]);
    return out;
}

// One stand-in driver for both devices, set up by each test.
struct fake_driver {
    std::mutex lock;
    std::vector<int> speeds;          // OSS: SNDCTL_DSP_SPEED asked
    int refuse_speed = 0;             // OSS: errno for SNDCTL_DSP_SPEED
    std::vector<unsigned int> rates;  // ALSA: HW_PARAMS rates
    unsigned long silence_size = 0, boundary = 0, silence_threshold = 1;
    int prepares = 0, drains = 0, drops = 0;
    int xrun_at = -1;                 // ALSA: this write answers EPIPE once
    bool short_writes = false;        // ALSA: each write takes half the frames
    int writes = 0;
    std::vector<int16_t> frames;      // ALSA: what WRITEI_FRAMES got
    std::vector<size_t> drain_at;     // frames written when each drain came
};

fake_driver *driver;

int driver_hook(const char *device, int, unsigned long request, void *arg)
{
    fake_driver &d = *driver;
    std::unique_lock<std::mutex> g(d.lock);
    if (strcmp(device, "dsp") == 0) {
        switch (request) {
        case SNDCTL_DSP_SETFRAGMENT:
        case SNDCTL_DSP_SETFMT:
        case SNDCTL_DSP_CHANNELS:
        case SNDCTL_DSP_SYNC:
            return 0;   // taken, echoed as asked
        case SNDCTL_DSP_SPEED:
            d.speeds.push_back(*(int *)arg);
            if (d.refuse_speed) {
                errno = d.refuse_speed;
                return -1;
            }
            return 0;   // echoes whatever it was asked, as the Dingux driver does
        case SNDCTL_DSP_GETOSPACE: {
            audio_buf_info *b = (audio_buf_info *)arg;
            b->fragstotal = 4;
            b->fragsize = 2048;
            b->bytes = 4096;
            b->fragments = 2;
            return 0;
        }
        }
        errno = EINVAL;
        return -1;
    }
    if (strcmp(device, "pcm") != 0)
        return VELK_IOCTL_PASS;
    switch (request) {
    case SNDRV_PCM_IOCTL_HW_PARAMS: {
        auto *p = (struct snd_pcm_hw_params *)arg;
        auto iv = [&](int param) { return &p->intervals[param - SNDRV_PCM_HW_PARAM_FIRST_INTERVAL]; };
        auto mask = [&](int param) { return p->masks[param - SNDRV_PCM_HW_PARAM_FIRST_MASK].bits[0]; };
        unsigned int rate = iv(SNDRV_PCM_HW_PARAM_RATE)->min;
        bool nine = rate == 8000 || rate == 11025 || rate == 12000 || rate == 16000 ||
                    rate == 22050 || rate == 24000 || rate == 32000 || rate == 44100 ||
                    rate == 48000;
        if (!nine || iv(SNDRV_PCM_HW_PARAM_RATE)->max != rate ||
            mask(SNDRV_PCM_HW_PARAM_ACCESS) != 1u << SNDRV_PCM_ACCESS_RW_INTERLEAVED ||
            mask(SNDRV_PCM_HW_PARAM_FORMAT) != 1u << SNDRV_PCM_FORMAT_S16_LE ||
            iv(SNDRV_PCM_HW_PARAM_CHANNELS)->min != 2 || iv(SNDRV_PCM_HW_PARAM_CHANNELS)->max != 2) {
            errno = EINVAL;
            return -1;
        }
        d.rates.push_back(rate);
        iv(SNDRV_PCM_HW_PARAM_PERIOD_SIZE)->min = iv(SNDRV_PCM_HW_PARAM_PERIOD_SIZE)->max = 512;
        iv(SNDRV_PCM_HW_PARAM_BUFFER_SIZE)->min = iv(SNDRV_PCM_HW_PARAM_BUFFER_SIZE)->max = 2048;
        return 0;
    }
    case SNDRV_PCM_IOCTL_SW_PARAMS: {
        auto *s = (struct snd_pcm_sw_params *)arg;
        d.silence_size = s->silence_size;
        d.silence_threshold = s->silence_threshold;
        d.boundary = s->boundary;
        return 0;
    }
    case SNDRV_PCM_IOCTL_PREPARE:
        d.prepares++;
        return 0;
    case SNDRV_PCM_IOCTL_DRAIN:
        d.drains++;
        d.drain_at.push_back(d.frames.size() / 2);
        return 0;
    case SNDRV_PCM_IOCTL_DROP:
        d.drops++;
        return 0;
    case SNDRV_PCM_IOCTL_DELAY:
        *(snd_pcm_sframes_t *)arg = 0;
        return 0;
    case SNDRV_PCM_IOCTL_WRITEI_FRAMES: {
        auto *x = (struct snd_xferi *)arg;
        if (d.writes++ == d.xrun_at) {
            errno = EPIPE;
            return -1;
        }
        const int16_t *f = (const int16_t *)x->buf;
        snd_pcm_uframes_t took = d.short_writes && x->frames > 1 ? x->frames / 2 : x->frames;
        d.frames.insert(d.frames.end(), f, f + took * 2);
        x->result = (snd_pcm_sframes_t)took;
        g.unlock();
        // About four times real time: the device's pace, roughly.
        std::this_thread::sleep_for(std::chrono::microseconds(x->frames * 5));
        return 0;
    }
    }
    errno = ENOTTY;
    return -1;
}

class ConsoleSound : public ::testing::Test {
protected:
    void SetUp() override
    {
        driver = &drv;
        unsetenv("VELK_DSP");
        unsetenv("VELK_PCM");
    }
    void TearDown() override
    {
        sound_close();
        velk_test_ioctl_hook(nullptr);
        velk_test_fault_reset();
        int v = 100;
        sound_set_volume(&v, &v);
        sound_set_channels(2);
        sound_set_rate(44100);
        setenv("VELK_AUDIO", "null", 1);
    }
    // A path that stands for the ALSA device: the hook answers its ioctls.
    std::string pcm_file()
    {
        std::string p = dir / "pcmC0D0p";
        FILE *f = fopen(p.c_str(), "w");
        if (f)
            fclose(f);
        return p;
    }
    std::vector<int> alsa_audible()
    {
        std::lock_guard<std::mutex> g(drv.lock);
        return audible_left(drv.frames);
    }
    TempDir dir;
    fake_driver drv;
    ramp r;
};

// True when seq begins with n frames of the ramp (times num / den).
bool is_ramp(const std::vector<int> &seq, size_t n, int num = 1, int den = 1)
{
    if (seq.size() < n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (seq[i] != (int)(1000 + i % 20000) * num / den)
            return false;
    return true;
}

TEST_F(ConsoleSound, OssOnAFifoGetsEveryFrameWithTheVolume)
{
    for (int short_writes = 0; short_writes < 2; short_writes++) {
        SCOPED_TRACE(short_writes ? "every write short" : "whole writes");
        std::string path = dir / (short_writes ? "dsp-short" : "dsp");
        fifo_reader reader(path);
        setenv("VELK_AUDIO", "oss", 1);
        setenv("VELK_DSP", path.c_str(), 1);
        if (short_writes)
            velk_test_fault("dsp.write", 1, -1);   // half of each write goes through
        int v = 50;
        sound_set_volume(&v, &v);
        ramp rr;
        ASSERT_EQ(sound_open(ramp_cb, &rr), 0);
        EXPECT_TRUE(wait_for([&] { return audible_left(reader.samples()).size() >= 40000; }));
        sound_close();
        std::vector<int> seq = audible_left(reader.samples());
        EXPECT_TRUE(is_ramp(seq, 40000, 50, 100)) << seq.size() << " frames, first " << seq[0];
        velk_test_fault_reset();
    }
}

TEST_F(ConsoleSound, OssAsksOnlyForTheCodecsRatesWhateverItEchoes)
{
    std::string path = dir / "dsp";
    fifo_reader reader(path);
    velk_test_ioctl_hook(driver_hook);
    setenv("VELK_AUDIO", "oss", 1);
    setenv("VELK_DSP", path.c_str(), 1);
    // 37800 Hz is none of the nine: converted to 48 kHz; then 22050 is one.
    ASSERT_EQ(sound_set_rate(37800), 0);
    r.rate_at = 30;
    r.new_rate = 22050;
    ASSERT_EQ(sound_open(ramp_cb, &r), 0);
    EXPECT_TRUE(wait_for([&] {
        std::lock_guard<std::mutex> g(drv.lock);
        return drv.speeds.size() >= 3;
    }));
    sound_close();
    std::lock_guard<std::mutex> g(drv.lock);
    // Opened at 44.1 kHz before any audio, then the audio's rates.
    ASSERT_EQ(drv.speeds.size(), 3u);
    EXPECT_EQ(drv.speeds[0], 44100);
    EXPECT_EQ(drv.speeds[1], 48000);
    EXPECT_EQ(drv.speeds[2], 22050);
}

TEST_F(ConsoleSound, BusyOrMissingDeviceGoesOnWithoutSound)
{
    struct { const char *audio, *env, *op; int err; const char *text; } cases[] = {
        {"oss", "VELK_DSP", "dsp.open", EBUSY, "Device or resource busy"},
        {"alsa", "VELK_PCM", "pcm.open", EBUSY, "Device or resource busy"},
        {"oss", "VELK_DSP", nullptr, 0, "No such file or directory"},
        {"alsa", "VELK_PCM", nullptr, 0, "No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.audio) + " " + c.text);
        setenv("VELK_AUDIO", c.audio, 1);
        setenv(c.env, c.op ? pcm_file().c_str() : (dir / "missing").c_str(), 1);
        if (c.op) {
            velk_test_fault(c.op, 1, 1);
            velk_test_fault_errno(c.op, c.err);
        }
        ramp rr;
        testing::internal::CaptureStderr();
        int opened = sound_open(ramp_cb, &rr);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(opened, 0);
        EXPECT_NE(err.find(c.text), std::string::npos) << err;
        EXPECT_NE(err.find("the sound goes nowhere"), std::string::npos) << err;
        // The callback still runs: the player plays on, unheard.
        EXPECT_TRUE(wait_for([&] { return rr.calls > 3; }));
        EXPECT_EQ(sound_close(), 0);
        velk_test_fault_reset();
    }
}

TEST_F(ConsoleSound, RefusedSettingIsAClearMessage)
{
    velk_test_ioctl_hook(driver_hook);
    drv.refuse_speed = EINVAL;
    std::string path = dir / "dsp";
    fifo_reader reader(path);
    setenv("VELK_AUDIO", "oss", 1);
    setenv("VELK_DSP", path.c_str(), 1);
    testing::internal::CaptureStderr();
    int opened = sound_open(ramp_cb, &r);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(opened, 0);
    EXPECT_NE(err.find("refuses the rate (44100 Hz): Invalid argument"), std::string::npos) << err;
    sound_close();

    // ALSA: the hardware parameters refused at the first ioctl.
    setenv("VELK_AUDIO", "alsa", 1);
    setenv("VELK_PCM", pcm_file().c_str(), 1);
    velk_test_fault("pcm.ioctl", 1, 1);
    testing::internal::CaptureStderr();
    opened = sound_open(ramp_cb, &r);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(opened, 0);
    EXPECT_NE(err.find("refuses 16-bit stereo at the rate (44100 Hz)"), std::string::npos) << err;
}

TEST_F(ConsoleSound, AlsaPlaysEveryFrameAndFillsWithSilence)
{
    velk_test_ioctl_hook(driver_hook);
    drv.xrun_at = 5;   // an underrun of the device: prepared again, nothing lost
    setenv("VELK_AUDIO", "alsa", 1);
    setenv("VELK_PCM", pcm_file().c_str(), 1);
    int v = 25;
    sound_set_volume(&v, &v);
    ASSERT_EQ(sound_open(ramp_cb, &r), 0);
    EXPECT_TRUE(wait_for([&] { return alsa_audible().size() >= 40000; }));
    sound_close();
    EXPECT_TRUE(is_ramp(alsa_audible(), 40000, 25, 100));
    std::lock_guard<std::mutex> g(drv.lock);
    ASSERT_EQ(drv.rates.size(), 1u);
    EXPECT_EQ(drv.rates[0], 44100u);
    // The played part of the buffer becomes silence: no old audio again.
    EXPECT_EQ(drv.silence_threshold, 0u);
    EXPECT_NE(drv.boundary, 0u);
    EXPECT_EQ(drv.silence_size, drv.boundary);
    EXPECT_EQ(drv.prepares, 2);   // the open, and after the underrun
    EXPECT_EQ(drv.drops, 1);      // the close drops what is left
}

TEST_F(ConsoleSound, AlsaWritesTheRestOfAShortWrite)
{
    velk_test_ioctl_hook(driver_hook);
    drv.short_writes = true;
    setenv("VELK_AUDIO", "alsa", 1);
    setenv("VELK_PCM", pcm_file().c_str(), 1);
    ASSERT_EQ(sound_open(ramp_cb, &r), 0);
    EXPECT_TRUE(wait_for([&] { return alsa_audible().size() >= 40000; }));
    sound_close();
    EXPECT_TRUE(is_ramp(alsa_audible(), 40000));
}

TEST_F(ConsoleSound, AlsaDrainsWithATailBeforeANewRate)
{
    velk_test_ioctl_hook(driver_hook);
    setenv("VELK_AUDIO", "alsa", 1);
    setenv("VELK_PCM", pcm_file().c_str(), 1);
    r.rate_at = 20;
    r.new_rate = 96000;   // none of the nine: played at 48 kHz
    ASSERT_EQ(sound_open(ramp_cb, &r), 0);
    EXPECT_TRUE(wait_for([&] {
        std::lock_guard<std::mutex> g(drv.lock);
        return drv.rates.size() >= 2 && drv.frames.size() / 2 > drv.drain_at[0] + 10000;
    }));
    sound_close();
    std::lock_guard<std::mutex> g(drv.lock);
    ASSERT_EQ(drv.rates.size(), 2u);
    EXPECT_EQ(drv.rates[1], 48000u);
    ASSERT_EQ(drv.drains, 1);
    // Before the drain: the audio of the old rate whole, then at least
    // 1024 frames of silence for codecs that stop short of the end.
    std::vector<int16_t> before(drv.frames.begin(), drv.frames.begin() + (long)drv.drain_at[0] * 2);
    std::vector<int> seq = audible_left(before);
    EXPECT_TRUE(is_ramp(seq, 20 * 1024));
    size_t silent = 0;
    while (silent < drv.drain_at[0] && before[before.size() - 2 - silent * 2] == 0)
        silent++;
    EXPECT_GE(silent, 1024u);
}

}
