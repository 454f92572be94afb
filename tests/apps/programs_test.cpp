// The stand-alone programs run as processes: music-resume's statuses and
// the command it hands to the shell, panelcast's command line on this host,
// and the SDL programs' start-up failures (SDL's dummy video driver, no X
// server needed).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/apps/apps_process.h"

namespace {

using apps_test::dist_dir;
using apps_test::Launch;
using apps_test::read_file;
using apps_test::run;
using apps_test::ScratchDir;
using apps_test::write_file;

const int kTimeoutMs = 20000;

Launch program(const std::string &name, const std::string &cwd)
{
  Launch launch;
  launch.argv = {dist_dir(name) + "/" + name};
  launch.cwd = cwd;
  return launch;
}

// music-resume with a recording stand-in for killall first on PATH: each
// call appends the folder it runs in and its arguments to a record, and
// ends with 1 as killall does when no madplay runs. The command runs in the
// background, so the record is awaited (bounded).
class MusicResume : public ::testing::Test {
 protected:
  void SetUp() override
  {
    write_file(bin / "killall",
               "#!/bin/sh\n"
               "printf '%s|%s\\n' \"$(pwd -P)\" \"$*\" >> '" + record + "'\n"
               "exit 1\n",
               0755);
  }

  Launch resume(const std::string &cwd) const
  {
    Launch launch = program("music-resume", cwd);
    const char *path = getenv("PATH");
    launch.env = {"PATH=" + bin.path() + ":" + (path ? path : "/usr/bin:/bin")};
    return launch;
  }

  // The record's lines once it holds at least count of them, or what it
  // holds when the time limit passes.
  std::vector<std::string> wait_record(size_t count) const
  {
    std::vector<std::string> lines;
    for (int waited = 0;; waited += 10) {
      lines.clear();
      std::istringstream text(read_file(record));
      for (std::string line; std::getline(text, line);)
        lines.push_back(line);
      if (lines.size() >= count || waited >= kTimeoutMs)
        return lines;
      usleep(10000);
    }
  }

  // "folder|arguments" as the stand-in records one call.
  static std::string call_in(const ScratchDir &dir)
  {
    return std::filesystem::canonical(dir.path()).string() + "|-CONT madplay";
  }

  ScratchDir bin;
  const std::string record = bin / "killall.record";
};

TEST_F(MusicResume, SendsContinueToMadplayAndEndsWithOne)
{
  ScratchDir dir;
  // Twice in a row: harmless, the same status, nothing written.
  for (int i = 0; i < 2; i++) {
    auto r = run(resume(dir.path()), kTimeoutMs);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    struct stat st;
    ASSERT_EQ(stat((dir / "nohup.out").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
  }
  EXPECT_EQ(wait_record(2), (std::vector<std::string>{call_in(dir), call_in(dir)}));
}

TEST_F(MusicResume, EndsWithZeroAndSendsNothingWhereNohupOutCannotBeOpened)
{
  // Root may write anywhere, so the file is made unopenable instead: a
  // folder of that name, or a link into a missing folder.
  ScratchDir dir;
  ASSERT_EQ(mkdir((dir / "nohup.out").c_str(), 0755), 0);
  EXPECT_EQ(run(resume(dir.path()), kTimeoutMs).status, 0);

  ScratchDir other;
  ASSERT_EQ(symlink((other / "missing/nohup.out").c_str(), (other / "nohup.out").c_str()), 0);
  EXPECT_EQ(run(resume(other.path()), kTimeoutMs).status, 0);

  // A run that sends the command afterwards: once its call is recorded, a
  // call of the two runs before (started earlier) would be there too.
  ScratchDir good;
  EXPECT_EQ(run(resume(good.path()), kTimeoutMs).status, 1);
  EXPECT_EQ(wait_record(1), std::vector<std::string>{call_in(good)});
}

TEST(PanelcastProgram, OptionsAreReadBeforeTheHardware)
{
  ScratchDir dir;
  Launch help = program("panelcast", dir.path());
  help.argv.push_back("--pal");
  help.argv.push_back("--help");
  auto r = run(help, kTimeoutMs);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.rfind("Usage: panelcast [OPTION...]\n\n  --ntsc", 0), 0u) << r.err;

  Launch bogus = program("panelcast", dir.path());
  bogus.argv.push_back("--bogus");
  r = run(bogus, kTimeoutMs);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Unknown option --bogus\n");
}

TEST(PanelcastProgram, MissingFramebufferEndsWithOne)
{
  if (access("/dev/fb0", F_OK) == 0)
    GTEST_SKIP() << "this machine has a framebuffer device";
  ScratchDir dir;
  auto r = run(program("panelcast", dir.path()), kTimeoutMs);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "/dev/fb0: No such file or directory\n");
}

// Where the console's framebuffer driver is not there (the paths moved to
// a missing file and to a plain file that answers no request), the tool
// ends with 1 and the device's name before it touches "/dev/mem".
TEST(PanelcastProgram, NoConsoleFramebufferEndsCleanly)
{
  ScratchDir dir;
  std::string plain = dir.path() + "/fb0";
  FILE *f = fopen(plain.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  struct {
    std::string fb;
    const char *err;
  } cases[] = {
    {dir.path() + "/missing", "/dev/fb0: No such file or directory\n"},
    {plain, "/dev/fb0: Inappropriate ioctl for device\n"},
  };
  // qemu-user answers a request it does not know itself.
  const std::string emulated = "/dev/fb0: Function not implemented\n";
  for (const auto &c : cases) {
    Launch launch = program("panelcast", dir.path());
    launch.env = {"PANELCAST_FB=" + c.fb, "PANELCAST_MEM=" + dir.path() + "/missing-mem"};
    auto r = run(launch, kTimeoutMs);
    EXPECT_EQ(r.status, 1) << c.fb;
    EXPECT_TRUE(r.err == c.err || (c.fb == plain && r.err == emulated)) << c.fb << ": " << r.err;
  }
}

// Without "font.ttf" beside them the TTF programs say so and end with 1
// (standard input is empty, so the wait for a key ends at once).
TEST(SdlPrograms, MissingFontIsAStartUpFailure)
{
  for (const char *name : {"countdown", "stopwatch"}) {
    ScratchDir dir;
    Launch launch = program(name, dir.path());
    launch.env = {"SDL_VIDEODRIVER=dummy"};
    auto r = run(launch, kTimeoutMs);
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out.rfind("TTF_OpenFont:\n", 0), 0u) << name << ": " << r.out;
    const std::string tail = "\n\nPress [START] to exit.\n";
    ASSERT_GE(r.out.size(), tail.size()) << name;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << name;
  }
}

}  // namespace
