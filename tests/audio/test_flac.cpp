/* FLAC decoder: sample-exact PCM against the raw samples the fixtures were
 * made from, mono doubled to stereo, reads smaller than a block, tell,
 * seeking (also before the first read, where the first frame decoded is a
 * partial block), and the tags of the first VORBIS_COMMENT block. */
#include <FLAC/stream_decoder.h>
#include <unistd.h>

#include <cstdio>

#include "libs/audio/id3v2.h"
#include "tests/audio/audio_test_util.h"

using FlacTest = AudioTest;

// Checks the FLAC decoder through its open, read, tell, seek and close functions, comparing what
// it delivers with raw sample files. Positions and lengths are counted in frames, one sample per
// channel, while reads are counted in bytes and the comparison vectors in single samples, so the
// tests convert by 4 and by 2 for stereo. To tell buffered data from fresh decoding, one test
// looks at libFLAC's own position inside the handle. The tag tests use prepared files and one
// stream that is spliced together here.
static const int64_t FLAC_TOTAL = 44100;
// 4096 frames of 2 channels and 2 bytes make 16384 bytes, or 8192 samples.
static const unsigned int BLOCK_BYTES = 4096 * 4; /* one block of 16-bit stereo */

/* libFLAC's byte position after the last decoded frame: moves only when the
 * decoder decodes. The stream record starts with the libFLAC decoder. */
static uint64_t decode_position(decoder_handle *h)
{
  // Reads the first pointer in the record behind state, so this breaks if another member is put in
  // front of the libFLAC decoder.
  FLAC__StreamDecoder *dec = *(FLAC__StreamDecoder **)h->state;
  FLAC__uint64 pos = 0;
  EXPECT_TRUE(FLAC__stream_decoder_get_decode_position(dec, &pos));
  return pos;
}

// offset counts single samples, so a stereo caller passes twice the frame number. The lengths must
// match exactly, which makes missing and surplus samples both fail.
static bool same_samples(const std::vector<int16_t> &got, const std::vector<int16_t> &want,
                         size_t offset)
{
  if (got.size() + offset != want.size())
    return false;
  return memcmp(got.data(), want.data() + offset, got.size() * 2) == 0;
}

TEST_F(FlacTest, DecodesStereoExactly)
{
  std::vector<int16_t> raw = read_raw(fixture_path("stereo.raw"));
  ASSERT_EQ((int64_t)raw.size(), FLAC_TOTAL * 2);
  decoder_handle *h = decoder_flac.open(fixture_path("stereo.flac").c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->reserved, 0u);
  EXPECT_EQ(h->length, FLAC_TOTAL);
  EXPECT_EQ(h->rate, 44100);
  EXPECT_EQ(h->channels, 2);
  EXPECT_EQ(h->fd, -1);
  EXPECT_EQ(sound_rate, 44100);
  EXPECT_EQ(sound_chans, 2);
  // 4000 is a whole number of 4-byte frames, 3 splits even a single sample, and 65536 is four
  // times a block. Each pass starts with a seek to 0, the first before anything was read and the
  // later ones from the end of the stream.
  for (unsigned int chunk : {4000u, 3u, 65536u}) {
    ASSERT_EQ(decoder_flac.seek(h, 0), 0);
    bool error = false;
    std::vector<int16_t> pcm = decode_all(&decoder_flac, h, chunk, &error);
    EXPECT_FALSE(error) << chunk;
    EXPECT_TRUE(same_samples(pcm, raw, 0)) << chunk;
  }
  char buf[64];
  // The end of the stream is a lasting state: further reads keep returning 0 rather than an error.
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(decoder_flac.read(h, buf, sizeof(buf)), 0);
  EXPECT_EQ(decoder_flac.read(h, buf, 0), 0);
  EXPECT_EQ(decoder_flac.close(h), 0);
}

