/* Ogg Vorbis decoder and the Vorbis comment parser shared with FLAC. */
#include "libs/audio/audio_test.h"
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
  // The length counts frames, while the vector holds single samples: 44100 frames of two channels
  // make 88200 values.
  ASSERT_EQ((int64_t)pcm.size(), h->length * 2);
  EXPECT_EQ(decoder_vorbis.tell(h), h->length);
  EXPECT_GT(peak(pcm), 12000);
  for (int ch = 0; ch < 2; ch++) {
    // The window from frame 11025 to 33075 is half a second at 44100 Hz and keeps clear of both
    // ends of the file. A 1 kHz tone rises through zero 500 times in it; one more or less allows
    // for where the window cuts the wave.
    int rising = rising_crossings(pcm, 2, ch, 11025, 33075);
    EXPECT_GE(rising, 499) << ch;
    EXPECT_LE(rising, 501) << ch;
  }
  // The end is a lasting state: further reads go on returning 0 and not an error.
  char buf[256];
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(decoder_vorbis.read(h, buf, sizeof(buf)), 0);

  // Seeking must also work after the end was reached. From frame 22050 the other half remains,
  // 22050 frames or 44100 samples.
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
  EXPECT_STREQ(h->tag->title, "lower") << "keys are matched ignoring case";
  EXPECT_STREQ(h->tag->artist, "Second") << "ARTIST= then artist=: the later wins";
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
    /* Keys ignore ASCII case, values keep theirs. */
    {"title=lower", offsetof(decoder_tag, title), "lower"},
    {"Title=Mixed", offsetof(decoder_tag, title), "Mixed"},
    {"aRtIsT=x Y", offsetof(decoder_tag, artist), "x Y"},
    {"album=a", offsetof(decoder_tag, album), "a"},
    {"year=1999", offsetof(decoder_tag, year), "1999"},
    {"Genre=Folk", offsetof(decoder_tag, genre), "Folk"},
    {"description=d", offsetof(decoder_tag, description), "d"},
    {"TITLE", SIZE_MAX, nullptr},
    {"title", SIZE_MAX, nullptr},
    {"TITLES=x", SIZE_MAX, nullptr},
    {"TIT=x", SIZE_MAX, nullptr},
    /* A date alone is no year: the comment header decides (below). */
    {"DATE=2001", SIZE_MAX, nullptr},
    {" TITLE=x", SIZE_MAX, nullptr},
    /* Only ASCII letters fold: the dotted capital I is no "I". */
    {"T\xC4\xB0TLE=x", SIZE_MAX, nullptr},
    {"", SIZE_MAX, nullptr},
  };
  for (const auto &c : cases) {
    // 0x100 is nonzero as an int but has a zero lowest byte, so it must behave like 0 and store a
    // pointer into the comment.
    for (int copy : {0, 1, 0x100}) {
      // A fresh, zeroed tag for each call, so that a field that is not null can only have been set
      // by this call.
      decoder_tag tag = {};
      char *stored = decoder_vorbis_parse_tag(c.comment, &tag, copy);
      // Reads the tag as an array of six char pointers, which holds only while decoder_tag begins
      // with those six fields and nothing between them. A change to the struct has to be followed
      // here.
      char **fields = (char **)&tag;
      for (size_t f = 0; f < 6; f++) {
        char *v = fields[f];
        // SIZE_MAX equals no offset, so for an unknown key all six fields are required to stay
        // null.
        if (f * sizeof(char *) != c.field) {
          EXPECT_EQ(v, nullptr) << c.comment << " field " << f;
          continue;
        }
        ASSERT_NE(v, nullptr) << c.comment;
        // The parser also returns the pointer it stored.
        EXPECT_EQ(v, stored) << c.comment;
        EXPECT_STREQ(v, c.value) << c.comment;
        /* Only the lowest byte of copy counts. */
        if ((copy & 0xff) != 0) {
          EXPECT_NE(v, c.comment + strlen(c.comment) - strlen(c.value)) << c.comment;
          // A copied value belongs to the caller and comes from the C heap.
          free(v);
        } else {
          // The value is the tail of the comment: "TITLE=a=b" has 9 characters and its value 3, so
          // the pointer must be at offset 6, just after the first equals sign.
          EXPECT_EQ(v, c.comment + strlen(c.comment) - strlen(c.value)) << c.comment;
        }
      }
    }
  }
}

