/* The clock (real and fake), sys_init and sys_exit, the battery level and
 * the fault table itself. */
#include <stdlib.h>

#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/sys.h"
#include "platform/velk_test.h"

namespace {

// The count starts at 1 ms and a sleep moves it by exactly its length: 1 + 250 reads 251, and 1000
// more reads 1251. Seconds are the milliseconds divided by 1000 and rounded down, so 1 gives 0 and
// 1251 gives 1.
TEST(Clock, FakeClockAdvancesInsteadOfSleeping)
{
    velk_test_clock(1);
    EXPECT_EQ(clock_msec(), 1);
    EXPECT_EQ(clock_sec(), 0);
    clock_msleep(250);
    EXPECT_EQ(clock_msec(), 251);
    velk_test_clock_advance(1000);
    EXPECT_EQ(clock_msec(), 1251);
    EXPECT_EQ(clock_sec(), 1);
    velk_test_clock_set(5000);
    EXPECT_EQ(clock_sec(), 5);
    velk_test_clock_set(0);
    EXPECT_NE(clock_msec(), 0) << "0 stays free for 'not started'";
    // The switch outlives this test, and the next one needs real time when both run in one
    // process.
    velk_test_clock(0);
}

TEST(Clock, RealClockCountsFromSysInit)
{
    int a = clock_msec();
    EXPECT_GE(a, 1);
    // The sleep also puts b at 201 or more, so a count restarted by sys_init can be told from one
    // that ran on.
    clock_msleep(200);
    int b = clock_msec();
    EXPECT_GE(b - a, 200);
    ASSERT_EQ(sys_init(), 0);
    int c = clock_msec();
    EXPECT_GE(c, 1);
    EXPECT_LT(c, b) << "sys_init restarts the count";
    // Two separate readings, which agree because the count has only just restarted; taken across a
    // full second, as 999 and then 1000, they would differ.
    EXPECT_EQ(clock_sec(), clock_msec() / 1000);
    EXPECT_EQ(sys_exit(), 0);
}

TEST(Sys, FaultsOfInitAndExit)
{
    // The numbers are the first call to fail and how many fail from there: 1, 1 spoils only the
    // first call, so the second pair succeeds.
    velk_test_fault("sys_init", 1, 1);
    velk_test_fault("sys_exit", 1, 1);
    EXPECT_EQ(sys_init(), -1);
    EXPECT_EQ(sys_exit(), -1);
    EXPECT_EQ(sys_init(), 0);
    EXPECT_EQ(sys_exit(), 0);
    velk_test_fault_reset();
}

TEST(Sys, BatteryLevel)
{
    velk_test_battery(42);
    EXPECT_EQ(sys_get_battery_level(), 42);
    velk_test_battery(150);
    EXPECT_EQ(sys_get_battery_level(), 100);
    // A negative level lifts the override; while it stood, VELK_BATTERY would not decide the
    // result.
    velk_test_battery(-1);

    // The variable is read afresh at each call, held to 0..100 (250 gives 100, -5 gives 0), and
    // white space around the number is ignored.
    struct {
        const char *env;
        int want;
    } cases[] = {{"37", 37}, {"0", 0}, {"250", 100}, {"-5", 0}, {" 80\n", 80}};
    for (const auto &c : cases) {
        setenv("VELK_BATTERY", c.env, 1);
        EXPECT_EQ(sys_get_battery_level(), c.want) << c.env;
    }
    unsetenv("VELK_BATTERY");
    int level = sys_get_battery_level();
    EXPECT_GE(level, 0);
    EXPECT_LE(level, 100);
}

TEST(Fault, WindowsAreCountedPerOperation)
{
    velk_test_fault("file_mkdir", 2, 3);   /* calls 2, 3 and 4 */
    // A count of -1 leaves the window without an end, hence the ten hits in a row below.
    velk_test_fault("file_rename", 1, -1);
    int a[6];
    for (int &hit : a)
        hit = velk_fault_hit("file_mkdir");
    EXPECT_EQ(a[0], 0);
    EXPECT_NE(a[1], 0);
    EXPECT_NE(a[2], 0);
    EXPECT_NE(a[3], 0);
    EXPECT_EQ(a[4], 0);
    EXPECT_EQ(a[5], 0);
    for (int i = 0; i < 10; i++)
        EXPECT_NE(velk_fault_hit("file_rename"), 0);
    EXPECT_EQ(velk_fault_hit("file_remove"), 0);

    /* Arming again counts from then on. */
    velk_test_fault("file_mkdir", 1, 1);
    // The six earlier calls no longer count: this is call 1 of the new window, and the next is
    // already past it.
    EXPECT_NE(velk_fault_hit("file_mkdir"), 0);
    EXPECT_EQ(velk_fault_hit("file_mkdir"), 0);

    // A count of 0 disarms this one name, even from an endless window; it is armed again below so
    // that the reset has something to clear.
    velk_test_fault("file_rename", 0, 0);
    EXPECT_EQ(velk_fault_hit("file_rename"), 0);
    velk_test_fault("file_rename", 1, -1);
    velk_test_fault_reset();
    EXPECT_EQ(velk_fault_hit("file_rename"), 0);
}

/* The names of velk_test.h's list, the kernel steps of every device
 * included: each arms its operation. */
TEST(Fault, EveryDocumentedNameArms)
{
    static const char *const names[] = {
        "file_fopen", "file_open", "file_open_regular", "file_list_dir", "file_mkdir",
        "file_rename", "file_remove", "file_sync", "sound_open", "sound_close",
        "sound_set_format", "sound_set_channels", "sound_set_rate", "sound_check_format",
        "sound_get_volume", "sound_set_volume", "fb_open", "fb_close", "fb_create", "key_open",
        "key_close", "touch_open", "touch_close", "sys_init", "sys_exit", "sock_init",
        "sock_exit", "http_open", "image_create", "list_cur_playlist_read"};
    // Joined as device.step, such as "fb.open", these give 5 x 4 = 20 names on top of the 30
    // above.
    static const char *const devices[] = {"fb", "tty", "dsp", "pcm", "evdev"};
    static const char *const steps[] = {"open", "ioctl", "write", "read"};
    std::vector<std::string> all(std::begin(names), std::end(names));
    for (const char *d : devices)
        for (const char *st : steps)
            all.push_back(std::string(d) + "." + st);
    for (const std::string &name : all) {
        // GoogleTest allows one stderr capture at a time, so each is fetched before the next
        // begins.
        testing::internal::CaptureStderr();
        EXPECT_EQ(velk_test_fault(name.c_str(), 1, 1), 0) << name;
        EXPECT_EQ(velk_test_slow(name.c_str(), 0), 0) << name;
        EXPECT_EQ(velk_test_fault_errno(name.c_str(), 0), 0) << name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << name;
        // The one-call window is used up here, which also shows that the slow and errno calls left
        // it as armed.
        EXPECT_NE(velk_fault_hit(name.c_str()), 0) << name;
        EXPECT_EQ(velk_fault_hit(name.c_str()), 0) << name;
    }
    velk_test_fault_reset();
}

/* A name no operation asks with (misspelt, another case, a stray space,
 * none) arms nothing and says so, from each of the three arming calls,
 * while the faults already armed stay. */
TEST(Fault, UnknownNameIsRefusedLoudly)
{
    // Near misses matter most: "image" is only the start of image_create, and "fb.opne" has a real
    // device with a wrong step.
    static const char *const wrong[] = {"file_fopne", "FILE_OPEN", "file_open ", "", "fb.opne",
                                        "dsp.writ", "image", "op_a", nullptr};
    // Armed without an end, so "FILE_OPEN" and "file_open " would hit below if names were matched
    // loosely.
    velk_test_fault("file_open", 1, -1);
    for (const char *name : wrong) {
        std::string shown = name ? name : "(null)";
        testing::internal::CaptureStderr();
        EXPECT_EQ(velk_test_fault(name, 1, -1), -1) << shown;
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("velk_test_fault: no operation is named \"" + shown + "\""),
                  std::string::npos)
            << said;
        // Both calls write into one capture; the function name that opens each message tells them
        // apart.
        testing::internal::CaptureStderr();
        EXPECT_EQ(velk_test_slow(name, 5), -1) << shown;
        EXPECT_EQ(velk_test_fault_errno(name, 5), -1) << shown;
        said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("velk_test_slow: no operation is named"), std::string::npos) << said;
        EXPECT_NE(said.find("velk_test_fault_errno: no operation is named"), std::string::npos)
            << said;
        if (name) {
            EXPECT_EQ(velk_fault_hit(name), 0) << shown;
            EXPECT_EQ(velk_fault_errno(name), 0) << shown;
        }
    }
    EXPECT_NE(velk_fault_hit("file_open"), 0);
    velk_test_fault_reset();
}

}
