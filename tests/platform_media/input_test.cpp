// Keys and touch of libvelk on the fake clock: scripted lines reach
// key_check and touch_check at their time and in file order, "press" holds a
// key for 60 ms, held keys auto-repeat in word 2 (400 ms, then every 100 ms),
// touches queue one per poll, "shot" writes the last flipped screen, "wait"
// holds the lines after it until the program notes a name or the limit runs
// out, and malformed lines are refused one by one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/velk.h"
#include "platform/image.h"
#include "platform/velk_test.h"

namespace {

// Drives scripted and injected input through the fake clock and checks what each poll hands back.
// A test usually loads a script, moves the clock to a chosen millisecond, then polls and compares.
// Polling uses up presses, releases and queued touches, so the order of clock moves and polls is
// part of each test. In the four words, 0 holds new presses, 1 releases, 2 presses plus repeats
// and 3 the keys still down.
struct keys {
    int r;
    uint32_t w[4];
};

keys poll(void)
{
    keys k;
    memset(&k, 0, sizeof k);
    k.r = key_check(k.w);
    return k;
}

int load(const char *script)
{
    // Returns the number of refused lines, so 0 means the whole script was accepted. strlen stops
    // at the first NUL, so a script containing one has to bypass this helper.
    return velk_test_input_script(script, (unsigned int)strlen(script));
}

class Input : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_EQ(0, sys_init());
        velk_test_clock(1);
    }
    void TearDown() override
    {
        velk_test_input_script(nullptr, 0);
        velk_test_clock(0);
        sys_exit();
    }
};

TEST_F(Input, ScriptedKeysArriveAtTheirTime)
{
    ASSERT_EQ(0, load("# a comment line\n"
                      "100 down 0x2000   # choose\n"
                      "\n"
                      "150 up 0x2000\n"
                      "150 down 0x10\n"
                      "200 up 0x10"));   // no newline at the end
    // One millisecond before the first line is due, to pin the exact boundary.
    velk_test_clock_set(99);
    keys k = poll();
    EXPECT_EQ(0, k.r);
    EXPECT_EQ(0u, k.w[0] | k.w[1] | k.w[2] | k.w[3]);

    velk_test_clock_set(100);
    k = poll();
    EXPECT_NE(0, k.r);
    EXPECT_EQ(0x2000u, k.w[0]);
    EXPECT_EQ(0u, k.w[1]);
    EXPECT_EQ(0x2000u, k.w[2]);
    EXPECT_EQ(0x2000u, k.w[3]);

    velk_test_clock_set(120);
    k = poll();   // held, nothing new
    EXPECT_EQ(0, k.r);
    EXPECT_EQ(0x2000u, k.w[3]);

    // A late poll gets every due line of the file at once.
    velk_test_clock_set(250);
    // Three lines are due by 250: 0x2000 up, 0x10 down and 0x10 up. Word 1 is therefore 0x2000 |
    // 0x10 = 0x2010, and nothing is left held.
    k = poll();
    EXPECT_NE(0, k.r);
    EXPECT_EQ(0x10u, k.w[0]);
    EXPECT_EQ(0x2010u, k.w[1]);
    EXPECT_EQ(0u, k.w[3]);
}

TEST_F(Input, LinesWaitForEarlierLinesOfTheFile)
{
    ASSERT_EQ(0, load("300 down 0x1\n"
                      "100 down 0x4\n"));
    velk_test_clock_set(200);
    EXPECT_EQ(0, poll().r);   // 0x4 is due but comes after the 0x1 line
    velk_test_clock_set(300);
    // Reaching 300 releases the first line and the overdue second one behind it, so one poll
    // reports 0x1 | 0x4 = 0x5.
    EXPECT_EQ(0x5u, poll().w[0]);
}

TEST_F(Input, PressReleasesAfter60Milliseconds)
{
    ASSERT_EQ(0, load("10 press 0x100\n"
                      "20 down 0x4000\n"));
    velk_test_clock_set(10);
    keys k = poll();
    EXPECT_EQ(0x100u, k.w[0]);
    EXPECT_EQ(0x100u, k.w[3]);
    velk_test_clock_set(20);   // the next line is not held up by the press
    k = poll();
    EXPECT_EQ(0x4000u, k.w[0]);
    EXPECT_EQ(0x4100u, k.w[3]);
    // Pressed at 10 and held for 60 ms, the key goes up at 70, so 69 is the last millisecond with
    // both keys down: 0x100 | 0x4000 = 0x4100.
    velk_test_clock_set(69);
    EXPECT_EQ(0x4100u, poll().w[3]);
    velk_test_clock_set(70);
    k = poll();
    EXPECT_EQ(0x100u, k.w[1]);
    EXPECT_EQ(0x4000u, k.w[3]);
}

