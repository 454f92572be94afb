/* Seeking in all three formats, the way the now-playing screen steps: from
 * the position tell gives after some reads, so many frames on. The samples
 * after the seek are those of the whole stream at that frame. */
#include "tests/audio/audio_test_util.h"

using SeekTest = AudioTest;

TEST_F(SeekTest, StepFromTellLandsOnTheSample)
{
  static const struct {
    const decoder *d;
    const char *file;
  } cases[] = {
    {&decoder_mp3, "tone-1k.mp3"},
    {&decoder_vorbis, "tone-1k.ogg"},
    {&decoder_flac, "stereo.flac"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = fixture_path(c.file);
    decoder_handle *h = c.d->open(path.c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->channels, 2);
    bool error = false;
    std::vector<int16_t> whole = decode_all(c.d, h, 4096, &error);
    ASSERT_FALSE(error);
    ASSERT_EQ(c.d->seek(h, 0), 0);

    /* 10000 frames read, in pieces that end inside a block. */
    std::vector<unsigned char> buf(40000);
    unsigned int done = 0;
    while (done < buf.size()) {
      int n = c.d->read(h, buf.data() + done, (unsigned int)buf.size() - done < 3000 ? (unsigned int)buf.size() - done : 3000);
      ASSERT_GT(n, 0);
      done += (unsigned int)n;
    }
    EXPECT_EQ(c.d->tell(h), 10000);
    int64_t target = c.d->tell(h) + h->rate / 4;
    ASSERT_EQ(c.d->seek(h, target), 0);
    EXPECT_EQ(c.d->tell(h), target);
    std::vector<int16_t> got(4096 * 2);
    done = 0;
    while (done < got.size() * 2) {
      int n = c.d->read(h, (unsigned char *)got.data() + done, (unsigned int)(got.size() * 2 - done));
      ASSERT_GT(n, 0);
      done += (unsigned int)n;
    }
    ASSERT_LE((size_t)(target * 2) + got.size(), whole.size());
    int64_t differ = -1;
    for (size_t i = 0; i < got.size() && differ < 0; i++)
      if (got[i] != whole[(size_t)target * 2 + i])
        differ = (int64_t)i / 2;
    EXPECT_EQ(differ, -1) << "first frame that differs";
    EXPECT_EQ(c.d->close(h), 0);
  }
}
