// A virtual X screen for the end-to-end tests of the SDL programs: starts
// Debian's Xvfb (320 x 240, 16-bit like the console) on a display number it
// picks itself, waits for a program's window, presses keys through xdotool
// and takes screenshots with xwd. Xvfb is stopped when the object goes,
// whatever the test's outcome. Main test thread only.
#ifndef TESTS_APPS_SCREEN_H
#define TESTS_APPS_SCREEN_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace apps_test {

// 320 x 240 pixels as 0xRRGGBB.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

class VirtualScreen {
 public:
  VirtualScreen() = default;
  ~VirtualScreen();
  VirtualScreen(const VirtualScreen &) = delete;
  VirtualScreen &operator=(const VirtualScreen &) = delete;

  // Starts Xvfb; false with a reason when it does not come up in time.
  bool start(std::string *why);
  const std::string &display() const { return display_; }
  // "DISPLAY=:N" for the programs' environment.
  std::string env() const { return "DISPLAY=" + display_; }

  // Waits (bounded) until a visible window of that class name exists.
  bool wait_window(const std::string &class_name, int timeout_ms);
  // Presses keys one after another (xdotool key names).
  bool keys(const std::vector<std::string> &names);
  // The whole screen; false when xwd fails or its file cannot be read.
  bool shot(Picture *picture);
  // Polls screenshots until one equals want (bounded); the last one taken
  // is left in got.
  bool wait_for(const Picture &want, Picture *got, int timeout_ms);

 private:
  pid_t xvfb_ = -1;
  std::string display_;
};

// Number of pixels that differ.
long differing_pixels(const Picture &a, const Picture &b);

// Writes an RGB PNG, for looking at the screens after a run.
bool save_png(const Picture &picture, const std::string &path);

// Folder for the screenshots of a run: build/tests/apps-screens.
std::string screens_dir();

}  // namespace apps_test

#endif