TEST_F(Input, HeldKeysRepeatInWord2)
{
    ASSERT_EQ(0, load("1 down 0x10000\n"
                      "1000 up 0x10000\n"));
    velk_test_clock_set(1);
    EXPECT_EQ(0x10000u, poll().w[2]);
    // The press at 1 puts repeats at 401, 501, 601 and so on. The poll at 999 comes after those of
    // 701, 801 and 901 went by unread, and still gets just the one bit in word 2.
    struct {
        int at;
        bool repeat;
    } steps[] = {{200, false}, {400, false}, {401, true}, {450, false}, {500, false},
                 {501, true},  {600, false}, {601, true}, {999, true}};
    for (auto &s : steps) {
        velk_test_clock_set(s.at);
        keys k = poll();
        EXPECT_EQ(s.repeat ? 0x10000u : 0u, k.w[2]) << "at " << s.at;
        EXPECT_EQ(0u, k.w[0]) << "at " << s.at;
        // A repeat alone makes the return value nonzero, even with no new press or release.
        EXPECT_EQ(s.repeat, k.r != 0) << "at " << s.at;
        EXPECT_EQ(0x10000u, k.w[3]);
    }
    velk_test_clock_set(1000);
    keys k = poll();
    EXPECT_EQ(0x10000u, k.w[1]);
    EXPECT_EQ(0u, k.w[2]);
    velk_test_clock_set(2000);
    EXPECT_EQ(0, poll().r);   // released keys stop repeating
}

TEST_F(Input, InjectedKeysRepeatLikeScriptedOnes)
{
    velk_test_clock_set(50);
    velk_test_key_down(0x1);
    EXPECT_EQ(0x1u, poll().w[0]);
    velk_test_clock_set(449);
    EXPECT_EQ(0u, poll().w[2]);
    // Pressed at 50, so the first repeat is due at 450; the poll at 449 is one millisecond short.
    velk_test_clock_set(450);
    EXPECT_EQ(0x1u, poll().w[2]);
    velk_test_key_down(0x1);   // already held: not a new press
    velk_test_key_up(0x1);
    keys k = poll();
    EXPECT_EQ(0u, k.w[0]);
    EXPECT_EQ(0x1u, k.w[1]);
    // Down and up within one poll still shows the press.
    velk_test_key_down(0x8000);
    velk_test_key_up(0x8000);
    k = poll();
    EXPECT_EQ(0x8000u, k.w[0]);
    EXPECT_EQ(0x8000u, k.w[1]);
    EXPECT_EQ(0u, k.w[3]);
}

TEST_F(Input, TouchesQueueOnePerPoll)
{
    ASSERT_EQ(0, load("100 touch down 10 20\n"
                      "110 touch move 11 22\n"
                      "120 touch up 12 24\n"));
    int x = -1, y = -1, type = -1;
    velk_test_clock_set(99);
    EXPECT_EQ(0, touch_check(&x, &y, &type));
    // With nothing queued, the caller's variables keep their old values.
    EXPECT_EQ(-1, type);
    velk_test_clock_set(130);
    // Rows are type, x, y in script order; the types are 1 for down, 2 for up and 3 for move. All
    // three are due by 130, yet each call hands out one.
    const int want[3][3] = {{1, 10, 20}, {3, 11, 22}, {2, 12, 24}};
    for (auto &w : want) {
        ASSERT_EQ(1, touch_check(&x, &y, &type));
        EXPECT_EQ(w[0], type);
        EXPECT_EQ(w[1], x);
        EXPECT_EQ(w[2], y);
    }
    EXPECT_EQ(0, touch_check(&x, &y, &type));
    velk_test_touch(1, 300, 200);
    ASSERT_EQ(1, touch_check(&x, &y, &type));
    EXPECT_EQ(300, x);
    // Scripted touches do not show up as keys.
    EXPECT_EQ(0, poll().r);
}

