/* Injected failures of named operations, and a fixed battery level, for
 * tests. Each public operation of libvelk that can fail asks velk_fault_hit
 * with its own name first; a test arms a window of calls with
 * velk_test_fault. The table is small and guarded by one mutex;
 * velk_fault_hit costs one atomic load while nothing is armed. Any thread. */
#include <atomic>
#include <mutex>
#include <string.h>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/velk_test.h"

namespace {

struct fault_entry {
    std::string op;
    int calls;   /* calls of op since the fault was armed */
    int nth;     /* first failing call, counted from 1 */
    int count;   /* failing calls, -1 for every call from nth on */
};

std::mutex fault_lock;
std::vector<fault_entry> fault_table;     /* under fault_lock */
std::atomic<int> fault_armed{0};          /* entries in fault_table */
std::atomic<int> fault_battery{-1};       /* velk_test_battery, -1: none */

}

void velk_test_fault(const char *op, int nth, int count)
{
    if (!op)
        return;
    std::lock_guard<std::mutex> guard(fault_lock);
    for (size_t i = 0; i < fault_table.size(); i++) {
        if (fault_table[i].op == op) {
            fault_table.erase(fault_table.begin() + i);
            break;
        }
    }
    try {
        if (nth > 0 && count != 0)
            fault_table.push_back(fault_entry{op, 0, nth, count < 0 ? -1 : count});
    } catch (...) {
        /* Out of memory in a test: the fault is simply not armed. */
    }
    fault_armed.store((int)fault_table.size());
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
    std::lock_guard<std::mutex> guard(fault_lock);
    for (fault_entry &f : fault_table) {
        if (f.op != op)
            continue;
        if (f.calls < 0x7fffffff)
            f.calls++;
        if (f.calls < f.nth)
            return 0;
        return f.count < 0 || f.calls - f.nth < f.count;
    }
    return 0;
}

void velk_test_battery(int level)
{
    fault_battery.store(level < 0 ? -1 : level);
}

int velk_battery_override(void)
{
    return fault_battery.load();
}
