// The real orvo-player run headless with the console's sound and buttons
// standing on FIFOs: its track arrives on the OSS device sample for sample
// (the volume at 100), and a push of the power slider on the input device
// ends it in order.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <linux/input.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/common/decode.h"
#include "tests/common/fixtures.h"
#include "tests/common/player_test.h"
#include "tests/platform_console/fifo_reader.h"

namespace {

using orvo_test::wait_for;

// One event as the kernel writes it: two time fields of its long (32
// bits on the console), then type, code and value.
std::string event(uint16_t type, uint16_t code, int32_t value)
{
    size_t at = 2 * sizeof(long);
    std::string r(at + 8, '\0');
    memcpy(&r[at], &type, 2);
    memcpy(&r[at + 2], &code, 2);
    memcpy(&r[at + 4], &value, 4);
    return r;
}

// The frames of the stream that are not silence (the track has a DC
// offset, so none of its frames is), as left and right samples.
std::vector<int16_t> audible(const std::vector<char> &bytes)
{
    std::vector<int16_t> out;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        int16_t f[2];
        memcpy(f, bytes.data() + i, 4);
        if (f[0] || f[1])
            out.insert(out.end(), f, f + 2);
    }
    return out;
}

using ConsolePlayer = orvo_test::PlayerTest;

TEST_F(ConsolePlayer, PlaysThroughOssAndQuitsByThePowerSlider)
{
    std::string track = orvo_test::fixture("CONSOLE_FIXTURES", "offset-tone-44k.flac");
    std::vector<int16_t> want = orvo_test::decode_file(track);
    ASSERT_GT(want.size(), 44100u);
    configure(orvo_test::default_config().set("vol", "100"));

    std::string dsp = dir / "dsp", ev = dir / "event0";
    orvo_test::fifo_reader reader(dsp);
    ASSERT_EQ(mkfifo(ev.c_str(), 0600), 0);
    int ev_fd = open(ev.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(reader.fd, 0);
    ASSERT_GE(ev_fd, 0);
    int status = -1;
    std::thread player([&] {
        status = orvo_test::run_player(prog, {track},
                                       {{"VELK_AUDIO", "oss"}, {"VELK_DSP", dsp},
                                        {"VELK_EVDEV", ev}},
                                       dir / "stderr.txt", orvo_test::kPlayerRunLimitMs);
    });
    bool all = wait_for([&] { return audible(reader.bytes()).size() >= want.size(); });
    std::string push = event(EV_KEY, KEY_POWER, 1) + event(EV_SYN, SYN_REPORT, 0) +
                       event(EV_KEY, KEY_POWER, 0) + event(EV_SYN, SYN_REPORT, 0);
    EXPECT_EQ(write(ev_fd, push.data(), push.size()), (ssize_t)push.size());
    player.join();
    close(ev_fd);
    EXPECT_TRUE(all);
    EXPECT_EQ(status, 0) << orvo_test::read_file(dir / "stderr.txt");
    std::vector<int16_t> played = audible(reader.bytes());
    ASSERT_GE(played.size(), want.size());
    played.resize(want.size());
    EXPECT_TRUE(played == want) << "the track is not what the device got";
    // The configuration was saved on the way out, as after any quit.
    EXPECT_TRUE(orvo_test::file_exists(prog + "/config.txt"));
}

}