TEST_F(FlacTest, MonoPlaysOnBothSides)
{
  std::vector<int16_t> mono = read_raw(fixture_path("mono.raw"));
  ASSERT_EQ((int64_t)mono.size(), FLAC_TOTAL);
  decoder_handle *h = decoder_flac.open(fixture_path("mono.flac").c_str());
  ASSERT_NE(h, nullptr);
  // The handle reports what is delivered, two channels, and not the single channel in the file.
  EXPECT_EQ(h->channels, 2);
  EXPECT_EQ(sound_chans, 2);
  /* flac writes a VORBIS_COMMENT block even without comments. */
  ASSERT_NE(h->tag, nullptr);
  EXPECT_EQ(h->tag->title, nullptr);
  bool error = false;
  std::vector<int16_t> pcm = decode_all(&decoder_flac, h, 4096, &error);
  EXPECT_FALSE(error);
  ASSERT_EQ(pcm.size(), mono.size() * 2);
  for (size_t i = 0; i < mono.size(); i++) {
    ASSERT_EQ(pcm[2 * i], mono[i]) << i;
    ASSERT_EQ(pcm[2 * i + 1], mono[i]) << i;
  }
  EXPECT_EQ(decoder_flac.close(h), 0);
}

TEST_F(FlacTest, RefusesOtherThan16Bits)
{
  // A refused file gives no handle, so there is nothing to close.
  EXPECT_EQ(decoder_flac.open(fixture_path("deep.flac").c_str()), nullptr);
}

