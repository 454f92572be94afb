// Process helpers of the stand-alone programs' tests: fork and exec with a
// prepared environment, bounded waits, captured output, scratch folders.
// Runs on the test's main thread only (the child does nothing but
// async-signal-safe calls before exec).
#include "tests/apps/apps_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

// Launches child programs and turns the way they end into one number a test can compare. run
// points both output paths into a ScratchDir, calls start and then finish, and reads the files
// back before the folder disappears. A caller that uses start directly has to pass the pid on to
// finish or stop, because that is where the child gets reaped.
extern char **environ;

namespace apps_test {

namespace {

// Entries are matched by the text before '='. With LANG=C inherited and LANG=de in extra, only
// LANG=de is passed on.
std::vector<std::string> merged_environment(const std::vector<std::string> &extra)
{
  std::vector<std::string> env;
  for (char **e = environ; *e; e++) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto &x : extra)
      if (x.substr(0, x.find('=')) == name)
        replaced = true;
    if (!replaced)
      env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

long long now_ms()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Exit status 3 stays 3, and death by SIGKILL (9) becomes 137, as a shell reports it.
int decode(int wstatus)
{
  if (WIFEXITED(wstatus))
    return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus))
    return 128 + WTERMSIG(wstatus);
  return -1;
}

}  // namespace

pid_t start(const Launch &launch)
{
  std::vector<std::string> env = merged_environment(launch.env);
  // The strings and pointer arrays are built before fork, since allocating memory in the child is
  // not async-signal-safe. The pointers borrow from launch and env, which stay alive until exec.
  std::vector<char *> argv, envp;
  for (const auto &a : launch.argv)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto &e : env)
    envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  std::string out = launch.out_path.empty() ? "/dev/null" : launch.out_path;
  std::string err = launch.err_path.empty() ? "/dev/null" : launch.err_path;

  pid_t pid = fork();
  if (pid != 0)
    return pid;
  // Child: only async-signal-safe calls from here on.
  setpgid(0, 0);
  int in_fd = open("/dev/null", O_RDONLY);
  // Opened before chdir, so a relative output path counts from the test's folder and not from
  // launch.cwd.
  int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in_fd < 0 || out_fd < 0 || err_fd < 0)
    _exit(126);
  if (launch.pass_fd >= 0 && dup2(launch.pass_fd, 3) < 0)
    _exit(126);
  dup2(in_fd, 0);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0)
    _exit(126);
  execvpe(argv[0], argv.data(), envp.data());
  _exit(127);
}

int finish(pid_t pid, int timeout_ms)
{
  long long deadline = now_ms() + timeout_ms;
  for (;;) {
    int wstatus = 0;
    pid_t r = waitpid(pid, &wstatus, WNOHANG);
    if (r == pid)
      return decode(wstatus);
    if (r < 0)
      return -1;
    if (now_ms() >= deadline) {
      // The child leads its own process group, so the negative pid also reaches programs it
      // started. The second kill covers a child that has not got as far as setpgid.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      return -1;
    }
    usleep(5000);
  }
}

void stop(pid_t pid)
{
  // kill would take 0 or a negative pid as a whole process group or more.
  if (pid <= 0)
    return;
  int wstatus = 0;
  if (waitpid(pid, &wstatus, WNOHANG) == pid)
    return;
  kill(pid, SIGTERM);
  finish(pid, 3000);  // kills and reaps it when SIGTERM is not enough
}

std::string read_file(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string &path, const std::string &text, int mode)
{
  {
    // The inner scope closes and flushes the file before its mode changes; chmod then sets the
    // bits regardless of the umask.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  chmod(path.c_str(), mode);
}

Result run(Launch launch, int timeout_ms)
{
  ScratchDir capture;
  launch.out_path = capture / "out";
  launch.err_path = capture / "err";
  Result result;
  pid_t pid = start(launch);
  result.status = pid < 0 ? -1 : finish(pid, timeout_ms);
  result.out = read_file(launch.out_path);
  result.err = read_file(launch.err_path);
  return result;
}

ScratchDir::ScratchDir()
{
  char name[] = "/tmp/orvo-apps-XXXXXX";
  if (mkdtemp(name))
    path_ = name;
}

ScratchDir::~ScratchDir()
{
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

std::string dist_dir(const std::string &name)
{
  const char *dist = getenv("ORVO_DIST");
  return std::string(dist && *dist ? dist : APPS_TEST_DIST) + "/apps/" + name;
}

}  // namespace apps_test
