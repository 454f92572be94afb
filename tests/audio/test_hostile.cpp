/* Hostile files: a FIFO or a device named as an audio file is refused at
 * once by every decoder instead of blocking the opening thread, and tag and
 * header sizes past the decoders' bounds are skipped or refused while the
 * same files within the bounds keep their tags. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tests/audio/audio_test_util.h"
#include "tests/common/test_util.h"

namespace {

std::string be24(uint32_t v)
{
  return std::string{(char)(v >> 16), (char)(v >> 8), (char)v};
}

std::string be32(uint32_t v)
{
  return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}

std::string le32(uint32_t v)
{
  return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)};
}

/* An ID3v2.3 tag with a TIT2 frame and padding up to size bytes of body. */
std::string id3v2_title(const std::string &title, uint32_t size)
{
  std::string frame = "TIT2" + be32((uint32_t)title.size() + 1) + std::string(2, '\0') +
                      std::string(1, '\0') + title;
  return orvo_test::id3v2_header(size) + frame + std::string(size - frame.size(), '\0');
}

std::string id3v1_title(const std::string &title)
{
  std::string rec = "TAG" + title;
  rec.resize(128, '\0');
  return rec;
}

/* The metadata blocks of a FLAC file (after "fLaC"), and its frames. */
struct FlacParts {
  std::vector<std::string> blocks; /* each with its 4-byte header, last flag cleared */
  std::string frames;
};

FlacParts flac_split(const std::string &file)
{
  FlacParts parts;
  size_t at = 4;
  for (;;) {
    unsigned char h0 = (unsigned char)file[at];
    uint32_t len = ((uint32_t)(unsigned char)file[at + 1] << 16) |
                   ((uint32_t)(unsigned char)file[at + 2] << 8) | (unsigned char)file[at + 3];
    std::string block = file.substr(at, 4 + len);
    block[0] = (char)(h0 & 0x7f);
    parts.blocks.push_back(block);
    at += 4 + len;
    if (h0 & 0x80)
      break;
  }
  parts.frames = file.substr(at);
  return parts;
}

std::string flac_join(const std::vector<std::string> &blocks, const std::string &frames)
{
  std::string out = "fLaC";
  for (size_t k = 0; k < blocks.size(); k++) {
    std::string b = blocks[k];
    if (k + 1 == blocks.size())
      b[0] = (char)(b[0] | 0x80);
    out += b;
  }
  return out + frames;
}

std::string flac_block(int type, const std::string &body)
{
  return std::string(1, (char)type) + be24((uint32_t)body.size()) + body;
}

std::string vorbis_comment_body(const std::string &comment)
{
  return le32(4) + "test" + le32(1) + le32((uint32_t)comment.size()) + comment;
}

/* Writes head, then a hole of hole bytes (read back as zeros, taking no
 * disk), then tail. */
bool write_sparse(const std::string &path, const std::string &head, off_t hole,
                  const std::string &tail)
{
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0)
    return false;
  bool ok = write(fd, head.data(), head.size()) == (ssize_t)head.size() &&
            lseek(fd, hole, SEEK_CUR) >= 0 &&
            write(fd, tail.data(), tail.size()) == (ssize_t)tail.size();
  return close(fd) == 0 && ok;
}

using orvo_test::reset_peak;
using orvo_test::status_kib;

}  // namespace

using AudioHostile = AudioTest;

