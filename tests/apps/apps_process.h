// Helpers of the stand-alone programs' tests: starting a program in a
// folder with extra environment, waiting for it with a time limit, running
// one to the end with its output captured, and scratch folders. Used by the
// test programs of tests/apps on their main thread.
#ifndef TESTS_APPS_PROCESS_H
#define TESTS_APPS_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace apps_test {

struct Launch {
  std::vector<std::string> argv;
  std::string cwd;                    // "" keeps the test's folder
  std::vector<std::string> env;       // NAME=value, added or replacing
  std::string out_path;               // standard output to this file ("" -> /dev/null)
  std::string err_path;               // standard error to this file ("" -> /dev/null)
  int pass_fd = -1;                   // handed to the program as descriptor 3
};

// Starts the program; -1 when fork fails. Standard input is /dev/null.
pid_t start(const Launch &launch);

// Waits at most timeout_ms. Returns the exit status, 128 + signal for a
// killed program, or -1 after the limit, when the program is killed.
int finish(pid_t pid, int timeout_ms);

// Stops a program that may still run: SIGTERM, then SIGKILL after a grace time.
void stop(pid_t pid);

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program to its end (at most timeout_ms) and returns its output.
Result run(Launch launch, int timeout_ms);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text, int mode = 0644);

// A fresh folder below /tmp, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The folder of a program in the build's program folder, build/dist/apps/NAME.
std::string dist_dir(const std::string &name);

}  // namespace apps_test

#endif