TEST_F(Input, MalformedLinesAreRefusedOneByOne)
{
    const char *script = "10 down 0x1\n"
                         "abc down 0x1\n"
                         "20 jump 0x1\n"
                         "30 down\n"
                         "40 down 0xZZ\n"
                         "50 down 0x0\n"
                         "60 touch sideways 1 2\n"
                         "70 touch down 1\n"
                         "80 shot ../escape\n"
                         "90 shot\n"
                         "95 wait\n"
                         "96 wait ended\n"
                         "97 wait ../x 10\n"
                         "98 wait ended -1\n"
                         "-5 up 0x1\n"
                         "100 up 0x1 extra\n"
                         "110 up 0x1\n";
    EXPECT_EQ(15, load(script));
    velk_test_clock_set(200);
    keys k = poll();
    EXPECT_EQ(0x1u, k.w[0]);
    EXPECT_EQ(0x1u, k.w[1]);
    // Bytes of any kind, NUL included, are only ever refused.
    const char junk[] = "1 down 0x\0\n\xff\xfe 2 \x01\n5 press 0x200";
    EXPECT_EQ(2, velk_test_input_script(junk, sizeof junk - 1));
}

TEST_F(Input, WaitHoldsLaterLinesUntilItsNoteOrItsLimit)
{
    ASSERT_EQ(0, load("100 press 0x10\n"
                      "100 wait ended 1000\n"
                      "150 press 0x20\n"       // 50 ms after the note
                      "200 wait ended 300\n"   // a note of before it counts
                      "200 wait ended 300\n"   // this one runs out
                      "250 down 0x40\n"
                      "260 wait scanned 0\n"   // a limit of 0: goes on at once
                      "260 up 0x40\n"));
    velk_test_clock_set(100);
    EXPECT_EQ(0x10u, poll().w[0]);
    // The wait holds the next press but not the release of the first.
    velk_test_clock_set(500);
    keys k = poll();
    EXPECT_EQ(0x10u, k.w[1]);
    EXPECT_EQ(0u, k.w[0]);
    // Another name, or none while waiting, leaves it waiting; the main
    // loop's wait ends at the limit.
    input_note("stopped");
    sys_wait(0);
    EXPECT_EQ(0u, poll().w[0]);
    velk_test_clock_set(600);
    sys_wait(0);
    input_note("ended");
    EXPECT_EQ(1, sys_wait(0)) << "a note wakes the main loop";
    input_note("ended");   // before the next wait line is reached
    // The wait ends at 600: the next line is due 50 ms later.
    EXPECT_EQ(0u, poll().w[0]);
    velk_test_clock_set(649);
    EXPECT_EQ(0u, poll().w[0]);
    velk_test_clock_set(650);
    EXPECT_EQ(0x20u, poll().w[0]);
    // 700: the second note is taken at once; the third wait runs out 300
    // ms later, and the lines after it move on by that much.
    velk_test_clock_set(700);
    EXPECT_EQ(0u, poll().w[0]);
    velk_test_clock_set(999);
    EXPECT_EQ(0u, poll().w[0]);
    velk_test_clock_set(1000);
    EXPECT_EQ(0u, poll().w[0]);
    velk_test_clock_set(1050);
    k = poll();
    EXPECT_EQ(0x40u, k.w[0]);
    velk_test_clock_set(1060);
    EXPECT_EQ(0x40u, poll().w[1]);
}

TEST_F(Input, ShotWritesTheLastFlippedScreen)
{
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char dir[] = "/tmp/velk-shots-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string shots = std::string(dir) + "/shots";   // made when first needed
    setenv("VELK_SHOTS", shots.c_str(), 1);
    ASSERT_EQ(0, fb_open(320, 240));
    ASSERT_EQ(0, load("5 shot before\n"
                      "10 shot first\n"
                      "20 shot second\n"));
    velk_test_clock_set(5);
    EXPECT_EQ(0, touch_check(nullptr, nullptr, nullptr));   // either poll writes shots
    // 0x07E0 is full green in RGB565 and 0xF800 full red, which the PNG gives back as 0xff00ff00
    // and 0xffff0000.
    fb_clear(fb_cur, 0x07E0);
    fb_flip();
    fb_clear(fb_cur, 0xF800);   // drawn but not flipped: not in the shot
    velk_test_clock_set(10);
    poll();
    velk_test_clock_set(20);
    // The shot due at 20 is taken by the poll, not by moving the clock, so flipping in between
    // puts red into "second".
    fb_flip();
    poll();
    fb_close();
    unsetenv("VELK_SHOTS");

    struct {
        const char *name;
        // "before" is taken with no flip done yet and is expected to be opaque black.
        uint32_t pixel;
    } want[] = {{"before", 0xff000000u}, {"first", 0xff00ff00u}, {"second", 0xffff0000u}};
    for (auto &w : want) {
        std::string path = shots + "/" + w.name + ".png";
        image *img = image_read(path.c_str());
        ASSERT_TRUE(img) << path;
        EXPECT_EQ(320u, img->width);
        EXPECT_EQ(240u, img->height);
        // Row 123, column 45 of a 320-wide image, which is index 39405.
        EXPECT_EQ(w.pixel, img->pixels[123 * 320 + 45]) << w.name;
        image_free(img);
        unlink(path.c_str());
    }
    // rmdir only removes empty folders, so the images go first, then the inner folder, then the
    // outer.
    rmdir(shots.c_str());
    rmdir(dir);
}

