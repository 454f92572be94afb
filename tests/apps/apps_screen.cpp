// Virtual X screen of the end-to-end tests: Xvfb started with -displayfd
// (the server takes the first free display number, so parallel tests never
// collide), xdotool for windows and keys, xwd screenshots decoded here, PNG
// output through zlib. Main test thread only.
#include "tests/apps/apps_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/apps/apps_process.h"

namespace apps_test {

namespace {

// Runs a private X server and lets a test send keys, wait for windows and compare what is on the
// screen. VirtualScreen::start comes first, since it learns the display number. The other actions
// each run one command-line tool and treat a non-zero status, a timeout included, as failure.
// wait_for repeats shot until differing_pixels finds no difference, and save_png stores a Picture
// as a file.
const int kToolTimeoutMs = 10000;

uint32_t be32(const unsigned char *p)
{
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Scales the masked bits of a pixel to 0..255.
uint32_t channel(uint32_t pixel, uint32_t mask)
{
  if (!mask)
    return 0;
  // For the mask 0xF800 the shift is 11 and max is 31, so a field value of 16 gives 16 * 255 / 31
  // = 131 and a full field gives 255.
  int shift = __builtin_ctz(mask);
  uint32_t max = mask >> shift;
  return ((pixel & mask) >> shift) * 255 / max;
}

// An XWD file (X Window Dump, ZPixmap) into 0xRRGGBB pixels.
bool decode_xwd(const std::string &data, Picture *picture)
{
  const unsigned char *p = (const unsigned char *)data.data();
  // The header fields read below end at byte 80, so this check keeps be32 inside the data.
  if (data.size() < 100)
    return false;
  uint32_t header_size = be32(p), format = be32(p + 8), width = be32(p + 16),
           height = be32(p + 20), byte_order = be32(p + 28), bpp = be32(p + 44),
           bytes_per_line = be32(p + 48), rmask = be32(p + 56), gmask = be32(p + 60),
           bmask = be32(p + 64), ncolors = be32(p + 76);
  if (format != 2 || (bpp != 16 && bpp != 32) || width > 4096 || height > 4096)
    return false;
  size_t offset = header_size + 12 * (size_t)ncolors;
  if (data.size() < offset + (size_t)bytes_per_line * height)
    return false;
  picture->width = (int)width;
  picture->height = (int)height;
  picture->pixels.assign((size_t)width * height, 0);
  for (uint32_t y = 0; y < height; y++) {
    const unsigned char *row = p + offset + (size_t)y * bytes_per_line;
    for (uint32_t x = 0; x < width; x++) {
      uint32_t v = 0;
      const unsigned char *q = row + x * (bpp / 8);
      for (uint32_t i = 0; i < bpp / 8; i++) {
        // Byte order 0 means least significant byte first: the bytes 00 F8 then give 0xF800, while
        // any other order value makes them 0x00F8.
        uint32_t byte = byte_order == 0 ? q[i] << (8 * i) : q[i] << (8 * (bpp / 8 - 1 - i));
        v |= byte;
      }
      picture->pixels[(size_t)y * width + x] =
        channel(v, rmask) << 16 | channel(v, gmask) << 8 | channel(v, bmask);
    }
  }
  return true;
}

void put32(std::string *out, uint32_t v)
{
  out->push_back((char)(v >> 24));
  out->push_back((char)(v >> 16));
  out->push_back((char)(v >> 8));
  out->push_back((char)v);
}

void png_chunk(std::string *out, const char *kind, const std::string &body)
{
  // The checksum covers the kind and the body, while the length written in front counts the body
  // alone.
  std::string data = std::string(kind, 4) + body;
  put32(out, (uint32_t)body.size());
  out->append(data);
  put32(out, (uint32_t)crc32(0, (const Bytef *)data.data(), (uInt)data.size()));
}

}  // namespace

VirtualScreen::~VirtualScreen()
{
  stop(xvfb_);
}

bool VirtualScreen::start(std::string *why)
{
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *why = "pipe failed";
    return false;
  }
  Launch launch;
  launch.argv = {"Xvfb", "-displayfd", "3", "-screen", "0", "320x240x16", "-nolisten", "tcp",
                 "-noreset"};
  launch.pass_fd = fds[1];
  xvfb_ = apps_test::start(launch);
  // With the parent's write end closed, a server that dies early makes read return 0, so the loop
  // below ends at once instead of waiting for the timeout.
  close(fds[1]);

