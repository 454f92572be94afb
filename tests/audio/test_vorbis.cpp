/* Ogg Vorbis decoder and the Vorbis comment parser shared with FLAC. */
#include "tests/audio/audio_test_util.h"

using VorbisTest = AudioTest;

TEST_F(VorbisTest, DecodesTheTone)
{
  decoder_handle *h = decoder_vorbis.open(fixture_path("tone-1k.ogg").c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->reserved, 0u);
  EXPECT_EQ(h->rate, 44100);
  EXPECT_EQ(h->channels, 2);
  EXPECT_EQ(h->length, 44100);
  EXPECT_EQ(h->fd, -1);
  ASSERT_NE(h->tag, nullptr);
  EXPECT_STREQ(h->tag->title, "Tone");
  EXPECT_EQ(decoder_vorbis.tell(h), 0);

  bool error = false;
  std::vector<int16_t> pcm = decode_all(&decoder_vorbis, h, 4000, &error);
  EXPECT_FALSE(error);
  ASSERT_EQ((int64_t)pcm.size(), h->length * 2);
  EXPECT_EQ(decoder_vorbis.tell(h), h->length);
  EXPECT_GT(peak(pcm), 12000);
  for (int ch = 0; ch < 2; ch++) {
    int rising = rising_crossings(pcm, 2, ch, 11025, 33075);
    EXPECT_GE(rising, 499) << ch;
    EXPECT_LE(rising, 501) << ch;
  }
  char buf[256];
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(decoder_vorbis.read(h, buf, sizeof(buf)), 0);

  ASSERT_EQ(decoder_vorbis.seek(h, 22050), 0);
  EXPECT_EQ(decoder_vorbis.tell(h), 22050);
  std::vector<int16_t> rest = decode_all(&decoder_vorbis, h, 4000, &error);
  EXPECT_FALSE(error);
  EXPECT_EQ(rest.size(), (size_t)22050 * 2);
  EXPECT_EQ(decoder_vorbis.close(h), 0);
}

TEST_F(VorbisTest, CommentKeys)
{
  decoder_handle *h = decoder_vorbis.open(fixture_path("tags.ogg").c_str());
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->tag, nullptr);
  EXPECT_EQ(h->tag->title, nullptr) << "title= in lower case is not TITLE=";
  EXPECT_STREQ(h->tag->artist, "Second");
  EXPECT_STREQ(h->tag->album, "Album");
  EXPECT_EQ(h->tag->year, nullptr);
  EXPECT_EQ(decoder_vorbis.close(h), 0);
}

TEST(VorbisParseTag, KnownKeysAndStorage)
{
  static const struct {
    const char *comment;
    size_t field; /* offset in decoder_tag, or SIZE_MAX for none */
    const char *value;
  } cases[] = {
    {"TITLE=A song", offsetof(decoder_tag, title), "A song"},
    {"ARTIST=Band", offsetof(decoder_tag, artist), "Band"},
    {"ALBUM=Record", offsetof(decoder_tag, album), "Record"},
    {"YEAR=2001", offsetof(decoder_tag, year), "2001"},
    {"GENRE=Jazz", offsetof(decoder_tag, genre), "Jazz"},
    {"DESCRIPTION=Live", offsetof(decoder_tag, description), "Live"},
    {"TITLE=", offsetof(decoder_tag, title), ""},
    {"TITLE=a=b", offsetof(decoder_tag, title), "a=b"},
    {"title=lower", SIZE_MAX, nullptr},
    {"Title=mixed", SIZE_MAX, nullptr},
    {"TITLE", SIZE_MAX, nullptr},
    {"DATE=2001", SIZE_MAX, nullptr},
    {" TITLE=x", SIZE_MAX, nullptr},
    {"", SIZE_MAX, nullptr},
  };
  for (const auto &c : cases) {
    for (int copy : {0, 1, 0x100}) {
      decoder_tag tag = {};
      char *stored = decoder_vorbis_parse_tag(c.comment, &tag, copy);
      char **fields = (char **)&tag;
      for (size_t f = 0; f < 6; f++) {
        char *v = fields[f];
        if (f * sizeof(char *) != c.field) {
          EXPECT_EQ(v, nullptr) << c.comment << " field " << f;
          continue;
        }
        ASSERT_NE(v, nullptr) << c.comment;
        EXPECT_EQ(v, stored) << c.comment;
        EXPECT_STREQ(v, c.value) << c.comment;
        /* Only the lowest byte of copy counts. */
        if ((copy & 0xff) != 0) {
          EXPECT_NE(v, c.comment + strlen(c.comment) - strlen(c.value)) << c.comment;
          free(v);
        } else {
          EXPECT_EQ(v, c.comment + strlen(c.comment) - strlen(c.value)) << c.comment;
        }
      }
    }
  }
}

TEST(VorbisParseTag, LaterCommentWins)
{
  decoder_tag tag = {};
  decoder_vorbis_parse_tag("ARTIST=First", &tag, 1);
  decoder_vorbis_parse_tag("ARTIST=Second", &tag, 1);
  decoder_vorbis_parse_tag("ALBUM=One", &tag, 1);
  EXPECT_STREQ(tag.artist, "Second");
  EXPECT_STREQ(tag.album, "One");
  free(tag.artist);
  free(tag.album);

  const char *first = "TITLE=Old";
  const char *second = "TITLE=New";
  decoder_tag points = {};
  decoder_vorbis_parse_tag(first, &points, 0);
  decoder_vorbis_parse_tag(second, &points, 0);
  EXPECT_EQ(points.title, second + 6);
}