TEST(VorbisParseTag, LaterCommentWins)
{
  decoder_tag tag = {};
  // The second ARTIST replaces a heap copy that nothing here keeps a pointer to, so the parser has
  // to free it; only the last copies are freed below.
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
  // Without copying, the replaced pointer leads into a string literal, so here the parser must not
  // free it.
  decoder_vorbis_parse_tag(first, &points, 0);
  decoder_vorbis_parse_tag(second, &points, 0);
  // The six skipped characters are "TITLE=".
  EXPECT_EQ(points.title, second + 6);

  /* The same key in another case is the same key. */
  decoder_tag mixed = {};
  decoder_vorbis_parse_tag("ARTIST=Upper", &mixed, 1);
  decoder_vorbis_parse_tag("artist=lower", &mixed, 1);
  EXPECT_STREQ(mixed.artist, "lower");
  decoder_vorbis_parse_tag("Artist=Mixed", &mixed, 1);
  EXPECT_STREQ(mixed.artist, "Mixed");
  free(mixed.artist);
}

/* The field name of a comment counted in bytes, as the cover reader meets
 * them in a comment header: never read past its length. */
TEST(VorbisCommentKey, WithinTheCommentsLength)
{
  struct {
    const char *comment, *key;
    size_t len, want;
  } cases[] = {
      {"TITLE=x", "TITLE", 7, 6},
      {"title=x", "TITLE", 7, 6},
      {"TITLE=", "TITLE", 6, 6},
      {"TITLE=x", "TITLE", 6, 6},
      {"TITLE=x", "TITLE", 5, 0},
      {"TITL", "TITLE", 4, 0},
      {"TITLES=x", "TITLE", 8, 0},
      {"TITLE x", "TITLE", 7, 0},
      {"=x", "TITLE", 2, 0},
      {"", "TITLE", 0, 0},
      {"metadata_block_picture=AAAA", "METADATA_BLOCK_PICTURE", 27, 23},
      {"TITLE=x", "TITLE", SIZE_MAX, 6},
      {"TITLE", "TITLE", SIZE_MAX, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(decoder_vorbis_comment_key(c.comment, c.len, c.key), c.want)
        << '"' << c.comment << "\" " << c.len;
}

/* Whole comment headers, as both decoders read them: the known keys in any
 * case, the later of two equal keys, and the year from DATE when there is
 * no YEAR comment (its leading four digits when it begins with them). */
TEST(VorbisComments, HeadersAndTheYearFromTheDate)
{
  struct Case {
    const char *name;
    std::vector<const char *> comments;
    const char *title, *artist, *year;
    bool year_cut; /* the year is four digits taken from a longer date */
  };
  // A null expectation means the field stays unset, while "" means it is set to an empty value, as
  // "YEAR=" does. A date of exactly four digits is not cut: "2019" is used where it lies, as are
  // "19" and "May 2019", which do not begin with four digits.
  const Case cases[] = {
    {"oggenc's keys", {"title=T", "artist=A", "date=2019-05-04"}, "T", "A", "2019", true},
    {"YEAR before DATE", {"YEAR=1999", "DATE=2019-05-04"}, nullptr, nullptr, "1999", false},
    {"DATE before YEAR", {"Date=2019-05-04", "Year=1999"}, nullptr, nullptr, "1999", false},
    {"an empty YEAR still wins", {"DATE=2019", "YEAR="}, nullptr, nullptr, "", false},
    {"date of a year alone", {"DATE=2019"}, nullptr, nullptr, "2019", false},
    {"the later of two dates", {"DATE=2001-01-01", "date=2002-02-02"}, nullptr, nullptr, "2002", true},
    {"date with a time", {"DATE=2019-05-04T10:00:00"}, nullptr, nullptr, "2019", true},
    {"date not led by a year", {"DATE=May 2019"}, nullptr, nullptr, "May 2019", false},
    {"short date", {"DATE=19"}, nullptr, nullptr, "19", false},
    {"empty date", {"DATE="}, nullptr, nullptr, "", false},
    {"not a date key", {"DATES=2019", "DATE", "UPDATE=2019"}, nullptr, nullptr, nullptr, false},
    {"later of mixed-case keys", {"ARTIST=First", "artist=Second", "TITLE=x", "Title=y"}, "y", "Second",
     nullptr, false},
    {"no comments", {}, nullptr, nullptr, nullptr, false},
  };
  for (const Case &c : cases) {
    for (int copy : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (copy ? " (copied)" : " (in place)"));
      decoder_tag tag = {};
      char year_room[AUDIO_YEAR_ROOM];
      // No byte of the room is zero beforehand, so a cut year compares equal only if its
      // terminator was written as well.
      memset(year_room, 'z', sizeof year_room);
      // The count is passed because the vector has no closing null; for the case without comments
      // it is 0.
      audio_test_read_comments(&tag, c.comments.data(), (unsigned int)c.comments.size(), copy,
                               year_room);
      struct Field {
        const char *got, *want;
      };
      for (Field f : {Field{tag.title, c.title}, Field{tag.artist, c.artist}, Field{tag.year, c.year}}) {
        if (f.want == nullptr)
          EXPECT_EQ(f.got, nullptr);
        else
          EXPECT_STREQ(f.got, f.want);
      }
      if (tag.year != nullptr && !copy) {
        /* In place, a cut year is the record's own; a whole value points
         * into its comment. */
        bool in_room = tag.year == year_room;
        EXPECT_EQ(in_room, c.year_cut);
        if (!in_room) {
          bool in_comment = false;
          // The value lies after the key, hence strictly past the start. The end is included
          // because an empty value points at the terminator: in "YEAR=" that is offset 5.
          for (const char *comment : c.comments)
            in_comment = in_comment || (tag.year > comment && tag.year <= comment + strlen(comment));
          EXPECT_TRUE(in_comment);
        }
      }
      if (copy) {
        // With copying, even a cut year must be a heap copy: the tag's owner frees every field,
        // and the room is only a local array here. Fields that were never set are null, which free
        // accepts.
        for (const char *v : {tag.title, tag.artist, tag.year, tag.album, tag.genre, tag.description})
          EXPECT_NE(v, year_room);
        free(tag.title);
        free(tag.artist);
        free(tag.album);
        free(tag.year);
        free(tag.genre);
        free(tag.description);
      }
    }
  }
}

/* oggenc's -t, -a, -l, -G and -d write lower-case keys. */
TEST_F(VorbisTest, TagsOfOggencsOwnOptions)
{
  decoder_handle *h = decoder_vorbis.open(fixture_path("named.ogg").c_str());
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->tag, nullptr);
  EXPECT_STREQ(h->tag->title, "Named Title");
  EXPECT_STREQ(h->tag->artist, "Named Artist");
  EXPECT_STREQ(h->tag->album, "Named Album");
  EXPECT_STREQ(h->tag->genre, "Folk");
  // The -d option gives the date, so it ends up in the year and leaves the description unset.
  EXPECT_STREQ(h->tag->year, "2019");
  EXPECT_EQ(h->tag->description, nullptr);
  EXPECT_EQ(decoder_vorbis.close(h), 0);
}

