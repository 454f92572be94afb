// panelcast's hardware layer for the tests: keeps the registers in memory,
// records every open, request, mapping, register read and write and command
// in order, and fails a chosen step on demand; the commands may also be
// handed on to another layer's run. Main test thread only.
#ifndef TESTS_APPS_PANELCAST_RECORDING_HW_H
#define TESTS_APPS_PANELCAST_RECORDING_HW_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "apps/panelcast/panelcast.h"

namespace apps_test {

struct RecordingHw;

// What the tool holds: the operations, then the way back to the recorder.
struct RecordingLink {
  panelcast_hw base;
  RecordingHw *self;
};

struct RecordingHw {
  RecordingLink link;
  std::vector<std::string> log;
  std::map<std::pair<int, uint32_t>, uint32_t> regs;  // (block, offset) -> value
  panelcast_fb_info info = {0x01e00000, 153600, 0x01fff400};
  int fail_fb_open = 0;    // errno for open of "/dev/fb0", 0 to succeed
  int fail_info = 0;       // errno for request 0x4691
  int fail_mem_open = 0;   // errno for open of "/dev/mem"
  int fail_map = -1;       // block whose mapping fails
  panelcast_hw *shell = nullptr;  // also runs every command when set (the real layer)

  RecordingHw();
  RecordingHw(const RecordingHw &) = delete;
  RecordingHw &operator=(const RecordingHw &) = delete;
  panelcast_hw *hw() { return &link.base; }
};

}  // namespace apps_test

#endif