TEST_F(FlacTest, SmallReadsAreServedFromTheDecodedBlock)
{
  std::vector<int16_t> raw = read_raw(fixture_path("stereo.raw"));
  decoder_handle *h = decoder_flac.open(fixture_path("stereo.flac").c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(decoder_flac.tell(h), 0);

  std::vector<int16_t> got(BLOCK_BYTES / 2);
  unsigned char *out = (unsigned char *)got.data();
  ASSERT_EQ(decoder_flac.read(h, out, 100), 100);
  EXPECT_EQ(decoder_flac.tell(h), 25);
  uint64_t after_first = decode_position(h);
  unsigned int done = 100;
  while (done < BLOCK_BYTES) {
    unsigned int want = BLOCK_BYTES - done < 1000 ? BLOCK_BYTES - done : 1000;
    ASSERT_EQ(decoder_flac.read(h, out + done, want), (int)want);
    done += want;
    EXPECT_EQ(decoder_flac.tell(h), done / 4);
    EXPECT_EQ(decode_position(h), after_first) << "decoded again at byte " << done;
  }
  EXPECT_EQ(memcmp(got.data(), raw.data(), BLOCK_BYTES), 0);

  /* The next request needs the second block. */
  int16_t next[2];
  ASSERT_EQ(decoder_flac.read(h, next, sizeof(next)), 4);
  EXPECT_GT(decode_position(h), after_first);
  EXPECT_EQ(next[0], raw[BLOCK_BYTES / 2]);
  EXPECT_EQ(next[1], raw[BLOCK_BYTES / 2 + 1]);

  /* tell is the frame the next read delivers first. */
  int64_t frames = BLOCK_BYTES / 4 + 1;
  EXPECT_EQ(decoder_flac.tell(h), frames);
  std::vector<unsigned char> buf(3000);
  int n;
  while ((n = decoder_flac.read(h, buf.data(), (unsigned int)buf.size())) > 0) {
    frames += n / 4;
    ASSERT_EQ(decoder_flac.tell(h), frames);
  }
  EXPECT_EQ(frames, FLAC_TOTAL);
  EXPECT_EQ(decoder_flac.close(h), 0);
}

TEST_F(FlacTest, SeekToZeroRestarts)
{
  std::vector<int16_t> raw = read_raw(fixture_path("stereo.raw"));
  decoder_handle *h = decoder_flac.open(fixture_path("stereo.flac").c_str());
  ASSERT_NE(h, nullptr);
  std::vector<unsigned char> buf(30000);
  // 30000 bytes are 7500 frames, well into the second block, so tell has moved and part of a
  // decoded block is still unread. The seek has to drop that rest, or it would come out before
  // sample 0.
  ASSERT_EQ(decoder_flac.read(h, buf.data(), (unsigned int)buf.size()), 30000);
  ASSERT_GT(decoder_flac.tell(h), 0);
  ASSERT_EQ(decoder_flac.seek(h, 0), 0);
  EXPECT_EQ(decoder_flac.tell(h), 0);
  bool error = false;
  std::vector<int16_t> pcm = decode_all(&decoder_flac, h, 5000, &error);
  EXPECT_FALSE(error);
  EXPECT_TRUE(same_samples(pcm, raw, 0));
  EXPECT_EQ(decoder_flac.close(h), 0);
}

/* The first frame after such a seek is the tail of a block; the full blocks
 * after it must still fit into the sample buffer. */
TEST_F(FlacTest, SeekBeforeTheFirstReadDecodesEverySampleLeft)
{
  std::vector<int16_t> raw = read_raw(fixture_path("stereo.raw"));
  // The targets cover different first pieces: 1 leaves 4095 frames of its block, 5000 leaves 3192,
  // 4096 lies on a boundary, 3 * 4096 + 4000 leaves 96, and the last leaves a single frame.
  for (int64_t target : {(int64_t)1, (int64_t)5000, (int64_t)4096, (int64_t)3 * 4096 + 4000,
                         FLAC_TOTAL - 1}) {
    // A new handle for each target keeps the seek ahead of the first read.
    decoder_handle *h = decoder_flac.open(fixture_path("stereo.flac").c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(decoder_flac.seek(h, target), 0) << target;
    bool error = false;
    std::vector<int16_t> pcm = decode_all(&decoder_flac, h, 4096, &error);
    EXPECT_FALSE(error) << target;
    EXPECT_EQ((int64_t)pcm.size(), (FLAC_TOTAL - target) * 2) << target;
    EXPECT_TRUE(same_samples(pcm, raw, (size_t)target * 2)) << target;
    EXPECT_EQ(decoder_flac.close(h), 0);
  }
}

TEST_F(FlacTest, RefusedSeekKeepsThePosition)
{
  std::vector<int16_t> raw = read_raw(fixture_path("stereo.raw"));
  decoder_handle *h = decoder_flac.open(fixture_path("stereo.flac").c_str());
  ASSERT_NE(h, nullptr);
  std::vector<int16_t> head(1000);
  ASSERT_EQ(decoder_flac.read(h, head.data(), 2000), 2000);
  // The last valid target is FLAC_TOTAL - 1, so the length itself is refused, as is a negative
  // one.
  EXPECT_EQ(decoder_flac.seek(h, FLAC_TOTAL), -1);
  EXPECT_EQ(decoder_flac.seek(h, -1), -1);
  bool error = false;
  std::vector<int16_t> rest = decode_all(&decoder_flac, h, 4096, &error);
  EXPECT_FALSE(error);
  // The 2000 bytes already read are 1000 samples, so the rest must continue at sample 1000 as if
  // no seek had been tried.
  EXPECT_TRUE(same_samples(rest, raw, 1000));
  EXPECT_EQ(decoder_flac.close(h), 0);
}

// Lengths inside a Vorbis comment are little-endian: 4 becomes the bytes 04 00 00 00.
static std::string le32(uint32_t v)
{
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++)
    s[i] = (char)(v >> (8 * i));
  return s;
}

/* stereo.flac with a second VORBIS_COMMENT block right after the first. */
static std::string with_second_comment_block(const std::string &flac)
{
  // The block's content starts with the vendor string and its length, then the number of comments;
  // each comment follows as a length and its text.
  std::string vc = le32(4) + "test" + le32(2);
  for (const char *c : {"TITLE=Second", "ALBUM=Later"})
    vc += le32((uint32_t)strlen(c)) + c;

  std::vector<std::string> blocks;
  // Skips the four-byte fLaC marker; the metadata blocks follow it directly.
  size_t pos = 4;
  bool last = false;
  while (!last && pos + 4 <= flac.size()) {
    unsigned char head = (unsigned char)flac[pos];
    // The block header holds a 24-bit big-endian length that leaves out the four header bytes,
    // unlike the little-endian lengths inside the comment block.
    size_t len = ((size_t)(unsigned char)flac[pos + 1] << 16) |
                 ((size_t)(unsigned char)flac[pos + 2] << 8) | (unsigned char)flac[pos + 3];
    last = (head & 0x80) != 0;
    std::string block = flac.substr(pos, 4 + len);
    // The top bit marks the last metadata block. It is cleared on each copy, because the added
    // block may come after the one that had it, and is set again on the final block once the list
    // is complete.
    block[0] = (char)(head & 0x7f);
    blocks.push_back(block);
    if ((head & 0x7f) == 4) {
      // The new header is type 4 and a three-byte length. The content is 43 bytes, so the top
      // length byte is a fixed zero; it is appended separately because a zero inside a string
      // literal would end it.
      std::string extra = "\x04" + std::string(1, '\0') + std::string(1, (char)(vc.size() >> 8)) +
                          std::string(1, (char)vc.size()) + vc;
      blocks.push_back(extra);
    }
    pos += 4 + len;
  }
  blocks.back()[0] = (char)(blocks.back()[0] | 0x80);
  std::string out = "fLaC";
  for (const std::string &b : blocks)
    out += b;
  // pos now stands behind the last metadata block, so the audio frames are copied unchanged.
  return out + flac.substr(pos);
}

TEST_F(FlacTest, TagsComeFromTheFirstCommentBlock)
{
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string path = dir.file("two-blocks.flac");
  write_file(path, with_second_comment_block(read_file(fixture_path("stereo.flac"))));
  decoder_handle *h = decoder_flac.open(path.c_str());
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->tag, nullptr);
  EXPECT_STREQ(h->tag->title, "Stereo");
  EXPECT_STREQ(h->tag->artist, "Two"); /* the later of two ARTIST comments */
  // ALBUM is given only in the added block, so a null here shows that the second block was not
  // merged into the first.
  EXPECT_EQ(h->tag->album, nullptr);
  EXPECT_EQ(h->tag->year, nullptr);
  bool error = false;
  std::vector<int16_t> pcm = decode_all(&decoder_flac, h, 4096, &error);
  EXPECT_FALSE(error);
  // The full sample count shows that the additional block did not disturb finding the audio.
  EXPECT_EQ((int64_t)pcm.size(), FLAC_TOTAL * 2);
  EXPECT_EQ(decoder_flac.close(h), 0);
}