namespace {

/* A stretch of PCM in one format. */
struct Stretch {
  int rate, channels;
  std::vector<int16_t> pcm;
};

/* Reads the stream to its end in requests of chunk bytes, cut where the
 * handle's format (the format of the next read) changes; sets *error on a
 * read of -1. */
std::vector<Stretch> decode_stretches(decoder_handle *h, unsigned int chunk, bool *error)
{
  std::vector<Stretch> out;
  std::vector<unsigned char> buf(chunk);
  for (;;) {
    if (out.empty() || out.back().rate != h->rate || out.back().channels != h->channels)
      out.push_back(Stretch{h->rate, h->channels, {}});
    int n = decoder_vorbis.read(h, buf.data(), chunk);
    if (n < 0)
      *error = true;
    if (n <= 0)
      break;
    EXPECT_EQ(n % (2 * h->channels), 0);
    std::vector<int16_t> &pcm = out.back().pcm;
    size_t at = pcm.size();
    pcm.resize(at + (size_t)n / 2);
    memcpy(pcm.data() + at, buf.data(), (size_t)n);
  }
  if (out.back().pcm.empty())
    out.pop_back();
  return out;
}

/* Each link of a chain decoded alone, stretches of the same format joined. */
std::vector<Stretch> links_alone(const std::vector<const char *> &files)
{
  std::vector<Stretch> out;
  for (const char *file : files) {
    decoder_handle *h = decoder_vorbis.open(fixture_path(file).c_str());
    EXPECT_NE(h, nullptr) << file;
    if (!h)
      continue;
    bool error = false;
    std::vector<int16_t> pcm = decode_all(&decoder_vorbis, h, 4096, &error);
    EXPECT_FALSE(error) << file;
    if (out.empty() || out.back().rate != h->rate || out.back().channels != h->channels)
      out.push_back(Stretch{h->rate, h->channels, {}});
    out.back().pcm.insert(out.back().pcm.end(), pcm.begin(), pcm.end());
    decoder_vorbis.close(h);
  }
  return out;
}

}  // namespace