  // The server writes its display number once it accepts connections.
  std::string number;
  struct pollfd pfd = {fds[0], POLLIN, 0};
  // The number may arrive in pieces, so reading goes on until the newline. The time limit applies
  // to each poll, not to the loop as a whole.
  while (number.find('\n') == std::string::npos && poll(&pfd, 1, kToolTimeoutMs) > 0) {
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0)
      break;
    number.append(buf, (size_t)n);
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    *why = "Xvfb did not report a display";
    return false;
  }
  display_ = ":" + number.substr(0, number.find('\n'));
  return true;
}

bool VirtualScreen::wait_window(const std::string &class_name, int timeout_ms)
{
  Launch launch;
  launch.argv = {"xdotool", "search", "--sync", "--onlyvisible", "--classname", class_name};
  launch.env = {env()};
  return run(launch, timeout_ms).status == 0;
}

bool VirtualScreen::keys(const std::vector<std::string> &names)
{
  Launch launch;
  launch.argv = {"xdotool", "key", "--delay", "60"};
  launch.argv.insert(launch.argv.end(), names.begin(), names.end());
  launch.env = {env()};
  return run(launch, kToolTimeoutMs).status == 0;
}

bool VirtualScreen::shot(Picture *picture)
{
  ScratchDir dir;
  Launch launch;
  launch.argv = {"xwd", "-root", "-silent", "-out", dir / "screen.xwd"};
  launch.env = {env()};
  if (run(launch, kToolTimeoutMs).status != 0)
    return false;
  return decode_xwd(read_file(dir / "screen.xwd"), picture);
}

bool VirtualScreen::wait_for(const Picture &want, Picture *got, int timeout_ms)
{
  // waited adds up the sleeps only, not the time the screenshots take. With timeout_ms 250 there
  // are up to four shots, at 0, 100, 200 and 300, and a limit of 0 still allows one.
  for (int waited = 0;; waited += 100) {
    if (shot(got) && differing_pixels(want, *got) == 0)
      return true;
    if (waited >= timeout_ms)
      return false;
    usleep(100000);
  }
}

long differing_pixels(const Picture &a, const Picture &b)
{
  // One more than the pixel count of a cannot be a real result, so 0 still means equal: a 320x240
  // picture gives 76801.
  if (a.width != b.width || a.height != b.height)
    return (long)a.width * a.height + 1;
  long count = 0;
  for (size_t i = 0; i < a.pixels.size(); i++)
    count += a.pixels[i] != b.pixels[i];
  return count;
}

bool save_png(const Picture &picture, const std::string &path)
{
  std::string raw;
  for (int y = 0; y < picture.height; y++) {
    // PNG puts a filter type byte before each row; 0 leaves the row unfiltered.
    raw.push_back(0);
    for (int x = 0; x < picture.width; x++) {
      uint32_t v = picture.pixels[(size_t)y * picture.width + x];
      raw.push_back((char)(v >> 16));
      raw.push_back((char)(v >> 8));
      raw.push_back((char)v);
    }
  }
  uLongf size = compressBound((uLong)raw.size());
  std::string packed(size, '\0');
  if (compress((Bytef *)&packed[0], &size, (const Bytef *)raw.data(), (uLong)raw.size()) != Z_OK)
    return false;
  // compress has replaced size with the actual length, so the unused tail of the worst-case buffer
  // is dropped.
  packed.resize(size);

  std::string header;
  put32(&header, (uint32_t)picture.width);
  put32(&header, (uint32_t)picture.height);
  // The explicit length keeps the zero bytes, at which a plain C string would end. Together with
  // width and height this makes the 13 bytes of IHDR.
  header += std::string("\x08\x02\x00\x00\x00", 5);
  std::string png = "\x89PNG\r\n\x1a\n";
  png_chunk(&png, "IHDR", header);
  png_chunk(&png, "IDAT", packed);
  png_chunk(&png, "IEND", "");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << png;
  return (bool)out;
}

std::string screens_dir()
{
  const char *build = getenv("ORVO_BINARY_DIR");
  // An empty ORVO_BINARY_DIR counts as unset.
  std::string dir = std::string(build && *build ? build : APPS_TEST_BINARY_DIR) + "/tests/apps-screens";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace apps_test
