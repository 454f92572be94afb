/* Injected failures and delays of named operations, and a fixed battery
 * level, for tests. Each public operation of libvelk that can fail asks
 * velk_fault_hit with its own name first; a test arms a window of calls with
 * velk_test_fault, or makes every call slow with velk_test_slow (a slow
 * card). The table is small and guarded by one mutex; velk_fault_hit costs
 * one atomic load while nothing is armed. Any thread. */
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <string.h>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/velk_test.h"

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

void velk_test_fault(const char *op, int nth, int count)
{
    if (!op)
        return;
    std::lock_guard<std::mutex> guard(fault_lock);
    fault_entry *f = entry_of(op);
    if (f) {
        f->calls = 0;
        f->nth = nth > 0 && count != 0 ? nth : 0;
        f->count = count < 0 ? -1 : count;
    }
    prune();
}

void velk_test_slow(const char *op, int ms)
{
    if (!op)
        return;
    std::lock_guard<std::mutex> guard(fault_lock);
    fault_entry *f = entry_of(op);
    if (f)
        f->delay = ms > 0 ? ms : 0;
    prune();
}

void velk_test_fault_errno(const char *op, int err)
{
    if (!op)
        return;
    std::lock_guard<std::mutex> guard(fault_lock);
    fault_entry *f = entry_of(op);
    if (f)
        f->err = err > 0 ? err : 0;
    prune();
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
