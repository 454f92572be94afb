// End to end under Xvfb: each SDL program starts in a 320 x 240 16-bit
// virtual screen, answers real key presses sent through xdotool, shows the
// expected screen, and quits with SELECT (Escape) with status 0. The expected
// screens are composed here with SDL from the same files and texts; the
// screenshots of each run are kept in build/tests/apps-screens.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "apps/selector/selector_logic.h"
#include "tests/apps/apps_process.h"
#include "tests/apps/apps_screen.h"

namespace {

using namespace apps_test;

// Runs the real programs against a virtual screen and compares what they show with frames drawn
// here. A test calls launch, which sets pid_ and waits for the window, then alternates key presses
// with expect_screen, and ends by collecting the exit status and putting pid_ back to -1. The
// frame builders draw on a new_screen surface from the program's own pictures and font, and
// picture_of turns the result into the Picture form that screenshots are compared in.
const int kWindowTimeoutMs = 20000;
const int kScreenTimeoutMs = 15000;
const int kExitTimeoutMs = 15000;

// unique_ptr calls its deleter only for a non-null pointer, so a surface that failed to load needs
// no special handling.
struct SurfaceFree {
  void operator()(SDL_Surface *s) const { SDL_FreeSurface(s); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceFree>;

struct FontClose {
  void operator()(TTF_Font *f) const { TTF_CloseFont(f); }
};
using Font = std::unique_ptr<TTF_Font, FontClose>;

// The programs' screen: 320 x 240, RGB565.
Surface new_screen()
{
  // Five bits of red on top, six of green, five of blue, no alpha. picture_of unpacks with the
  // same layout, so the two must change together.
  Surface s(SDL_CreateRGBSurface(SDL_SWSURFACE, 320, 240, 16, 0xF800, 0x07E0, 0x001F, 0));
  // Zero is black here. A frame builder that cannot load its files returns this black picture.
  SDL_FillRect(s.get(), nullptr, 0);
  return s;
}

// Takes 16-bit RGB565 surfaces such as those of new_screen; the pixel format is not checked.
Picture picture_of(SDL_Surface *s)
{
  Picture p;
  p.width = s->w;
  p.height = s->h;
  SDL_LockSurface(s);
  for (int y = 0; y < s->h; y++) {
    // The pitch counts bytes and may include padding, so the row is located through a byte pointer
    // before the cast to 16-bit pixels.
    const Uint16 *row = (const Uint16 *)((const Uint8 *)s->pixels + y * s->pitch);
    for (int x = 0; x < s->w; x++) {
      uint32_t v = row[x];
      // Scales each channel to 0..255, rounding down: red 31 becomes 255 and red 16 becomes 131.
      // The stopwatch test accepts a frame only at zero differing pixels, so the rounding counts.
      uint32_t r = ((v >> 11) & 31) * 255 / 31, g = ((v >> 5) & 63) * 255 / 63,
               b = (v & 31) * 255 / 31;
      p.pixels.push_back(r << 16 | g << 8 | b);
    }
  }
  SDL_UnlockSurface(s);
  return p;
}

// Blended text has soft edges that mix with what is already on the screen, so any background must
// be drawn before the text.
void blit_text(SDL_Surface *screen, TTF_Font *font, const char *text, int x, int y)
{
  SDL_Color white = {255, 255, 255, 0};
  Surface t(TTF_RenderText_Blended(font, text, white));
  SDL_Rect at = {(Sint16)x, (Sint16)y, 0, 0};
  SDL_BlitSurface(t.get(), nullptr, screen, &at);
}

class Screens : public ::testing::Test {
 protected:
  void SetUp() override
  {
#ifndef SDL_VIDEO_DRIVER_X11
    GTEST_SKIP() << "this SDL 1.2 has no X11 video (the console's own build: framebuffer and dummy "
                    "only), so no program window can be shown, keyed and photographed here; "
                    "apps_programs_test starts the programs with the dummy video";
#endif
    std::string why;
    ASSERT_TRUE(screen_.start(&why)) << why;
    // The countdown and stopwatch frames open fonts in the test process itself, which needs
    // SDL_ttf started here as well as in the program.
    ASSERT_EQ(TTF_Init(), 0);
  }

  void TearDown() override
  {
    // Still holds a process number when a test ended early; after a collected exit it is -1.
    stop(pid_);
    // The frame builders keep their fonts as locals, so each font is closed before SDL_ttf shuts
    // down.
    TTF_Quit();
    if (HasFailure())
      std::cerr << "program output:\n" << read_file(log_ / "out") << read_file(log_ / "err");
  }

  // Starts dist/apps/NAME/NAME in folder cwd (default: its own folder).
  void launch(const std::string &name, const std::string &cwd = "")
  {
    name_ = name;
    Launch l;
    l.argv = {dist_dir(name) + "/" + name};
    l.cwd = cwd.empty() ? dist_dir(name) : cwd;
    // libX11 leaks a few strings of its own; see x11-leaks.supp.
    l.env = {screen_.env(), "LSAN_OPTIONS=suppressions=" APPS_TEST_SOURCE_DIR
                            "/x11-leaks.supp:print_suppressions=0"};
    l.out_path = log_ / "out";
    l.err_path = log_ / "err";
    pid_ = start(l);
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(screen_.wait_window(name, kWindowTimeoutMs)) << name << " shows no window";
  }

  // Waits for the expected screen and keeps both pictures as PNG files.
  void expect_screen(SDL_Surface *want, const std::string &label)
  {
    Picture expected = picture_of(want), got;
    bool same = screen_.wait_for(expected, &got, kScreenTimeoutMs);
    // Program name and label form the file name, so a label used twice for one program would
    // overwrite the earlier pictures.
    std::string base = screens_dir() + "/" + name_ + "-" + label;
    save_png(got, base + ".png");
    save_png(expected, base + "-expected.png");
    // A mismatch does not end the test, so the steps after it still run and the program can still
    // be asked to quit.
    EXPECT_TRUE(same) << label << ": " << differing_pixels(expected, got)
                      << " pixels differ, see " << base << ".png";
  }

  void quit_with_select()
  {
    ASSERT_TRUE(screen_.keys({"Escape"}));
    int status = finish(pid_, kExitTimeoutMs);
    // The process has been collected; clearing the number keeps TearDown from acting on it again.
    pid_ = -1;
    EXPECT_EQ(status, 0);
  }

  VirtualScreen screen_;
  ScratchDir log_;
  std::string name_;
  pid_t pid_ = -1;
};

// The calculator's frame: keypad picture, display text ending at x 220.
Surface calculator_frame(const char *text)
{
  std::string dir = dist_dir("calculator");
  Surface screen = new_screen();
  Surface keypad(SDL_LoadBMP((dir + "/calc.bmp").c_str()));
  Surface font(SDL_LoadBMP((dir + "/font10x16.bmp").c_str()));
  if (!keypad || !font)
    return screen;
  // White in the font picture becomes transparent, so the keypad shows through around the digits.
  SDL_SetColorKey(font.get(), SDL_SRCCOLORKEY, SDL_MapRGB(font->format, 255, 255, 255));
  SDL_Rect at = {(Sint16)((320 - keypad->w) / 2), 0, 0, 0};
  SDL_BlitSurface(keypad.get(), nullptr, screen.get(), &at);
  // Right-aligns the text in cells 10 pixels wide: one character starts at x 210, two start at
  // 200.
  int x = 220 - 10 * (int)strlen(text);
  for (int i = 0; text[i]; i++) {
    unsigned char c = (unsigned char)text[i];
    // The font sheet has 16 cells to a row, indexed by character code: '8' is 56, so column 8, row
    // 3, taken from (80, 48).
    SDL_Rect src = {(Sint16)(10 * (c % 16)), (Sint16)(16 * (c / 16)), 10, 16};
    SDL_Rect dst = {(Sint16)(x + 10 * i), 40, 0, 0};
    SDL_BlitSurface(font.get(), &src, screen.get(), &dst);
  }
  return screen;
}

// The key walk counts from (0, 0): two Down and two Right reach (2, 2), then two Right and one
// Down reach (4, 3).
TEST_F(Screens, CalculatorAddsFivePlusThree)
{
  launch("calculator");
  expect_screen(calculator_frame("0").get(), "start");
  // 5 at (2, 2), + at (4, 3), 3 at (3, 3), = at (5, 4); A is left Ctrl.
  ASSERT_TRUE(screen_.keys({"Down", "Down", "Right", "Right", "Control_L", "Right", "Right",
                            "Down", "Control_L", "Left", "Control_L", "Right", "Right", "Down",
                            "Control_L"}));
  expect_screen(calculator_frame("8").get(), "5-plus-3");
  quit_with_select();
}

TEST_F(Screens, CalculatorReportsMissingPicturesAndGoesOn)
{
  // The program looks for its pictures in its working folder, so starting it in an empty one makes
  // both loads fail.
  ScratchDir empty;
  launch("calculator", empty.path());
  Surface black = new_screen();
  expect_screen(black.get(), "no-pictures");
  quit_with_select();
  // Read after the program has ended, when everything it wrote has reached the file.
  std::string err = read_file(log_ / "err");
  EXPECT_NE(err.find("Couldn't load font10x16.bmp: "), std::string::npos) << err;
  EXPECT_NE(err.find("Couldn't load calc.bmp: "), std::string::npos) << err;
}

// The countdown's selection screen: two help lines, the time in the middle.
Surface countdown_selection(const char *time)
{
  std::string path = dist_dir("countdown") + "/font.ttf";
  Surface screen = new_screen();
  Font big(TTF_OpenFont(path.c_str(), 72)), help(TTF_OpenFont(path.c_str(), 16));
  if (!big || !help)
    return screen;
  int w = 0, h = 0;
  TTF_SizeText(help.get(), "[D-PAD] = Change time, [A] = Start", &w, &h);
  blit_text(screen.get(), help.get(), "[D-PAD] = Change time, [A] = Start", 0, 0);
  // h is still the height of the first help line, which puts this one directly below it; the next
  // measurement overwrites h.
  blit_text(screen.get(), help.get(), "[SELECT] = Quit", 0, h);
  TTF_SizeText(big.get(), time, &w, &h);
  blit_text(screen.get(), big.get(), time, (320 - w) / 2, (240 - h) / 2);
  return screen;
}

// Down from 01:00 must stop at 00:01 rather than reach zero. Up then adds a minute, giving 01:01,
// and two Rights add a second each, giving 01:03.
TEST_F(Screens, CountdownSelectionAnswersTheDpad)
{
  launch("countdown");
  expect_screen(countdown_selection("01:00").get(), "start");
  ASSERT_TRUE(screen_.keys({"Down"}));
  expect_screen(countdown_selection("00:01").get(), "down");
  ASSERT_TRUE(screen_.keys({"Up", "Right", "Right"}));
  expect_screen(countdown_selection("01:03").get(), "up-right-right");
  quit_with_select();
}

// The time is centred by the measured size of the given text, so its position can shift with the
// digits.
Surface stopwatch_frame(const char *time)
{
  std::string path = dist_dir("stopwatch") + "/font.ttf";
  const char *guide = "[A] - Start/Stop, [R] - Reset, [SELECT] - Quit";
  Surface screen = new_screen();
  Font big(TTF_OpenFont(path.c_str(), 48)), help(TTF_OpenFont(path.c_str(), 12));
  if (!big || !help)
    return screen;
  int w = 0, h = 0;
  TTF_SizeText(big.get(), time, &w, &h);
  blit_text(screen.get(), big.get(), time, (320 - w) / 2, (240 - h) / 2);
  TTF_SizeText(help.get(), guide, &w, &h);
  blit_text(screen.get(), help.get(), guide, (320 - w) / 2, 0);
  return screen;
}

TEST_F(Screens, StopwatchCountsAfterA)
{
  launch("stopwatch");
  expect_screen(stopwatch_frame("00:00:00").get(), "start");
  ASSERT_TRUE(screen_.keys({"Control_L"}));
  // 00:00:01 shows at once and stays for a second; a slow machine may
  // catch a later second, so any of the first few counts is accepted.
  std::vector<Picture> counts;
  // All candidate frames are composed before the polling starts, so the loop below only takes
  // screenshots and compares them.
  for (int s = 1; s <= 5; s++) {
    char text[16];
    snprintf(text, sizeof text, "00:00:%02d", s);
    counts.push_back(picture_of(stopwatch_frame(text).get()));
  }
  Picture got;
  int seen = 0;
  // Counts only the 50 ms sleeps, so at most 300 rounds; the screenshots and comparisons add to
  // the real time.
  for (int waited = 0; !seen && waited < kScreenTimeoutMs; waited += 50) {
    if (!screen_.shot(&got))
      break;
    // seen holds the matched count from 1 to 5, leaving 0 to mean that nothing has matched yet.
    for (size_t i = 0; i < counts.size() && !seen; i++)
      if (differing_pixels(counts[i], got) == 0)
        seen = (int)i + 1;
    if (!seen)
      usleep(50000);
  }
  save_png(got, screens_dir() + "/stopwatch-after-a.png");
  EXPECT_GE(seen, 1) << "no count on screen after A";
  // SELECT is handled at the end of the current second.
  quit_with_select();
}

// The selector's list: background, upper-case names from x 60, arrow at 35.
Surface selector_list(const std::vector<std::string> &names, int sel)
{
  std::string dir = dist_dir("selector");
  Surface screen = new_screen();
  Surface background(IMG_Load((dir + "/background.png").c_str()));
  Surface font(IMG_Load((dir + "/font.png").c_str()));
  Surface arrow(IMG_Load((dir + "/arrow.png").c_str()));
  if (!background || !font || !arrow)
    return screen;
  // The font and the arrow have slightly different key colours, so each gets its own, mapped
  // through its own pixel format.
  SDL_SetColorKey(font.get(), SDL_SRCCOLORKEY | SDL_RLEACCEL, SDL_MapRGB(font->format, 255, 81, 247));
  SDL_SetColorKey(arrow.get(), SDL_SRCCOLORKEY | SDL_RLEACCEL, SDL_MapRGB(arrow->format, 255, 82, 249));
  SDL_BlitSurface(background.get(), nullptr, screen.get(), nullptr);
  // Draws at most 10 rows of 34 characters. At 8 pixels each from x 60, the 33rd starts at 316 and
  // is clipped by the screen edge, and the 34th falls outside.
  for (size_t row = 0; row < names.size() && row < 10; row++) {
    std::string shown;
    for (char c : names[row].substr(0, 34))
      shown += (char)toupper((unsigned char)c);
    for (size_t i = 0; i < shown.size(); i++) {
      // A negative cell means nothing is drawn, but the character keeps its place because x is
      // computed from i.
      int cell = selector_glyph((unsigned char)shown[i]);
      if (cell < 0)
        continue;
      SDL_Rect src = {(Sint16)(8 * cell), 0, 8, 8};
      SDL_Rect at = {(Sint16)(60 + 8 * i), (Sint16)(45 + 15 * row), 0, 0};
      SDL_BlitSurface(font.get(), &src, screen.get(), &at);
    }
  }
  // The arrow sits 8 pixels above its row's text: for row 2 it is at y 67 and the text at 75.
  SDL_Rect at = {35, (Sint16)(37 + 15 * sel), 0, 0};
  SDL_BlitSurface(arrow.get(), nullptr, screen.get(), &at);
  return screen;
}

TEST_F(Screens, SelectorListsRomsAndStartsTheEmulator)
{
  // A working folder of the test's own, with the real pictures linked in, lets it choose the ROMs
  // and replace the emulator.
  ScratchDir folder;
  for (const char *picture : {"background.png", "font.png", "arrow.png", "zaleo-splash.png"})
    ASSERT_EQ(symlink((dist_dir("selector") + "/" + picture).c_str(), (folder / picture).c_str()), 0);
  ASSERT_EQ(mkdir((folder / "roms").c_str(), 0755), 0);
  // At 49 characters this is longer than the 34 the list keeps, so the test can tell the shortened
  // display from the full name passed on.
  const std::string long_name = "the adventures of a rom with a very long name.wsc";
  for (const std::string &rom : {std::string("super mario.ws"), std::string("a.ws"),
                                 std::string("b.WS"), std::string("c.wsc"), long_name})
    write_file(folder / ("roms/" + rom), "rom");
  // The emulator stand-in records how it was started.
  write_file(folder / "ws", "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > args.txt\n", 0755);

  launch("selector", folder.path());
  // The list is expected in alphabetical order, not creation order, and without b.WS, whose
  // extension is in upper case.
  const std::vector<std::string> listed = {"a.ws", "c.wsc", "super mario.ws", long_name};
  expect_screen(selector_list(listed, 0).get(), "list");
  // Up on the first row must stay there: only then do two Downs end on row 2. Wrapping to the last
  // row would end on row 1.
  ASSERT_TRUE(screen_.keys({"Up", "Down", "Down"}));
  expect_screen(selector_list(listed, 2).get(), "list-row-3");
  ASSERT_TRUE(screen_.keys({"Down", "Control_L"}));
  int status = finish(pid_, kExitTimeoutMs);
  pid_ = -1;
  EXPECT_EQ(status, 0);
  // The first line is the command as started, the second its only argument: the full file name
  // with a path relative to the working folder.
  EXPECT_EQ(read_file(folder / "args.txt"), "./ws\n./roms/" + long_name + "\n");
}

TEST_F(Screens, SelectorQuitsWithSelect)
{
  ScratchDir folder;
  for (const char *picture : {"background.png", "font.png", "arrow.png", "zaleo-splash.png"})
    ASSERT_EQ(symlink((dist_dir("selector") + "/" + picture).c_str(), (folder / picture).c_str()), 0);
  ASSERT_EQ(mkdir((folder / "roms").c_str(), 0755), 0);
  write_file(folder / "roms/a.ws", "rom");
  write_file(folder / "ws", "#!/bin/sh\ntouch started\n", 0755);
  launch("selector", folder.path());
  expect_screen(selector_list({"a.ws"}, 0).get(), "one-rom");
  quit_with_select();
  EXPECT_NE(access((folder / "started").c_str(), F_OK), 0);
}

}  // namespace