static long string_read_at(void *ctx, int64_t offset, void *buf, unsigned long n)
{
  const std::string *s = (const std::string *)ctx;
  if (offset >= (int64_t)s->size())
    return 0;
  size_t k = std::min((size_t)n, s->size() - (size_t)offset);
  memcpy(buf, s->data() + offset, k);
  return (long)k;
}

/* An ID3v2 tag in front of the stream ends where the MP3 decoder's tag
 * walk ends it: the footer flag of a tag older than version 2.4 means
 * nothing, and "ID3" with a size that is not synchsafe is no tag. (libFLAC
 * itself plays a stream behind one tag only, and without a footer.) */
TEST_F(FlacTest, StreamBehindId3v2TagsWhereTheTagWalkEndsThem)
{
  /* A header of the version and flags and a body of 20 zero bytes. */
  auto tag = [](const char *magic, int version, uint8_t flags) {
    return std::string(magic, 3) + (char)version + '\0' + (char)flags + std::string(3, '\0') +
           (char)20 + std::string(20, '\0');
  };
  struct Case {
    const char *what;
    std::string front;
    bool plays;
  };
  const Case cases[] = {
      {"no tag", "", true},
      {"a version 2.3 tag", tag("ID3", 3, 0), true},
      {"a version 2.4 tag", tag("ID3", 4, 0), true},
      {"a version 2.3 tag with the footer flag", tag("ID3", 3, 0x10), true},
      {"a version 2.2 tag with the footer flag", tag("ID3", 2, 0x10), true},
      {"a size that is not synchsafe", "ID3\x03\x00\x00\x00\x00\x00\x80" + std::string(128, '\0'),
       false},
  };
  const std::string flac = read_file(fixture_path("stereo.flac"));
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = c.front + flac;
    if (c.plays) {
      id3v2_source source = {string_read_at, &bytes};
      auto none = [](void *, id3v2_walk *, const id3v2_frame *) { return 0; };
      EXPECT_EQ(id3v2_walk_tags(&source, UINT32_MAX, 16, none, nullptr), (int64_t)c.front.size());
    }
    std::string path = dir.file("tagged.flac");
    write_file(path, bytes);
    decoder_handle *h = decoder_flac.open(path.c_str());
    EXPECT_EQ(h != nullptr, c.plays);
    if (h == nullptr)
      continue;
    bool error = false;
    std::vector<int16_t> pcm = decode_all(&decoder_flac, h, 4096, &error);
    EXPECT_FALSE(error);
    EXPECT_EQ((int64_t)pcm.size(), FLAC_TOTAL * 2);
    EXPECT_EQ(decoder_flac.close(h), 0);
  }
}