/* A chained file plays every link, sample for sample as each link alone,
 * with the format of each read on the handle; it has no length, its
 * position runs on over the links, and it seeks back to its start only. */
TEST_F(VorbisTest, ChainedFilePlaysEveryLink)
{
  static const struct {
    const char *file;
    std::vector<const char *> links;
    int64_t length; /* at open */
  } cases[] = {
    {"chained-same.ogg", {"tone-1k.ogg", "link-44k.ogg"}, -1},
    {"chained-rates.ogg", {"tone-1k.ogg", "link-22k.ogg", "link-44k.ogg"}, -1},
    /* Taken for one stream at open, until its second link begins. */
    {"chained-one-serial.ogg", {"tone-1k.ogg", "tone-1k.ogg"}, 44100},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<Stretch> want = links_alone(c.links);
    decoder_handle *h = decoder_vorbis.open(fixture_path(c.file).c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->length, c.length);
    ASSERT_NE(h->tag, nullptr);
    EXPECT_STREQ(h->tag->title, "Tone");
    for (unsigned int chunk : {4096u, 3000u, 100000u}) {
      SCOPED_TRACE(chunk);
      ASSERT_EQ(decoder_vorbis.seek(h, 0), 0);
      EXPECT_EQ(decoder_vorbis.tell(h), 0);
      bool error = false;
      std::vector<Stretch> got = decode_stretches(h, chunk, &error);
      EXPECT_FALSE(error);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].rate, want[i].rate) << i;
        EXPECT_EQ(got[i].channels, want[i].channels) << i;
        EXPECT_EQ(got[i].pcm.size(), want[i].pcm.size()) << i;
        EXPECT_TRUE(got[i].pcm == want[i].pcm) << i;
      }
      EXPECT_EQ(decoder_vorbis.read(h, nullptr, 4096), 0);
      EXPECT_EQ(h->length, -1);
      ASSERT_NE(h->tag, nullptr);
      EXPECT_STREQ(h->tag->title, "Tone");
    }
    /* The position goes on over the links: at the end, the time of them
     * all, counted at the last link's rate. */
    int64_t frames = 0;
    int rate = want.front().rate;
    for (const Stretch &st : want) {
      frames = frames * st.rate / rate + (int64_t)st.pcm.size() / st.channels;
      rate = st.rate;
    }
    EXPECT_NEAR((double)decoder_vorbis.tell(h), (double)frames, 2.0);
    EXPECT_EQ(decoder_vorbis.seek(h, 1000), -1);
    EXPECT_EQ(decoder_vorbis.close(h), 0);
  }
}
