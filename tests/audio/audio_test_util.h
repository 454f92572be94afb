/* Helpers of the libvelk-audio tests: fixture paths (made by make-fixtures.sh
 * at build time into AUDIO_FIXTURES), a private temporary folder, whole-file
 * reads and writes, decoding a stream to the end, and a test fixture that
 * starts and ends the library around each test. */
#ifndef ORVO_TESTS_AUDIO_UTIL_H
#define ORVO_TESTS_AUDIO_UTIL_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/audio/audio.h"
#include "platform/file.h"
#include "platform/sound.h"
#include "platform/velk_test.h"
#include "tests/common/fixtures.h"

inline std::string fixture_path(const char *name)
{
  return orvo_test::fixture("AUDIO_FIXTURES", name, "tests/audio/fixtures");
}

inline std::string read_file(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string &path, const std::string &bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), (std::streamsize)bytes.size());
}

/* Signed 16-bit little-endian samples of a raw file. */
inline std::vector<int16_t> read_raw(const std::string &path)
{
  std::string bytes = read_file(path);
  std::vector<int16_t> samples(bytes.size() / 2);
  memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

/* A folder of its own for each test process (CTest runs them in parallel),
 * removed with everything in it. */
class TempDir {
public:
  TempDir()
  {
    const char *base = getenv("ORVO_BINARY_DIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/audio-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()))
      path_ = buf.data();
  }
  ~TempDir()
  {
    if (!path_.empty())
      file_remove(path_.c_str());
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string file(const char *name) const { return path_ + "/" + name; }
  bool ok() const { return !path_.empty(); }

private:
  std::string path_;
};

/* Reads the stream to its end in requests of chunk bytes; every sample
 * delivered, or sets *error when read returned -1 or more than asked. */
inline std::vector<int16_t> decode_all(const decoder *d, decoder_handle *h, unsigned int chunk,
                                       bool *error)
{
  std::vector<int16_t> pcm;
  std::vector<unsigned char> buf(chunk);
  std::string pending;
  *error = false;
  for (;;) {
    int n = d->read(h, buf.data(), chunk);
    if (n < 0 || (unsigned int)n > chunk) {
      *error = true;
      break;
    }
    if (n == 0)
      break;
    pending.append((const char *)buf.data(), (size_t)n);
  }
  pcm.resize(pending.size() / 2);
  memcpy(pcm.data(), pending.data(), pcm.size() * 2);
  return pcm;
}

/* Rising zero crossings of one channel over frames [from, to). */
inline int rising_crossings(const std::vector<int16_t> &pcm, int channels, int channel, size_t from,
                            size_t to)
{
  int count = 0;
  for (size_t i = from + 1; i < to; i++)
    if (pcm[(i - 1) * channels + channel] < 0 && pcm[i * channels + channel] >= 0)
      count++;
  return count;
}

inline int peak(const std::vector<int16_t> &pcm)
{
  int p = 0;
  for (int16_t s : pcm)
    p = abs(s) > p ? abs(s) : p;
  return p;
}

class AudioTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    velk_test_fault_reset();
    sound_set_format(16);
    sound_set_channels(2);
    sound_set_rate(44100);
    ASSERT_EQ(audio_init(), 0);
  }
  void TearDown() override
  {
    velk_test_fault_reset();
    EXPECT_EQ(decoder_mp3_set_tag_native_encoding(NULL), 0);
    EXPECT_EQ(audio_exit(), 0);
  }
};

#endif