/* metaflac keeps the keys' case as given; YEAR wins over DATE, and DATE
 * alone gives its year. */
TEST_F(FlacTest, MixedCaseKeysAndTheYear)
{
  struct Case {
    const char *file, *title, *artist, *album, *genre, *description, *year;
  };
  const Case cases[] = {
    {"mixed.flac", "Mixed Title", "Mixed Artist", "Mixed Album", "Jazz", "Live", "1999"},
    {"date.flac", "Dated", nullptr, nullptr, nullptr, nullptr, "2019"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    decoder_handle *h = decoder_flac.open(fixture_path(c.file).c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->tag, nullptr);
    // Both arrays list the fields in the same order, so k names the same tag in each. A null in
    // want means that the tag must be absent, not merely empty.
    const char *got[] = {h->tag->title, h->tag->artist, h->tag->album, h->tag->genre,
                         h->tag->description, h->tag->year};
    const char *want[] = {c.title, c.artist, c.album, c.genre, c.description, c.year};
    for (int k = 0; k < 6; k++) {
      if (want[k] == nullptr)
        EXPECT_EQ(got[k], nullptr) << k;
      else
        EXPECT_STREQ(got[k], want[k]) << k;
    }
    EXPECT_EQ(decoder_flac.close(h), 0);
  }
}

/* Bytes this process has read from files so far (rchar of /proc/self/io). */
static long long bytes_read_so_far()
{
  FILE *f = fopen("/proc/self/io", "r");
  if (!f)
    return -1;
  char key[32];
  long long value = 0, rchar = -1;
  while (fscanf(f, "%31s %lld", key, &value) == 2)
    if (strcmp(key, "rchar:") == 0)
      rchar = value;
  fclose(f);
  return rchar;
}

static void set_streaminfo_total(std::string *file, uint64_t total);

/* A FLAC file grown past its audio (truncate -s: the tail holds no frame,
 * and takes no room on the disk): a seek and the end of the stream read
 * no more than a bounded stretch of it, and the seek lands where asked. */
TEST_F(FlacTest, GrownFileSeeksAndEndsWithBoundedReads)
{
  ASSERT_GE(bytes_read_so_far(), 0);
  std::vector<int16_t> raw = read_raw(fixture_path("stereo.raw"));
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  for (long long size : {100LL << 20, 2LL << 30}) {
    SCOPED_TRACE(size);
    std::string path = dir.file("grown.flac");
    write_file(path, read_file(fixture_path("stereo.flac")));
    ASSERT_EQ(truncate(path.c_str(), (off_t)size), 0);
    {
      /* Its twin whose header tells no length ends within the bound too. */
      std::string unknown = dir.file("grown-unknown.flac");
      std::string bytes = read_file(fixture_path("stereo.flac"));
      set_streaminfo_total(&bytes, 0);
      write_file(unknown, bytes);
      ASSERT_EQ(truncate(unknown.c_str(), (off_t)size), 0);
      decoder_handle *u = decoder_flac.open(unknown.c_str());
      ASSERT_NE(u, nullptr);
      EXPECT_EQ(u->length, -1);
      long long before = bytes_read_so_far();
      bool error = false;
      std::vector<int16_t> pcm = decode_all(&decoder_flac, u, 4096, &error);
      EXPECT_LT(bytes_read_so_far() - before, 2LL << 20);
      EXPECT_FALSE(error);
      EXPECT_TRUE(same_samples(pcm, raw, 0));
      EXPECT_EQ(decoder_flac.close(u), 0);
    }
    decoder_handle *h = decoder_flac.open(path.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->length, FLAC_TOTAL);
    std::vector<unsigned char> buf(40000);
    ASSERT_EQ(decoder_flac.read(h, buf.data(), (unsigned int)buf.size()), (int)buf.size());
    /* Into the last block and its last sample too, where the search meets
     * the tail; the step from tell last. */
    for (int64_t target : {FLAC_TOTAL - 1, FLAC_TOTAL - 100, (int64_t)4096, decoder_flac.tell(h) + FLAC_TOTAL / 2}) {
      SCOPED_TRACE(target);
      long long before = bytes_read_so_far();
      ASSERT_EQ(decoder_flac.seek(h, target), 0);
      EXPECT_LT(bytes_read_so_far() - before, 2LL << 20);
      EXPECT_EQ(decoder_flac.tell(h), target);
      int16_t first[2];
      ASSERT_EQ(decoder_flac.read(h, first, sizeof first), 4);
      EXPECT_EQ(first[0], raw[(size_t)target * 2]);
      EXPECT_EQ(first[1], raw[(size_t)target * 2 + 1]);
    }
    int64_t target = FLAC_TOTAL / 2 + 10000;
    ASSERT_EQ(decoder_flac.seek(h, target), 0);
    long long before = bytes_read_so_far();
    bool error = false;
    std::vector<int16_t> rest = decode_all(&decoder_flac, h, 4096, &error);
    EXPECT_LT(bytes_read_so_far() - before, 2LL << 20);
    EXPECT_FALSE(error);
    EXPECT_TRUE(same_samples(rest, raw, (size_t)target * 2));
    EXPECT_EQ(decoder_flac.close(h), 0);
  }
}

/* The 64-bit big-endian word of STREAMINFO that holds the sample rate, the
 * channels, the bits and the 36 bits of the total: at byte 18 of the block
 * (after "fLaC" and the block header). */
static void set_streaminfo_total(std::string *file, uint64_t total)
{
  size_t at = 4 + 4 + 10;
  uint64_t word = 0;
  for (int i = 0; i < 8; i++)
    word = word << 8 | (unsigned char)(*file)[at + i];
  word = (word & ~((1ull << 36) - 1)) | (total & ((1ull << 36) - 1));
  for (int i = 7; i >= 0; i--, word >>= 8)
    (*file)[at + i] = (char)(word & 0xff);
}

/* A length is told only where the file can hold it; otherwise it is
 * unknown, and the stream plays all the same. */
TEST_F(FlacTest, LengthOnlyWhereTheFileCanHoldIt)
{
  static const struct {
    uint64_t declared;
    int64_t length;
  } cases[] = {
    {(uint64_t)FLAC_TOTAL, FLAC_TOTAL},
    {(uint64_t)FLAC_TOTAL * 10, -1},       /* 10 s in a 1 s file */
    {(1ull << 36) - 1, -1},                /* the largest value */
    {0, -1},                               /* unknown */
  };
  std::vector<int16_t> raw = read_raw(fixture_path("stereo.raw"));
  std::string bytes = read_file(fixture_path("stereo.flac"));
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.declared);
    std::string file = bytes;
    set_streaminfo_total(&file, c.declared);
    std::string path = dir.file("declared.flac");
    write_file(path, file);
    decoder_handle *h = decoder_flac.open(path.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->length, c.length);
    bool error = false;
    std::vector<int16_t> pcm = decode_all(&decoder_flac, h, 4096, &error);
    EXPECT_FALSE(error);
    EXPECT_TRUE(same_samples(pcm, raw, 0));
    EXPECT_EQ(decoder_flac.close(h), 0);
  }
}
