// The recording implementation of panelcast's hardware layer: registers in a
// map, one log line per step ("open /dev/fb0", "request 0x4691",
// "map lcd 0x13050000 96", "read lcd 0x0", "write lcd 0x8 0x3c",
// "run i2cset ...", "close /dev/fb0", "release"). Main test thread only.
#include "tests/apps/panelcast_recording_hw.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace apps_test {

namespace {

// Stands in for the device behind panelcast's table of operations: each call is logged first, then
// fails, answers or stores as the RecordingHw's fields say. Logging first keeps a failing step
// visible in the log. The names below are indexed by block number and must stay in the order of
// the PANELCAST block constants.
const char *const kBlock[PANELCAST_BLOCKS] = {"lcd", "lcdd", "cpm", "gpio", "io"};

// The cast holds because base is the first member of RecordingLink, so both share one address. It
// works only for a pointer obtained from RecordingHw::hw().
RecordingHw *rec(panelcast_hw *hw)
{
  return reinterpret_cast<RecordingLink *>(hw)->self;
}

std::string hex(uint32_t v)
{
  char buf[16];
  snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

// Fails the way a system call does, so the tool can build its message from errno.
int fail_with(int error)
{
  errno = error;
  return -1;
}

int rec_fb_open(panelcast_hw *hw, const char *path)
{
  rec(hw)->log.push_back(std::string("open ") + path);
  return rec(hw)->fail_fb_open ? fail_with(rec(hw)->fail_fb_open) : 0;
}

int rec_fb_request(panelcast_hw *hw, unsigned long request, void *arg)
{
  rec(hw)->log.push_back("request " + hex((uint32_t)request));
  if (request == PANELCAST_FB_GET_INFO) {
    if (rec(hw)->fail_info)
      return fail_with(rec(hw)->fail_info);
    // Only this request fills arg; other requests just succeed.
    memcpy(arg, &rec(hw)->info, sizeof rec(hw)->info);
  }
  return 0;
}

void rec_fb_close(panelcast_hw *hw)
{
  rec(hw)->log.push_back("close /dev/fb0");
}

int rec_mem_open(panelcast_hw *hw, const char *path)
{
  rec(hw)->log.push_back(std::string("open ") + path);
  return rec(hw)->fail_mem_open ? fail_with(rec(hw)->fail_mem_open) : 0;
}

int rec_map(panelcast_hw *hw, int block, uint32_t phys, uint32_t bytes)
{
  rec(hw)->log.push_back(std::string("map ") + kBlock[block] + " " + hex(phys) + " " +
                         std::to_string(bytes));
  // The default of -1 matches no block, so no mapping fails unless a test asks for it.
  return rec(hw)->fail_map == block ? fail_with(ENOMEM) : 0;
}

uint32_t rec_read(panelcast_hw *hw, int block, uint32_t offset)
{
  rec(hw)->log.push_back(std::string("read ") + kBlock[block] + " " + hex(offset));
  // Looks up without inserting, so reading an unset register gives 0 and leaves the map unchanged.
  auto it = rec(hw)->regs.find({block, offset});
  return it == rec(hw)->regs.end() ? 0 : it->second;
}

void rec_write(panelcast_hw *hw, int block, uint32_t offset, uint32_t value)
{
  rec(hw)->log.push_back(std::string("write ") + kBlock[block] + " " + hex(offset) + " " +
                         hex(value));
  rec(hw)->regs[{block, offset}] = value;
}

int rec_run(panelcast_hw *hw, const char *command)
{
  rec(hw)->log.push_back(std::string("run ") + command);
  panelcast_hw *shell = rec(hw)->shell;
  return shell ? shell->ops->run(shell, command) : 0;
}

void rec_release(panelcast_hw *hw)
{
  rec(hw)->log.push_back("release");
}

const panelcast_hw_ops kRecordingOps = {
  rec_fb_open, rec_fb_request, rec_fb_close, rec_mem_open, rec_map,
  rec_read,    rec_write,      rec_run,      rec_release,
};

}  // namespace

RecordingHw::RecordingHw()
{
  link.base.ops = &kRecordingOps;
  // This pointer is tied to the object's address, so a copied recorder would still lead back to
  // the original.
  link.self = this;
}

}  // namespace apps_test