TEST_F(Input, FileNamedByVelkInputIsLoadedAtSysInit)
{
    char path[] = "/tmp/velk-input-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char text[] = "30 down 0x800\n";
    ASSERT_EQ((ssize_t)sizeof text - 1, write(fd, text, sizeof text - 1));
    close(fd);
    setenv("VELK_INPUT", path, 1);
    // SetUp already ran sys_init before VELK_INPUT was set, so a second call is needed to pick up
    // the file.
    ASSERT_EQ(0, sys_init());
    unsetenv("VELK_INPUT");
    // The file is gone before its line falls due, so the key at 30 must come from what sys_init
    // already read.
    unlink(path);
    velk_test_clock_set(29);
    EXPECT_EQ(0, poll().r);
    velk_test_clock_set(30);
    EXPECT_EQ(0x800u, poll().w[0]);
}

TEST_F(Input, OpenAndCloseCanFail)
{
    EXPECT_EQ(0, key_open());
    EXPECT_EQ(0, touch_open());
    for (const char *op : {"key_open", "key_close", "touch_open", "touch_close"}) {
        velk_test_fault(op, 1, 1);
        int r = strcmp(op, "key_open") == 0    ? key_open()
                : strcmp(op, "key_close") == 0 ? key_close()
                : strcmp(op, "touch_open") == 0 ? touch_open()
                                                : touch_close();
        EXPECT_EQ(-1, r) << op;
    }
    // Cleared first, because the two closes below have to succeed.
    velk_test_fault_reset();
    EXPECT_EQ(0, key_close());
    EXPECT_EQ(0, touch_close());
}

// The main loop's wait ends when the next input is due (a scripted line, the
// release of a scripted press, the repeat of a held key), at once for a key
// already queued or a wake asked before, and otherwise after its time; on
// the fake clock the time is advanced instead of waited for.
TEST_F(Input, WaitEndsWhenTheNextInputIsDue)
{
    struct Case {
        const char *what;
        const char *script;     // loaded at time 1
        uint32_t held;          // pressed and polled at time 1
        bool queued, woken;     // a key queued, a wake asked, before the wait
        int wait, ends_at, result;
    };
    const Case cases[] = {
        {"nothing due", "", 0, false, false, 250, 251, 0},
        {"a scripted line", "700 down 0x10\n", 0, false, false, 5000, 700, 1},
        {"a scripted line after the time", "700 down 0x10\n", 0, false, false, 300, 301, 0},
        {"the release of a press", "1 press 0x10\n", 0, false, false, 5000, 61, 1},
        {"a held key's repeat", "", 0x40, false, false, 5000, 401, 1},
        {"a key already queued", "", 0, true, false, 5000, 1, 1},
        {"a wake asked before", "", 0, false, true, 5000, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        velk_test_clock_set(1);
        ASSERT_EQ(0, load(c.script));
        if (c.held) {
            velk_test_key_down(c.held);
            poll();
        }
        // A press is handed over by the poll at its time.
        poll();
        sys_wait(0);   // takes the wakes of the injections above
        if (c.queued)
            velk_test_key_down(0x1);
        if (c.woken)
            sys_wake();
        EXPECT_EQ(c.result, sys_wait(c.wait));
        EXPECT_EQ(c.ends_at, clock_msec());
        // Nothing held, queued or due for the next case.
        load("");
        velk_test_key_up(0xffffffffu);
        poll();
        sys_wait(0);
    }
}

// On the real clock, a wake from another thread ends a long wait early.
TEST_F(Input, WakeFromAnotherThreadEndsTheWait)
{
    velk_test_clock(0);
    sys_wait(0);
    std::thread waker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sys_wake();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(1, sys_wait(20000));
    waker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
