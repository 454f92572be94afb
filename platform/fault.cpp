/* Injected failures and delays of named operations, and a fixed battery
 * level, for tests. Each public operation of libvelk that can fail asks
 * velk_fault_hit with its own name first; a test arms a window of calls with
 * velk_test_fault, or makes every call slow with velk_test_slow (a slow
 * card). The names a test may arm are one table, fault_names: a name not in
 * it is refused loudly instead of arming nothing. The armed faults are small
 * and guarded by one mutex; velk_fault_hit costs one atomic load while
 * nothing is armed. Only the testing build (VELK_TEST_SEAM) has any of it:
 * elsewhere velk_fault_hit is 0 where it is asked (velk_test.h). Any
 * thread. */
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/velk_test.h"

#ifdef VELK_TEST_SEAM

/* Every name velk_fault_hit is asked with: libvelk's operations, the kernel
 * steps of the console back-ends ("DEVICE.STEP", kernel.cpp), libvelk-image's
 * and the player's. */
static const char *const fault_names[] = {
    "file_fopen", "file_open", "file_open_regular", "file_list_dir", "file_mkdir",
    "file_rename", "file_remove", "file_sync",
    "sound_open", "sound_close", "sound_set_format", "sound_set_channels", "sound_set_rate",
    "sound_check_format", "sound_get_volume", "sound_set_volume",
    "fb_open", "fb_close", "fb_create",
    "key_open", "key_close", "touch_open", "touch_close",
    "sys_init", "sys_exit",
    "sock_init", "sock_exit", "http_open",
    "fb.open", "fb.ioctl", "fb.write", "fb.read",
    "tty.open", "tty.ioctl", "tty.write", "tty.read",
    "dsp.open", "dsp.ioctl", "dsp.write", "dsp.read",
    "pcm.open", "pcm.ioctl", "pcm.write", "pcm.read",
    "evdev.open", "evdev.ioctl", "evdev.write", "evdev.read",
    "image_create",
    "list_cur_playlist_read",
};

/* Whether op is a name of fault_names; says on standard error which call
 * was given an unknown one. */
static bool fault_known(const char *op, const char *caller)
{
    if (op)
        for (const char *name : fault_names)
            if (strcmp(name, op) == 0)
                return true;
    fprintf(stderr, "%s: no operation is named \"%s\"; nothing armed\n", caller, op ? op : "(null)");
    return false;
}

namespace {

struct fault_entry {
    std::string op;
    int calls;   /* calls of op since the fault was armed */
    int nth;     /* first failing call, counted from 1; 0: none fails */
    int count;   /* failing calls, -1 for every call from nth on */
    int delay;   /* ms every call takes first */
    int err;     /* errno a failing call of the kernel seam gives; 0: its own */
};

std::mutex fault_lock;
std::vector<fault_entry> fault_table;     /* under fault_lock */
std::atomic<int> fault_armed{0};          /* entries in fault_table */
std::atomic<int> fault_battery{-1};       /* velk_test_battery, -1: none */

}

/* The entry of op, made when missing (none when memory runs out in a
 * test: the fault is then simply not armed). Under fault_lock. */
static fault_entry *entry_of(const char *op)
{
    for (fault_entry &f : fault_table)
        if (f.op == op)
            return &f;
    try {
        fault_table.push_back(fault_entry{op, 0, 0, 0, 0, 0});
    } catch (...) {
        return nullptr;
    }
    return &fault_table.back();
}

/* Drops the entries that neither fail nor delay. Under fault_lock. */
static void prune(void)
{
    for (size_t i = fault_table.size(); i-- > 0;)
        if (fault_table[i].nth == 0 && fault_table[i].delay == 0 && fault_table[i].err == 0)
            fault_table.erase(fault_table.begin() + (long)i);
    fault_armed.store((int)fault_table.size());
}

int velk_test_fault(const char *op, int nth, int count)
{
    if (!fault_known(op, "velk_test_fault"))
        return -1;
    std::lock_guard<std::mutex> guard(fault_lock);
    fault_entry *f = entry_of(op);
    if (f) {
        f->calls = 0;
        f->nth = nth > 0 && count != 0 ? nth : 0;
        f->count = count < 0 ? -1 : count;
    }
    prune();
    return 0;
}

int velk_test_slow(const char *op, int ms)
{
    if (!fault_known(op, "velk_test_slow"))
        return -1;
    std::lock_guard<std::mutex> guard(fault_lock);
    fault_entry *f = entry_of(op);
    if (f)
        f->delay = ms > 0 ? ms : 0;
    prune();
    return 0;
}

int velk_test_fault_errno(const char *op, int err)
{
    if (!fault_known(op, "velk_test_fault_errno"))
        return -1;
    std::lock_guard<std::mutex> guard(fault_lock);
    fault_entry *f = entry_of(op);
    if (f)
        f->err = err > 0 ? err : 0;
    prune();
    return 0;
}

int velk_fault_errno(const char *op)
{
    if (fault_armed.load() == 0 || !op)
        return 0;
    std::lock_guard<std::mutex> guard(fault_lock);
    for (const fault_entry &f : fault_table)
        if (f.op == op)
            return f.err;
    return 0;
}

void velk_test_fault_reset(void)
{
    std::lock_guard<std::mutex> guard(fault_lock);
    fault_table.clear();
    fault_armed.store(0);
}

int velk_fault_hit(const char *op)
{
    if (fault_armed.load() == 0 || !op)
        return 0;
    int delay = 0, hit = 0;
    {
        std::lock_guard<std::mutex> guard(fault_lock);
        for (fault_entry &f : fault_table) {
            if (f.op != op)
                continue;
            delay = f.delay;
            if (f.nth == 0)
                break;
            if (f.calls < 0x7fffffff)
                f.calls++;
            if (f.calls >= f.nth)
                hit = f.count < 0 || f.calls - f.nth < f.count;
            break;
        }
    }
    /* A real wait, whatever the test clock says: the disk is slow. */
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return hit;
}

void velk_test_battery(int level)
{
    fault_battery.store(level < 0 ? -1 : level);
}

int velk_battery_override(void)
{
    return fault_battery.load();
}

#else

int velk_fault_errno(const char *op)
{
    (void)op;
    return 0;
}

int velk_battery_override(void)
{
    return -1;
}

#endif
