/* Every way open can fail returns null and releases what it made: missing
 * files, files of another format, a sound output that refuses the stream's
 * format, a failing file open. The sanitizer build reports any leak at
 * the end of the run. */
#include "tests/audio/audio_test_util.h"

using AudioOpenFailure = AudioTest;

TEST_F(AudioOpenFailure, ReturnsNullAndReleasesEverything)
{
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string text = dir.file("not-audio");
  write_file(text, std::string(8192, 'x'));
  std::string tagged = dir.file("tagged.mp3");
  write_file(tagged, std::string("ID3\x03\0\0\0\0\0\x0c" "TIT2\0\0\0\x02\0\0\0T", 22) +
                         read_file(fixture_path("tone-1k.mp3")));

  struct Case {
    const decoder *dec;
    std::string path;
    const char *fault; /* operation of libvelk that fails, or null */
  };
  const std::string missing = dir.file("missing");
  const Case cases[] = {
    {&decoder_mp3, missing, nullptr},
    {&decoder_mp3, text, nullptr},
    {&decoder_mp3, tagged, "file_open_regular"},
    {&decoder_mp3, tagged, "sound_check_format"},
    {&decoder_vorbis, missing, nullptr},
    {&decoder_vorbis, text, nullptr},
    {&decoder_vorbis, fixture_path("stereo.flac"), nullptr},
    {&decoder_vorbis, fixture_path("tags.ogg"), "file_open_regular"},
    {&decoder_vorbis, fixture_path("tags.ogg"), "sound_check_format"},
    {&decoder_flac, missing, nullptr},
    {&decoder_flac, text, nullptr},
    {&decoder_flac, fixture_path("tone-1k.ogg"), nullptr},
    {&decoder_flac, fixture_path("deep.flac"), nullptr},
    {&decoder_flac, fixture_path("stereo.flac"), "file_open_regular"},
    {&decoder_flac, fixture_path("stereo.flac"), "sound_check_format"},
  };
  for (const Case &c : cases) {
    velk_test_fault_reset();
    if (c.fault)
      velk_test_fault(c.fault, 1, 1);
    decoder_handle *h = c.dec->open(c.path.c_str());
    EXPECT_EQ(h, nullptr) << c.path << " " << (c.fault ? c.fault : "");
    if (h)
      c.dec->close(h);
  }

  /* The same files open once nothing fails. */
  velk_test_fault_reset();
  for (const Case &c : {Case{&decoder_mp3, tagged, nullptr},
                        Case{&decoder_vorbis, fixture_path("tags.ogg"), nullptr},
                        Case{&decoder_flac, fixture_path("stereo.flac"), nullptr}}) {
    decoder_handle *h = c.dec->open(c.path.c_str());
    ASSERT_NE(h, nullptr) << c.path;
    EXPECT_NE(h->tag, nullptr) << c.path;
    EXPECT_EQ(c.dec->close(h), 0);
  }
}
