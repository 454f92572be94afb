// The console's buttons without the console: input events decoded in both
// layouts (16 bytes on 32-bit MIPS, 24 on a 64-bit host), events through a
// FIFO in either layout (split records too) turned into key bits by the one
// table, the kernel's repeats ignored, the power slider's push quitting, a
// hold locking the buttons, sys_wait woken by a device; and the battery
// where each console system reports it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <linux/input.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/sys.h"
#include "platform/velk_test.h"
#include "tests/common/test_util.h"

extern "C" {
int key_open(void);
int key_close(void);
int key_check(uint32_t keys[4]);
}

namespace {

using orvo_test::TempDir;

// One event in the layout of record bytes (16 or 24).
std::string record(unsigned int bytes, uint16_t type, uint16_t code, int32_t value)
{
    std::string r(bytes, '\0');
    unsigned int at = bytes == 16 ? 8 : 16;
    r[0] = 0x12;   // time fields: anything
    r[at - 1] = 0x34;
    memcpy(&r[at], &type, 2);
    memcpy(&r[at + 2], &code, 2);
    memcpy(&r[at + 4], &value, 4);
    return r;
}

std::string key(unsigned int bytes, uint16_t code, int32_t value)
{
    return record(bytes, EV_KEY, code, value) + record(bytes, EV_SYN, SYN_REPORT, 0);
}

TEST(ConsoleKeys, DecoderTakesBothLayouts)
{
    for (unsigned int bytes : {16u, 24u}) {
        std::string r = record(bytes, EV_KEY, KEY_LEFTCTRL, -7);
        unsigned int type = 0, code = 0;
        int value = 0;
        ASSERT_EQ(velk_test_evdev_decode((const unsigned char *)r.data(), bytes, &type, &code,
                                         &value), 0) << bytes;
        EXPECT_EQ(type, (unsigned)EV_KEY);
        EXPECT_EQ(code, (unsigned)KEY_LEFTCTRL);
        EXPECT_EQ(value, -7);
    }
    unsigned int type, code;
    int value;
    EXPECT_EQ(velk_test_evdev_decode((const unsigned char *)"", 20, &type, &code, &value), -1);
}

TEST(ConsoleKeys, TableOfTheConsolesButtons)
{
    struct { unsigned int code; uint32_t bit; } cases[] = {
        {KEY_UP, 0x1}, {KEY_DOWN, 0x10}, {KEY_LEFT, 0x4}, {KEY_RIGHT, 0x40},
        {KEY_LEFTCTRL, 0x2000},   // A: choose
        {KEY_LEFTALT, 0x4},       // B: back
        {KEY_SPACE, 0x1000},      // X
        {KEY_LEFTSHIFT, 0x8000},  // Y
        {KEY_TAB, 0x400},         // L
        {KEY_BACKSPACE, 0x800},   // R
        {KEY_ENTER, 0x4000},      // START
        {KEY_ESC, 0x200},         // SELECT
        {KEY_VOLUMEUP, 0x10000}, {KEY_VOLUMEDOWN, 0x20000},
        {KEY_A, 0}, {KEY_POWER, 0}, {KEY_PAUSE, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(velk_test_evdev_key_bit(c.code), c.bit) << c.code;
}

class ConsoleInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        fifo = dir / "event0";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Open for both ends: the device stays open while the test writes.
        fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        setenv("VELK_EVDEV", fifo.c_str(), 1);
        velk_test_clock(1);
        velk_test_clock_set(1000);
    }
    void TearDown() override
    {
        key_close();
        close(fd);
        velk_test_evdev_layout(0);
        setenv("VELK_EVDEV", "none", 1);
        velk_test_clock(0);
    }
    void send(const std::string &bytes)
    {
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
    // The key words after one poll.
    std::vector<uint32_t> poll_keys()
    {
        uint32_t k[4] = {0, 0, 0, 0};
        key_check(k);
        return {k[0], k[1], k[2], k[3]};
    }
    TempDir dir;
    std::string fifo;
    int fd = -1;
};

TEST_F(ConsoleInput, EventsThroughAFifoInEitherLayout)
{
    for (unsigned int bytes : {16u, 24u}) {
        SCOPED_TRACE(bytes);
        velk_test_evdev_layout((int)bytes);
        ASSERT_EQ(key_open(), 0);
        // A down split across two writes, as a pipe may deliver it.
        std::string down = key(bytes, KEY_LEFTCTRL, 1);
        send(down.substr(0, 5));
        EXPECT_EQ(poll_keys(), (std::vector<uint32_t>{0, 0, 0, 0}));
        send(down.substr(5));
        EXPECT_EQ(poll_keys(), (std::vector<uint32_t>{0x2000, 0, 0x2000, 0x2000}));
        // The kernel's repeat is not ours: ours comes after 400 ms.
        send(key(bytes, KEY_LEFTCTRL, 2));
        EXPECT_EQ(poll_keys(), (std::vector<uint32_t>{0, 0, 0, 0x2000}));
        velk_test_clock_advance(400);
        EXPECT_EQ(poll_keys(), (std::vector<uint32_t>{0, 0, 0x2000, 0x2000}));
        // B and Left share the back bit: it goes up with the last of them.
        send(key(bytes, KEY_LEFTALT, 1) + key(bytes, KEY_LEFT, 1) + key(bytes, KEY_LEFTALT, 0));
        EXPECT_EQ(poll_keys(), (std::vector<uint32_t>{0x4, 0, 0x4, 0x2004}));
        send(key(bytes, KEY_LEFT, 0) + key(bytes, KEY_LEFTCTRL, 0));
        EXPECT_EQ(poll_keys(), (std::vector<uint32_t>{0, 0x2004, 0, 0}));
        ASSERT_EQ(key_close(), 0);
    }
}

TEST_F(ConsoleInput, PowerSliderPushQuitsAndHoldLocks)
{
    velk_test_evdev_layout(16);
    ASSERT_EQ(key_open(), 0);
    // A short push of the slider: quit.
    send(key(16, KEY_POWER, 1));
    EXPECT_EQ(poll_keys(), (std::vector<uint32_t>{0, 0, 0, 0}));
    velk_test_clock_advance(200);
    send(key(16, KEY_POWER, 0));
    std::vector<uint32_t> k = poll_keys();
    EXPECT_EQ(k[0], 0x100u);
    poll_keys();

    // The hold: what is held goes up, nothing but the volume comes through.
    send(key(16, KEY_UP, 1));
    EXPECT_EQ(poll_keys()[3], 0x1u);
    send(key(16, KEY_PAUSE, 1));
    EXPECT_EQ(poll_keys(), (std::vector<uint32_t>{0, 0x1, 0, 0}));
    send(key(16, KEY_LEFTCTRL, 1) + key(16, KEY_LEFTCTRL, 0) + key(16, KEY_UP, 0) +
         key(16, KEY_VOLUMEUP, 1));
    EXPECT_EQ(poll_keys(), (std::vector<uint32_t>{0x10000, 0, 0x10000, 0x10000}));
    send(key(16, KEY_VOLUMEUP, 0));
    poll_keys();
    velk_test_clock_advance(5000);
    send(key(16, KEY_PAUSE, 0) + key(16, KEY_LEFTCTRL, 1));
    EXPECT_EQ(poll_keys()[0], 0x2000u);   // unlocked, and no quit
    send(key(16, KEY_LEFTCTRL, 0));
    poll_keys();

    // The slider held with the d-pad for the volume (Dingux): no quit.
    send(key(16, KEY_POWER, 1) + key(16, KEY_VOLUMEUP, 1) + key(16, KEY_VOLUMEUP, 0));
    EXPECT_EQ(poll_keys()[0], 0x10000u);
    velk_test_clock_advance(200);
    send(key(16, KEY_POWER, 0));
    EXPECT_EQ(poll_keys()[0], 0u);

    // The slider held long (a hold with the other code): no quit.
    send(key(16, KEY_POWER, 1));
    poll_keys();
    velk_test_clock_advance(3000);
    send(key(16, KEY_POWER, 0));
    EXPECT_EQ(poll_keys()[0], 0u);
}

TEST_F(ConsoleInput, MissingDeviceIsAMessageNotAFailure)
{
    setenv("VELK_EVDEV", (dir / "none").c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(key_open(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("none: No such file or directory"), std::string::npos) << err;
    EXPECT_EQ(poll_keys(), (std::vector<uint32_t>{0, 0, 0, 0}));
}

TEST_F(ConsoleInput, WaitEndsWhenADeviceHasEvents)
{
    velk_test_clock(0);
    ASSERT_EQ(key_open(), 0);
    std::thread writer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        send(key(sizeof(long) == 4 ? 16u : 24u, KEY_ENTER, 1));   // the kernel's own layout
    });
    auto start = std::chrono::steady_clock::now();
    int r = sys_wait(10000);
    auto waited = std::chrono::steady_clock::now() - start;
    writer.join();
    EXPECT_EQ(r, 1);
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_EQ(poll_keys()[0], 0x4000u);
}

// OpenDingux: the kernel's power supply class; Dingux: millivolts.
TEST(ConsoleBattery, WhereEachSystemReportsIt)
{
    TempDir dir;
    std::string supply = dir / "power_supply";
    std::filesystem::create_directories(supply + "/battery");
    orvo_test::write_file(supply + "/battery/type", "Battery\n");
    orvo_test::write_file(supply + "/battery/capacity", "37\n");
    setenv("VELK_POWER_SUPPLY", supply.c_str(), 1);
    unsetenv("VELK_BATTERY");
    EXPECT_EQ(sys_get_battery_level(), 37);

    setenv("VELK_POWER_SUPPLY", (dir / "none").c_str(), 1);
    struct { const char *mv; int want; } cases[] = {
        {"3850\n", 50}, {"3600", 0}, {"3000", 0}, {"4100", 100}, {"4300", 100}, {"x", 100},
    };
    for (const auto &c : cases) {
        orvo_test::write_file(dir / "battery", c.mv);
        setenv("VELK_JZ_BATTERY", (dir / "battery").c_str(), 1);
        EXPECT_EQ(sys_get_battery_level(), c.want) << c.mv;
    }
    setenv("VELK_JZ_BATTERY", (dir / "none").c_str(), 1);
    EXPECT_EQ(sys_get_battery_level(), 100);
    unsetenv("VELK_JZ_BATTERY");
    unsetenv("VELK_POWER_SUPPLY");
}

}
