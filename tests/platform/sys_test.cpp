/* The clock (real and fake), sys_init and sys_exit, the battery level and
 * the fault table itself. */
#include <stdlib.h>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/sys.h"
#include "platform/velk_test.h"

namespace {

// The fake clock starts at 1 and moves by exactly what the test asks: a 250 ms sleep gives 251, an
// advance of 1000 gives 1251, which clock_sec reports as 1.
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
    // Goes back to real time, so that later tests in this process do not inherit the fake clock.
    velk_test_clock(0);
}

TEST(Clock, RealClockCountsFromSysInit)
{
    int a = clock_msec();
    EXPECT_GE(a, 1);
    clock_msleep(200);
    int b = clock_msec();
    EXPECT_GE(b - a, 200);
    // b is at least 201 here (a is 1 or more, plus the 200 ms sleep), which leaves the restarted
    // count room to be below it.
    ASSERT_EQ(sys_init(), 0);
    int c = clock_msec();
    EXPECT_GE(c, 1);
    EXPECT_LT(c, b) << "sys_init restarts the count";
    EXPECT_EQ(clock_sec(), clock_msec() / 1000);
    EXPECT_EQ(sys_exit(), 0);
}

TEST(Sys, FaultsOfInitAndExit)
{
    // The numbers are the first call to fail and how many fail from there, so one call of each
    // function returns -1 and the next one succeeds.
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
    // -1 drops the forced level; from here the VELK_BATTERY variable decides, clamped to 0..100
    // (250 gives 100, -5 gives 0).
    velk_test_battery(-1);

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
    velk_test_fault("op_a", 2, 3);   /* calls 2, 3 and 4 */
    velk_test_fault("op_b", 1, -1);
    int a[6];
    for (int &hit : a)
        hit = velk_fault_hit("op_a");
    EXPECT_EQ(a[0], 0);
    EXPECT_NE(a[1], 0);
    EXPECT_NE(a[2], 0);
    EXPECT_NE(a[3], 0);
    EXPECT_EQ(a[4], 0);
    EXPECT_EQ(a[5], 0);
    for (int i = 0; i < 10; i++)
        EXPECT_NE(velk_fault_hit("op_b"), 0);
    EXPECT_EQ(velk_fault_hit("op_c"), 0);

    /* Arming again counts from then on. */
    velk_test_fault("op_a", 1, 1);
    EXPECT_NE(velk_fault_hit("op_a"), 0);
    EXPECT_EQ(velk_fault_hit("op_a"), 0);

    velk_test_fault("op_b", 0, 0);
    EXPECT_EQ(velk_fault_hit("op_b"), 0);
    velk_test_fault("op_b", 1, -1);
    // op_b is armed again just before, so the 0 below shows the reset at work and not the earlier
    // disarming.
    velk_test_fault_reset();
    EXPECT_EQ(velk_fault_hit("op_b"), 0);
}

}