TEST_F(AudioHostile, FifoAndDeviceAreRefusedWithoutBlocking)
{
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  struct Case {
    const decoder *dec;
    std::string name;
  };
  const Case cases[] = {
    {&decoder_mp3, "pipe.mp3"}, {&decoder_vorbis, "pipe.ogg"}, {&decoder_flac, "pipe.flac"}};
  for (const Case &c : cases) {
    std::string fifo = dir.file(c.name.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    decoder_handle *h = nullptr;
    EXPECT_FALSE(orvo_test::blocks_on_fifo(fifo, [&] { h = c.dec->open(fifo.c_str()); })) << c.name;
    EXPECT_EQ(h, nullptr) << c.name;
    if (h)
      c.dec->close(h);
    h = c.dec->open("/dev/zero");
    EXPECT_EQ(h, nullptr) << c.name << " /dev/zero";
    if (h)
      c.dec->close(h);
  }
}

TEST_F(AudioHostile, Id3v2TagPastTheBoundIsSkippedUnread)
{
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string audio = read_file(fixture_path("tone-1k.mp3"));
  struct Case {
    uint32_t tag_size;
    const char *title; /* expected */
  };
  const Case cases[] = {
    {1024, "Inside"},
    {(3u << 20) + 1000, "Inside"},
    {(4u << 20) + 1, "Version one"},
    {(12u << 20), "Version one"},
  };
  for (const Case &c : cases) {
    std::string path = dir.file("tagged.mp3");
    write_file(path, id3v2_title("Inside", c.tag_size) + audio + id3v1_title("Version one"));
    decoder_handle *h = decoder_mp3.open(path.c_str());
    ASSERT_NE(h, nullptr) << c.tag_size;
    ASSERT_NE(h->tag, nullptr) << c.tag_size;
    ASSERT_NE(h->tag->title, nullptr) << c.tag_size;
    EXPECT_STREQ(h->tag->title, c.title) << c.tag_size;
    /* The audio behind the skipped tag still plays. */
    bool error = false;
    std::vector<int16_t> pcm = decode_all(&decoder_mp3, h, 4096, &error);
    EXPECT_FALSE(error) << c.tag_size;
    EXPECT_GT(pcm.size(), 40000u * 2) << c.tag_size;
    decoder_mp3.close(h);
  }
}

/* A tag of exactly the bound, one 4 MiB TXXX frame between the frames the
 * record uses (once in a tag unsynchronised whole, which is read through
 * rather than stepped over): opening the file holds no copy of the tag or
 * of the frame, and the texts around it are read. The frame's bytes are in
 * the file, so reading it would show in the peak of resident memory. */
TEST_F(AudioHostile, Mp3TagAtTheBoundIsReadWithoutACopy)
{
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string audio = read_file(fixture_path("tone-1k.mp3"));
  const uint32_t bound = 4u << 20;
  std::string title = "TIT2" + be32(7) + std::string(2, '\0') + std::string(1, '\0') + "Before";
  std::string artist = "TPE1" + be32(6) + std::string(2, '\0') + std::string(1, '\0') + "After";
  uint32_t big = bound - (uint32_t)(title.size() + artist.size()) - 10;
  std::string txxx = "TXXX" + be32(big) + std::string(2, '\0') + std::string(1, '\0') + "big" +
                     std::string(1, '\0') + std::string(big - 5, 'x');
  std::string frames = title + txxx + artist;
  ASSERT_EQ(frames.size(), bound);
  if (!reset_peak())
    GTEST_SKIP() << "/proc/self/clear_refs cannot be written here";
  /* One open first, not measured: the first of a process pays for what is
   * done once (under qemu-user the translation of the decoder's code, in the
   * emulator's own memory), which is no memory of the tag's. */
  {
    std::string path = dir.file("first.mp3");
    write_file(path, orvo_test::id3v2_header(bound, 3, 0) + frames + audio);
    decoder_handle *h = decoder_mp3.open(path.c_str());
    ASSERT_NE(h, nullptr);
    decoder_mp3.close(h);
  }
  for (int unsync = 0; unsync < 2; unsync++) {
    std::string path = dir.file("big-tag.mp3");
    /* Nothing in the frames needs unsynchronisation: the flag alone makes
     * the tag one that is read through. */
    write_file(path, orvo_test::id3v2_header(bound, 3, unsync ? 0x80 : 0) + frames + audio);
    orvo_test::heap_give_back();
    ASSERT_TRUE(reset_peak());
    long before = status_kib("VmRSS");
    decoder_handle *h = decoder_mp3.open(path.c_str());
    long peak = status_kib("VmHWM");
    ASSERT_NE(h, nullptr) << unsync;
    EXPECT_LT(peak - before, 1024) << unsync << ": " << peak - before << " KiB more at the peak";
    ASSERT_NE(h->tag, nullptr) << unsync;
    EXPECT_STREQ(h->tag->title, "Before") << unsync;
    EXPECT_STREQ(h->tag->artist, "After") << unsync;
    decoder_mp3.close(h);
  }
}

TEST_F(AudioHostile, FlacBlocksPastTheBounds)
{
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  FlacParts parts = flac_split(read_file(fixture_path("stereo.flac")));
  ASSERT_GE(parts.blocks.size(), 2u);
  const std::string streaminfo = parts.blocks[0];
  struct Case {
    const char *what;
    std::vector<std::string> blocks;
    bool opens;
    const char *title; /* null: no tag record */
  };
  auto comment = [](size_t pad) {
    return flac_block(4, vorbis_comment_body("TITLE=T" + std::string(pad, 'x')));
  };
  auto seektable = [](size_t points) {
    return flac_block(3, std::string(points * 18, '\xff'));
  };
  const Case cases[] = {
    {"small comment", {streaminfo, comment(0)}, true, "T"},
    {"comment near the bound", {streaminfo, comment(1000000)}, true, nullptr /* checked below */},
    {"comment past the bound", {streaminfo, comment(1u << 20)}, true, nullptr},
    {"huge comment", {streaminfo, comment(15u << 20)}, true, nullptr},
    {"small seek table", {streaminfo, seektable(100), comment(0)}, true, "T"},
    {"seek table past the bound", {streaminfo, seektable(20000), comment(0)}, false, nullptr},
  };
  for (const Case &c : cases) {
    std::string path = dir.file("blocks.flac");
    write_file(path, flac_join(c.blocks, parts.frames));
    decoder_handle *h = decoder_flac.open(path.c_str());
    EXPECT_EQ(h != nullptr, c.opens) << c.what;
    if (!h)
      continue;
    if (strcmp(c.what, "comment near the bound") == 0) {
      ASSERT_NE(h->tag, nullptr);
      ASSERT_NE(h->tag->title, nullptr);
      EXPECT_EQ(strlen(h->tag->title), 1000001u);
    } else if (c.title) {
      ASSERT_NE(h->tag, nullptr) << c.what;
      EXPECT_STREQ(h->tag->title, c.title) << c.what;
    } else {
      EXPECT_EQ(h->tag, nullptr) << c.what;
    }
    bool error = false;
    std::vector<int16_t> pcm = decode_all(&decoder_flac, h, 8192, &error);
    EXPECT_FALSE(error) << c.what;
    EXPECT_EQ(pcm.size(), 44100u * 2) << c.what;
    decoder_flac.close(h);
  }
}

TEST_F(AudioHostile, VorbisHeadersPastTheBoundAreRefused)
{
  struct Case {
    const char *name;
    bool opens;
  };
  for (const Case &c : {Case{"comment-1mb.ogg", true}, Case{"comment-5mb.ogg", false}}) {
    decoder_handle *h = decoder_vorbis.open(fixture_path(c.name).c_str());
    EXPECT_EQ(h != nullptr, c.opens) << c.name;
    if (!h)
      continue;
    ASSERT_NE(h->tag, nullptr);
    ASSERT_NE(h->tag->description, nullptr);
    EXPECT_EQ(strlen(h->tag->description), 1048576u);
    bool error = false;
    std::vector<int16_t> pcm = decode_all(&decoder_vorbis, h, 4096, &error);
    EXPECT_FALSE(error);
    EXPECT_EQ(pcm.size(), 44100u * 2);
    decoder_vorbis.close(h);
  }
}

/* A comment header is refused before it is read where its second page
 * already shows it past the bounds (too many comments, one longer than
 * opening may read); one within them opens, and the handle keeps none of
 * its comments' memory, a picture of megabytes included, beside the
 * record's own copies. The margin of a megabyte is the emulator's: under
 * qemu-user the resident size counts the code it translates too. */
TEST_F(AudioHostile, VorbisCommentsWithinTheBoundsAndNotKept)
{
  if (!reset_peak())
    GTEST_SKIP() << "/proc/self/clear_refs cannot be written here";
  struct Case {
    const char *name;
    bool opens;
  };
  for (const Case &c : {Case{"comments-1024.ogg", true}, Case{"comments-1025.ogg", false},
                        Case{"comment-5mb.ogg", false}, Case{"picture-3mb.ogg", true}}) {
    malloc_trim(0);
    ASSERT_TRUE(reset_peak());
    long before = status_kib("VmRSS");
    decoder_handle *h = decoder_vorbis.open(fixture_path(c.name).c_str());
    long peak = status_kib("VmHWM");
    EXPECT_EQ(h != nullptr, c.opens) << c.name;
#ifndef ORVO_TEST_NO_MEMORY_GOAL
    if (!h) {
      EXPECT_LT(peak - before, 1024) << c.name << ": " << peak - before << " KiB read to refuse it";
    } else {
      malloc_trim(0);
      long kept = status_kib("VmRSS") - before;
      EXPECT_LT(kept, 1024) << c.name << ": the open handle keeps " << kept << " KiB";
    }
#else
    (void)before;
    (void)peak;
#endif
    if (!h)
      continue;
    bool error = false;
    std::vector<int16_t> pcm = decode_all(&decoder_vorbis, h, 4096, &error);
    EXPECT_FALSE(error) << c.name;
    EXPECT_EQ(pcm.size(), 44100u * 2) << c.name;
    decoder_vorbis.close(h);
  }
}

/* An Info frame that declares far more frames than the file can hold does
 * not become the stream's length (libmpg123 would turn the count into
 * resampled samples frame by frame while opening); a true count still
 * does. */
TEST_F(AudioHostile, Mp3InfoFrameCountPastTheFileIsIgnored)
{
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string audio = read_file(fixture_path("tone-1k.mp3"));
  size_t info = audio.find("Info");
  ASSERT_NE(info, std::string::npos);
  ASSERT_EQ(audio[info + 7] & 1, 1) << "the Info frame holds a frame count";
  uint32_t frames = ((uint32_t)(uint8_t)audio[info + 8] << 24) |
                    ((uint32_t)(uint8_t)audio[info + 9] << 16) |
                    ((uint32_t)(uint8_t)audio[info + 10] << 8) | (uint8_t)audio[info + 11];
  const uint32_t counts[] = {frames, 1u << 24};
  for (uint32_t count : counts) {
    std::string path = dir.file("info.mp3");
    std::string bytes = audio;
    bytes.replace(info + 8, 4, be32(count));
    write_file(path, bytes);
    decoder_handle *h = decoder_mp3.open(path.c_str());
    ASSERT_NE(h, nullptr) << count;
    /* One second of 44.1 kHz audio, give or take the estimate. */
    EXPECT_GE(h->length, 40000) << count;
    EXPECT_LE(h->length, 50000) << count;
    bool error = false;
    std::vector<int16_t> pcm = decode_all(&decoder_mp3, h, 4096, &error);
    EXPECT_FALSE(error) << count;
    EXPECT_GT(pcm.size(), 40000u * 2) << count;
    decoder_mp3.close(h);
  }
}

/* A chained file is played straight through, link by link, without a
 * length: Tremor would search it link by link, and loses memory when a
 * later link's headers are cut short (the sanitizer build reports that).
 * A link that does not open ends the stream, without an error. */
TEST_F(AudioHostile, VorbisChainedFilePlaysStraightThrough)
{
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string first = read_file(fixture_path("tone-1k.ogg"));
  std::string second = read_file(fixture_path("tags.ogg"));
  ASSERT_GT(second.size(), 58u);
  struct Case {
    const char *name;
    std::string next; /* the bytes after the first link */
  };
  const Case cases[] = {
    {"two whole links", second},
    {"second link cut after its first page", second.substr(0, 58)},
    {"second link's first page followed by junk", second.substr(0, 58) + std::string(5000, 'x')},
  };
  for (const Case &c : cases) {
    std::string path = dir.file("chained.ogg");
    write_file(path, first + c.next);
    decoder_handle *h = decoder_vorbis.open(path.c_str());
    ASSERT_NE(h, nullptr) << c.name;
    EXPECT_EQ(h->length, -1) << c.name;
    EXPECT_EQ(decoder_vorbis.seek(h, 22050), -1) << c.name;
    EXPECT_EQ(decoder_vorbis.seek(h, 0), 0) << c.name;
    bool error = false;
    std::vector<int16_t> pcm = decode_all(&decoder_vorbis, h, 4096, &error);
    EXPECT_FALSE(error) << c.name;
    EXPECT_EQ(pcm.size(), (c.next.size() == second.size() ? 2 * 44100u : 44100u) * 2) << c.name;
    decoder_vorbis.close(h);
  }
}

/* An ID3v2 tag that libmpg123 meets while it looks for the first frame
 * (behind a header it does not take for a tag), or while the length scan
 * walks the whole stream, is skipped unread: only the run of tags at the
 * file's start is read, and the file still plays. The declared bodies are
 * there in the file (zeros), so reading one would show in the peak of
 * resident memory. */
TEST_F(AudioHostile, Mp3Id3v2TagInTheStreamPastTheBoundIsSkippedUnread)
{
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string audio = read_file(fixture_path("tone-1k.mp3"));
  /* "ID3" with a size that is not synchsafe: libmpg123 walks on past it. */
  const std::string not_a_tag = std::string("ID3\x03\x00\x00\x00\xfe\x00\x00", 10);
  struct Case {
    const char *what;
    std::string before;   /* ahead of the tag with the hole */
    uint32_t tag_size;    /* of the tag with the hole, "Inside" */
    bool tag_after_audio; /* else before the audio */
    bool scan;
    const char *title; /* expected */
  };
  const Case cases[] = {
    {"behind a non-tag, small", not_a_tag, 1024, false, false, "Version one"},
    {"behind a non-tag, 20 MB", not_a_tag, 20u << 20, false, false, "Version one"},
    {"behind a tag and a non-tag, 20 MB", id3v2_title("Start", 512) + not_a_tag, 20u << 20, false,
     false, "Start"},
    {"after the audio, scanned", id3v2_title("Start", 512), 20u << 20, true, true, "Start"},
    {"after the audio, played", id3v2_title("Start", 512), 20u << 20, true, false, "Start"},
  };
  if (!reset_peak())
    GTEST_SKIP() << "/proc/self/clear_refs cannot be written here";
  for (const Case &c : cases) {
    std::string path = dir.file("in-stream.mp3");
    std::string tag = id3v2_title("Inside", 1024);
    tag.resize(tag.size() - 1024 + 64);
    for (int k = 0, shift = 21; shift >= 0; k++, shift -= 7)
      tag[6 + k] = (char)((c.tag_size >> shift) & 0x7f);
    off_t hole = (off_t)c.tag_size - 64;
    std::string v1 = id3v1_title("Version one");
    if (c.tag_after_audio) {
      ASSERT_TRUE(write_sparse(path, c.before + audio + tag, hole, v1)) << c.what;
    } else {
      ASSERT_TRUE(write_sparse(path, c.before + tag, hole, audio + v1)) << c.what;
    }

    /* Memory a previous case freed goes back first, else a tag read again
     * into it would not show in the peak. */
    orvo_test::heap_give_back();
    ASSERT_TRUE(reset_peak());
    long before = status_kib("VmRSS");
    decoder_mp3_use_scan = c.scan;
    decoder_handle *h = decoder_mp3.open(path.c_str());
    decoder_mp3_use_scan = 0;
    ASSERT_NE(h, nullptr) << c.what;
    bool error = false;
    std::vector<int16_t> pcm = decode_all(&decoder_mp3, h, 4096, &error);
    long peak = status_kib("VmHWM");
    EXPECT_LT(peak - before, 8 * 1024) << c.what << ": " << peak - before << " KiB more at the peak";
    ASSERT_NE(h->tag, nullptr) << c.what;
    ASSERT_NE(h->tag->title, nullptr) << c.what;
    EXPECT_STREQ(h->tag->title, c.title) << c.what;
    /* One second of 44.1 kHz audio, give or take the estimate. */
    EXPECT_GE(h->length, 40000) << c.what;
    EXPECT_LE(h->length, 50000) << c.what;
    if (c.scan) {
      EXPECT_EQ(h->length, 44100) << c.what;
    }
    EXPECT_FALSE(error) << c.what;
    EXPECT_GT(pcm.size(), 40000u * 2) << c.what;
    decoder_mp3.close(h);
  }
}
