// panelcast against the recording hardware layer: the whole ordered
// sequence for NTSC and PAL, option handling, "--off" on a running and a
// stopped controller, the debug output, the register console and every
// failure of the mapping; and the real layer's shell commands reaching a
// recording i2cset.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "apps/panelcast/panelcast.h"
#include "tests/apps/apps_process.h"
#include "tests/apps/panelcast_recording_hw.h"

namespace {

using apps_test::RecordingHw;
using Log = std::vector<std::string>;

// The help test compares this text with everything the tool writes to standard error, so each
// space and line break has to match the tool's own usage text.
const char kUsage[] =
  "Usage: panelcast [OPTION...]\n\n"
  "  --ntsc        output NTSC-M signal\n"
  "  --pal         output PAL-B/D/G/H/K/I signal\n"
  "  --off         turn off TV output and re-enable the SLCD\n"
  "  --debug       print debug output to stderr\n"
  "  --help        display this help and exit\n";

// Runs the tool with the given options and standard input; keeps its output.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Calls panelcast_run inside the test process, with memory streams in place of the standard ones.
// The recorder belongs to the caller, so registers and failures can be set up before the call and
// the log read after it.
ToolRun run_tool(RecordingHw &hw, std::vector<std::string> args, const std::string &input = "")
{
  args.insert(args.begin(), "panelcast");
  // The pointers lead into the strings of args, so args must not change from here until the tool
  // returns. The closing null pointer is not counted in argc: for "--pal" argc is 2 and argv has 3
  // entries.
  std::vector<char *> argv;
  for (auto &a : args)
    argv.push_back(&a[0]);
  argv.push_back(nullptr);

  char *out_buf = nullptr, *err_buf = nullptr;
  size_t out_len = 0, err_len = 0;
  std::string in_text = input.empty() ? std::string(" ") : input;  // fmemopen needs a byte
  FILE *in = fmemopen(&in_text[0], in_text.size(), "r");
  FILE *out = open_memstream(&out_buf, &out_len);
  FILE *err = open_memstream(&err_buf, &err_len);
  ToolRun r;
  r.status = panelcast_run((int)args.size(), argv.data(), hw.hw(), in, out, err);
  // open_memstream brings buffer and length up to date only on a flush or close, so the streams
  // are closed before the buffers are copied. The buffers then belong to the caller and are freed
  // below.
  fclose(in);
  fclose(out);
  fclose(err);
  r.out.assign(out_buf, out_len);
  r.err.assign(err_buf, err_len);
  free(out_buf);
  free(err_buf);
  return r;
}

std::string hex(uint32_t v)
{
  char buf[16];
  snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

// The log line of one encoder command. Numbers carry no leading zeros, so register 0x04 with value
// 0xc1 gives "run i2cset -y i2c-gpio0 0x76 0x4 0xc1".
std::string i2c(unsigned reg, unsigned value)
{
  char buf[80];
  snprintf(buf, sizeof buf, "run i2cset -y i2c-gpio0 0x76 0x%x 0x%x", reg, value);
  return buf;
}

// The steps before TV on or off: fb_info, "/dev/mem", the five mappings,
// the encoder switched off.
Log opening(const RecordingHw &hw)
{
  // The lcdd address follows hw.info, while the other addresses and sizes are fixed. With the
  // recorder's default info that line reads "map lcdd 0x1fff400 16".
  return {"open /dev/fb0",
          "request 0x4691",
          "open /dev/mem",
          "map lcd 0x13050000 96",
          "map lcdd " + hex(hw.info.lcdda) + " 16",
          "map cpm 0x10000000 120",
          "map gpio 0x10010000 4096",
          "map io 0x10000000 67108864",
          i2c(0x04, 0xc1)};
}

// TV on, written out from the timing and encoder tables.
Log tv_on(const RecordingHw &hw, bool pal)
{
  // The four values go to lcd offsets 0x8, 0xc, 0x10 and 0x14, in this order.
  const uint32_t timing_ntsc[] = {0x0000003c, 0x02e00110, 0x019902d9, 0x001d010d};
  const uint32_t timing_pal[] = {0x0000007d, 0x036c0112, 0x02240364, 0x001b010b};
  // Each row holds the register, its NTSC value and its PAL value. Row order is part of the
  // expectation: register 0x04 is written in the first row with 0xc1 and again in the last with
  // 0x00, so sorting or merging rows would change the sequence.
  const unsigned enc[24][3] = {
    {0x04, 0xc1, 0xc1}, {0x0a, 0x10, 0x13}, {0x0b, 0x03, 0x03}, {0x0d, 0x03, 0x03},
    {0x0e, 0x00, 0x00}, {0x11, 0x11, 0x19}, {0x13, 0xe0, 0x6c}, {0x17, 0x04, 0x04},
    {0x19, 0x10, 0x12}, {0x1f, 0x41, 0x41}, {0x23, 0x7f, 0x7a}, {0x28, 0x18, 0x1d},
    {0x29, 0x60, 0x7c}, {0x2a, 0x40, 0x00}, {0x2b, 0x1b, 0x20}, {0x2c, 0x7e, 0xf5},
    {0x2d, 0x48, 0x80}, {0x2e, 0x38, 0x38}, {0x30, 0x12, 0x12}, {0x31, 0x13, 0x13},
    {0x33, 0x00, 0x00}, {0x39, 0x12, 0x12}, {0x63, 0xc2, 0xc2}, {0x04, 0x00, 0x00},
  };
  const uint32_t *timing = pal ? timing_pal : timing_ntsc;
  // Only the two addresses are taken from hw.info. The word for lcdd offset 0xc is fixed text, so
  // a test that changes the length in hw.info would not change it here.
  Log log = {
    "request 0x468e",
    "write cpm 0x0 0x40432220",
    "write cpm 0x64 0xd",
    "write cpm 0x10 0x1b000520",
    "write lcdd 0x0 " + hex(hw.info.lcdda),
    "write lcdd 0xc 0xc0009600",
    "write lcdd 0x4 " + hex(hw.info.fb_addr),
    "write lcdd 0x8 0xdeadbeef",
    "write lcd 0x0 0x900",
    "write lcd 0x4 0xa",
    "write lcd 0x8 " + hex(timing[0]),
    "write lcd 0xc " + hex(timing[1]),
    "write lcd 0x10 " + hex(timing[2]),
    "write lcd 0x14 " + hex(timing[3]),
    "write lcd 0x18 0x0",
    "write lcd 0x1c 0x0",
    "write lcd 0x20 0x0",
    "write lcd 0x24 0x0",
    "write lcd 0x34 0x0",
    "write gpio 0x228 0x20000",
    "write gpio 0x244 0x80000",
    "write gpio 0x264 0x200000",
    "write gpio 0x234 0x280000",
    "write gpio 0x214 0x200000",
    "write lcd 0x40 " + hex(hw.info.lcdda),
    "write lcd 0x30 0x2000000c",
  };
  for (const auto &e : enc)
    log.push_back(i2c(e[0], pal ? e[2] : e[1]));
  return log;
}

// The last two steps of a complete run; the descriptor is closed before the release.
Log closing()
{
  return {"close /dev/fb0", "release"};
}

Log joined(std::initializer_list<Log> parts)
{
  Log all;
  for (const auto &p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(Panelcast, TvOnWritesTheWholeSequenceInOrder)
{
  struct Case {
    std::vector<std::string> args;
    bool pal;
  };
  // With no option the tool takes NTSC, and when both signals are named the later one wins.
  const Case cases[] = {
    {{}, false},
    {{"--ntsc"}, false},
    {{"--pal"}, true},
    {{"--pal", "--ntsc"}, false},
    {{"--ntsc", "--pal"}, true},
  };
  for (const Case &c : cases) {
    RecordingHw hw;
    ToolRun r = run_tool(hw, c.args);
    std::string name = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_EQ(r.out, "") << name;
    // Comparing whole logs catches a missing, an additional or a reordered step alike.
    EXPECT_EQ(hw.log, joined({opening(hw), tv_on(hw, c.pal), closing()})) << name;
  }
}

// The encoder's values as the tool wrote them: register -> values, in order.
std::map<unsigned, std::vector<unsigned>> encoder_writes(const Log &log)
{
  std::map<unsigned, std::vector<unsigned>> writes;
  for (const auto &line : log) {
    // The trailing %c has to stay unmatched. A clean command converts two fields and returns 2,
    // while text after the value would make it 3 and the line would be skipped.
    unsigned reg, value;
    char end;
    if (sscanf(line.c_str(), "run i2cset -y i2c-gpio0 0x76 0x%x 0x%x%c", &reg, &value, &end) == 2)
      writes[reg].push_back(value);
  }
  return writes;
}

TEST(Panelcast, EncoderRegister2bIsRegister28PlusThree)
{
  for (const char *option : {"--ntsc", "--pal"}) {
    RecordingHw hw;
    ASSERT_EQ(run_tool(hw, {option}).status, 0) << option;
    auto writes = encoder_writes(hw.log);
    // The size is asserted first because operator[] creates an empty list for a register that was
    // never written, and reading element 0 of that would be undefined. The tables give 0x18 + 3 =
    // 0x1b for NTSC and 0x1d + 3 = 0x20 for PAL.
    ASSERT_EQ(writes[0x28].size(), 1u) << option;
    ASSERT_EQ(writes[0x2b].size(), 1u) << option;
    EXPECT_EQ(writes[0x2b][0], writes[0x28][0] + 3) << option;
  }
}

// The console's real hardware layer hands each i2cset command to the shell:
// a recording stand-in for i2cset, first on PATH, appends its arguments to a
// file. The tool runs through a recording layer that passes its commands on
// to the real layer's run.
class PanelcastShell : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // "$*" joins the arguments with spaces, so each call adds one line to the record. Mode 0755
    // lets the shell find and execute the script.
    apps_test::write_file(bin / "i2cset",
                          "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + record + "'\n", 0755);
    const char *path = getenv("PATH");
    // The fallback covers an unset PATH, where getenv returns null and a string could not be built
    // from it.
    saved_path = path ? path : "/usr/bin:/bin";
    setenv("PATH", (bin.path() + ":" + saved_path).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_path.c_str(), 1); }

  Log recorded() const
  {
    Log lines;
    std::istringstream text(apps_test::read_file(record));
    for (std::string line; std::getline(text, line);)
      lines.push_back(line);
    return lines;
  }

  // Must stay declared before record, whose initializer uses it; members are initialized in order
  // of declaration.
  apps_test::ScratchDir bin;
  const std::string record = bin / "i2cset.record";
  std::string saved_path;
};

TEST_F(PanelcastShell, RealRunHandsTheCommandToTheShell)
{
  panelcast_hw *real = panelcast_hw_real();
  EXPECT_EQ(real->ops->run(real, "i2cset -y i2c-gpio0 0x76 0x2b 0x1b"), 0);
  EXPECT_EQ(recorded(), Log{"-y i2c-gpio0 0x76 0x2b 0x1b"});
}

TEST_F(PanelcastShell, TvOnReachesI2csetWithTheEncoderTable)
{
  for (bool pal : {false, true}) {
    // Both passes share one fixture and the script appends, so without this the PAL pass would
    // also see the 25 NTSC lines.
    std::remove(record.c_str());
    RecordingHw hw;
    hw.shell = panelcast_hw_real();
    ASSERT_EQ(run_tool(hw, {pal ? "--pal" : "--ntsc"}).status, 0);
    // What the shell was given: the arguments of every i2cset the tables name.
    Log want;
    // Cutting off "run i2cset " leaves just the arguments, the form in which the script records
    // them.
    for (const auto &line : joined({opening(hw), tv_on(hw, pal)}))
      if (line.rfind("run i2cset ", 0) == 0)
        want.push_back(line.substr(strlen("run i2cset ")));
    // One command from opening plus the 24 rows of the encoder table.
    ASSERT_EQ(want.size(), 25u);
    EXPECT_EQ(recorded(), want) << (pal ? "PAL" : "NTSC");
  }
}

TEST(Panelcast, DebugPrintsAddressesAndClocksBeforeWriting)
{
  RecordingHw hw;
  hw.regs[{PANELCAST_CPM, 0x00}] = 0x1111;
  hw.regs[{PANELCAST_CPM, 0x10}] = 0x2222;
  hw.regs[{PANELCAST_CPM, 0x64}] = 0x3333;
  ToolRun r = run_tool(hw, {"--debug"});
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 tests for a prefix, so debug output after these two lines is left open.
  EXPECT_EQ(r.err.rfind("FB at 0x1e00000, len 153600, LCDDA at 0x1fff400\n"
                        "cpccr 0x1111 cppcr 0x2222 lpcdr 0x3333\n",
                        0),
            0u)
    << r.err;
  // The clocks are read before the first write of TV on.
  Log want = opening(hw);
  want.push_back("request 0x468e");
  want.push_back("read cpm 0x0");
  want.push_back("read cpm 0x10");
  want.push_back("read cpm 0x64");
  want.push_back("write cpm 0x0 0x40432220");
  // Guards the iterator arithmetic below, which would run past the end of a shorter log.
  ASSERT_GE(hw.log.size(), want.size());
  EXPECT_EQ(Log(hw.log.begin(), hw.log.begin() + (long)want.size()), want);
}

TEST(Panelcast, OffStopsARunningControllerAndWakesThePanel)
{
  RecordingHw hw;
  hw.regs[{PANELCAST_LCD, 0x00}] = 0x00000900;  // bit 31 clear: running
  // "--off" holds even with a signal option on either side of it.
  ToolRun r = run_tool(hw, {"--pal", "--off", "--ntsc"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The stop writes 0x80000000 as a whole; the earlier 0x900 is not kept. Both requests come after
  // that write.
  EXPECT_EQ(hw.log, joined({opening(hw),
                            {"read lcd 0x0", "write lcd 0x0 0x80000000", "request 0x4689",
                             "request 0x468d"},
                            closing()}));
}

TEST(Panelcast, OffWithDebugSaysShuttingDownBeforeTheDump)
{
  RecordingHw hw;
  hw.regs[{PANELCAST_LCD, 0x00}] = 0x00000900;
  hw.regs[{PANELCAST_LCD, 0x5c}] = 0xabcd;
  ToolRun r = run_tool(hw, {"--off", "--debug"});
  EXPECT_EQ(r.status, 0);
  std::string want = "FB at 0x1e00000, len 153600, LCDDA at 0x1fff400\nSHUTTING DOWN!\n";
  // The dump covers the 24 words from 0x0 to 0x5c. Offset 0 shows 0x80000000 rather than the
  // seeded 0x900, which proves that the dump is read after the stop. Registers that were not
  // seeded are expected as 0.
  for (uint32_t off = 0; off < 0x60; off += 4) {
    uint32_t v = off == 0 ? 0x80000000 : off == 0x5c ? 0xabcd : 0;
    char line[64];
    snprintf(line, sizeof line, "0x%x: 0x%x\n", 0x13050000 + off, v);
    want += line;
  }
  EXPECT_EQ(r.err, want);
}

TEST(Panelcast, OffOnAStoppedControllerOnlySwitchesTheEncoderOff)
{
  RecordingHw hw;
  hw.regs[{PANELCAST_LCD, 0x00}] = 0x80000000;
  ToolRun r = run_tool(hw, {"--off", "--debug"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.find("SHUTTING DOWN!"), std::string::npos);
  Log want = opening(hw);
  // This read finds bit 31 set, so neither the stop nor its requests follow. The dump then reads
  // offset 0 a second time.
  want.push_back("read lcd 0x0");
  for (uint32_t off = 0; off < 0x60; off += 4)
    want.push_back("read lcd " + hex(off));
  want.push_back("close /dev/fb0");
  want.push_back("release");
  EXPECT_EQ(hw.log, want);
  // Only register writes start with "write". The encoder command from opening starts with "run"
  // and is still expected.
  for (const auto &line : hw.log)
    EXPECT_EQ(line.rfind("write", 0), std::string::npos) << line;
}

TEST(Panelcast, HelpAndUnknownOptionsEndBeforeAnyHardware)
{
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Options are taken from left to right, and the first "--help" or unknown one decides: "--help
  // --bogus" ends with 0, "--ntsc --bogus --help" with 1. The usage text goes to standard error.
  const Case cases[] = {
    {{"--help"}, 0, kUsage},
    {{"--pal", "--off", "--debug", "--help"}, 0, kUsage},
    {{"--help", "--bogus"}, 0, kUsage},
    {{"--bogus"}, 1, "Unknown option --bogus\n"},
    {{"--ntsc", "--bogus", "--help"}, 1, "Unknown option --bogus\n"},
    {{"-pal"}, 1, "Unknown option -pal\n"},
  };
  for (const Case &c : cases) {
    RecordingHw hw;
    ToolRun r = run_tool(hw, c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
    EXPECT_TRUE(hw.log.empty()) << c.args.back();
  }
}

TEST(Panelcast, ConsoleReadsAndWritesTheIoWindow)
{
  RecordingHw hw;
  // A stopped controller keeps the "--off" part free of register writes.
  hw.regs[{PANELCAST_LCD, 0x00}] = 0x80000000;
  hw.regs[{PANELCAST_IO, 0x10000}] = 0xcafe0001;
  hw.regs[{PANELCAST_IO, 0x10}] = 0x7;
  // A command takes three words, even a read, whose third is ignored ("x" passes). Offsets may be
  // hexadecimal, decimal or octal: 16 and 020 both reach 0x10. The window is 0x4000000 bytes, so
  // 0x3fffffc is its last word and 0x4000000 is refused.
  ToolRun r = run_tool(hw, {"--off", "--debug"},
                   "r 0x10000 0\n"
                   "w 0x3 0x55\n"
                   "read 16 x\n"
                   "r 020 0\n"
                   "r 0x4000000 0\n"
                   "w 0xffffffff 1\n"
                   "r 0x3fffffc 0\n"
                   "r 0x0 0\n"
                   "r 0x8\n");  // incomplete: ignored at the end
  EXPECT_EQ(r.status, 0);
  // Reads print eight digits, writes echo the value without padding. The last line shows 0x55
  // because the recorder keeps what "w 0x3 0x55" stored at offset 0.
  EXPECT_EQ(r.out,
            "0x10010000: 0xcafe0001\n"
            "0x10000000 = 0x55\n"
            "0x10000010: 0x00000007\n"
            "0x10000010: 0x00000007\n"
            "0x13fffffc: 0x00000000\n"
            "0x10000000: 0x00000055\n");
  EXPECT_NE(r.err.find("Offset 0x4000000 is outside the io window"), std::string::npos) << r.err;
  // The low two bits are cleared before the range check, so the message names 0xfffffffc for the
  // input 0xffffffff.
  EXPECT_NE(r.err.find("Offset 0xfffffffc is outside the io window"), std::string::npos) << r.err;
  // The write went to offset 0, after the offset's low bits were cleared.
  Log io;
  // The mapping's own line, "map io 0x10000000 67108864", also contains " io 0x" and has to be
  // left out.
  for (const auto &line : hw.log)
    if (line.find(" io 0x") != std::string::npos && line.rfind("map", 0) != 0)
      io.push_back(line);
  // Six entries for eight complete commands: the two refused offsets never reach the hardware
  // layer.
  EXPECT_EQ(io, (Log{"read io 0x10000", "write io 0x0 0x55", "read io 0x10", "read io 0x10",
                     "read io 0x3fffffc", "read io 0x0"}));
}

TEST(Panelcast, MappingFailuresEndWithTheirStatus)
{
  // The message names what failed and the C library's text of its error
  // (its own words: glibc's and musl's differ).
  struct Case {
    const char *what;
    int fb_open, info, mem_open, map;
    int status;
    const char *failed;  // the message's name of what failed
    int error;           // and the error it reports
    const char *last;    // the last step tried before giving up
  };
  // Failures before the mappings all end with 1; the blocks count up from 2 in the order they are
  // mapped. A map value of -1 lets every mapping succeed.
  const Case cases[] = {
    {"fb0 missing", ENOENT, 0, 0, -1, 1, "/dev/fb0", ENOENT, "open /dev/fb0"},
    {"no fb_info", 0, ENOTTY, 0, -1, 1, "/dev/fb0", ENOTTY, "request 0x4691"},
    {"no /dev/mem", 0, 0, EACCES, -1, 1, "/dev/mem", EACCES, "open /dev/mem"},
    {"lcd", 0, 0, 0, PANELCAST_LCD, 2, "lcd", ENOMEM, "map lcd"},
    {"lcdd", 0, 0, 0, PANELCAST_LCDD, 3, "lcdd", ENOMEM, "map lcdd"},
    {"cpm", 0, 0, 0, PANELCAST_CPM, 4, "cpm", ENOMEM, "map cpm"},
    {"gpio", 0, 0, 0, PANELCAST_GPIO, 5, "gpio", ENOMEM, "map gpio"},
    {"io", 0, 0, 0, PANELCAST_IO, 6, "io", ENOMEM, "map io"},
  };
  for (const Case &c : cases) {
    RecordingHw hw;
    hw.fail_fb_open = c.fb_open;
    hw.fail_info = c.info;
    hw.fail_mem_open = c.mem_open;
    hw.fail_map = c.map;
    ToolRun r = run_tool(hw, {});
    EXPECT_EQ(r.status, c.status) << c.what;
    // strerror runs in the same process as the tool, so both sides use the same C library's
    // wording.
    EXPECT_EQ(r.err, std::string(c.failed) + ": " + strerror(c.error) + "\n") << c.what;
    // Nothing after the failed step touches the hardware.
    size_t failed = 0;
    // A prefix is enough because the map lines go on with address and size. "map lcd" would also
    // match "map lcdd", but lcd is mapped first and the search stops at the first hit.
    while (failed < hw.log.size() && hw.log[failed].rfind(c.last, 0) != 0)
      failed++;
    ASSERT_LT(failed, hw.log.size()) << c.what;
    // Cleanup lines are allowed here, not required, since how much there is to undo depends on the
    // step that failed.
    for (size_t i = failed + 1; i < hw.log.size(); i++)
      EXPECT_TRUE(hw.log[i] == "release" || hw.log[i] == "close /dev/fb0")
        << c.what << ": " << hw.log[i];
  }
}

}  // namespace
