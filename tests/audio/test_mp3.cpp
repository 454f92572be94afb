/* MP3 decoder: PCM of a 1 kHz tone at the stream's own format, end of stream
 * and seeking, and the ID3v2 / ID3v1 tag texts with and without a native
 * encoding. Tags are written byte by byte here in front of (ID3v2) and
 * behind (ID3v1) an untagged tone made by make-fixtures.sh. */
#include <atomic>
#include <thread>

#include "libs/audio/id3v2.h"
#include "tests/audio/audio_test_util.h"
#include "tests/common/test_util.h"

using Mp3Test = AudioTest;

TEST_F(Mp3Test, DecodesTheToneAtTheOutputFormat)
{
  decoder_handle *h = decoder_mp3.open(fixture_path("tone-1k.mp3").c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->reserved, 0u);
  EXPECT_EQ(h->rate, 44100);
  EXPECT_EQ(h->channels, 2);
  EXPECT_EQ(h->length, 44100);
  EXPECT_EQ(h->tag, nullptr);
  EXPECT_GE(h->fd, 0);
  EXPECT_EQ(sound_rate, 44100);
  EXPECT_EQ(sound_chans, 2);
  EXPECT_EQ(decoder_mp3.tell(h), 0);

  bool error = false;
  std::vector<int16_t> pcm = decode_all(&decoder_mp3, h, 4000, &error);
  EXPECT_FALSE(error);
  ASSERT_EQ((int64_t)pcm.size(), h->length * 2);
  EXPECT_EQ(decoder_mp3.tell(h), h->length);
  EXPECT_GT(peak(pcm), 12000);
  /* Half a second of a 1 kHz tone crosses zero upwards 500 times. */
  for (int ch = 0; ch < 2; ch++) {
    int rising = rising_crossings(pcm, 2, ch, 11025, 33075);
    EXPECT_GE(rising, 499) << ch;
    EXPECT_LE(rising, 501) << ch;
  }

  char buf[256];
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(decoder_mp3.read(h, buf, sizeof(buf)), 0);
  EXPECT_EQ(decoder_mp3.close(h), 0);
}

TEST_F(Mp3Test, SeeksOnlyInsideTheStream)
{
  decoder_handle *h = decoder_mp3.open(fixture_path("tone-1k.mp3").c_str());
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->length, 44100);
  EXPECT_EQ(decoder_mp3.seek(h, h->length), -1);
  EXPECT_EQ(decoder_mp3.seek(h, h->length + 1000), -1);
  EXPECT_EQ(decoder_mp3.seek(h, -1), -1);
  EXPECT_EQ(decoder_mp3.tell(h), 0);

  ASSERT_EQ(decoder_mp3.seek(h, 22050), 0);
  EXPECT_EQ(decoder_mp3.tell(h), 22050);
  bool error = false;
  std::vector<int16_t> rest = decode_all(&decoder_mp3, h, 1000, &error);
  EXPECT_FALSE(error);
  EXPECT_EQ((int64_t)rest.size(), (h->length - 22050) * 2);

  ASSERT_EQ(decoder_mp3.seek(h, h->length - 1), 0);
  int16_t last[2];
  EXPECT_EQ(decoder_mp3.read(h, last, sizeof(last)), 4);
  EXPECT_EQ(decoder_mp3.read(h, last, sizeof(last)), 0);
  EXPECT_EQ(decoder_mp3.close(h), 0);
}

/* A stream plays at its own rate and channel count, and opening it leaves
 * the sound output as it was, whatever that was: the library scan opens
 * files on its own thread while a track of another format plays. */
TEST_F(Mp3Test, PlaysAtItsOwnFormatAndLeavesTheOutputAlone)
{
  struct Case {
    const char *file;
    int32_t rate, channels;
    int64_t length;
  };
  const Case cases[] = {{"mono-22k.mp3", 22050, 1, 11025}, {"tone-1k.mp3", 44100, 2, 44100}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(sound_set_channels(2), 0);
    ASSERT_EQ(sound_set_rate(48000), 0);
    decoder_handle *h = decoder_mp3.open(fixture_path(c.file).c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->rate, c.rate);
    EXPECT_EQ(h->channels, c.channels);
    EXPECT_EQ(sound_rate, 48000);
    EXPECT_EQ(sound_chans, 2);
    bool error = false;
    std::vector<int16_t> pcm = decode_all(&decoder_mp3, h, 4096, &error);
    EXPECT_FALSE(error);
    EXPECT_EQ(h->length, c.length);
    ASSERT_EQ((int64_t)pcm.size(), h->length * c.channels);
    /* A quarter of a second of the 1 kHz tone: 250 upward crossings. */
    int rising = rising_crossings(pcm, c.channels, 0, c.rate / 8, c.rate / 8 + c.rate / 4);
    EXPECT_GE(rising, 249);
    EXPECT_LE(rising, 251);
    EXPECT_EQ(decoder_mp3.close(h), 0);
  }
}

/* Byte builders of ID3 tags. */
static std::string be32(uint32_t v)
{
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++)
    s[i] = (char)(v >> (24 - 8 * i));
  return s;
}

static std::string syncsafe(uint32_t v)
{
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++)
    s[i] = (char)((v >> (21 - 7 * i)) & 0x7f);
  return s;
}

/* A frame of an ID3v2.3 or v2.4 tag; payload starts with its encoding byte. */
static std::string frame(int version, const char *id, const std::string &payload)
{
  std::string f(id, 4);
  f += version == 4 ? syncsafe((uint32_t)payload.size()) : be32((uint32_t)payload.size());
  f += std::string(2, '\0');
  return f + payload;
}

static std::string id3v2(int version, const std::string &frames)
{
  return orvo_test::id3v2_header((uint32_t)frames.size(), version) + frames;
}

static std::string width(const std::string &s, size_t n, char pad)
{
  std::string f = s.substr(0, n);
  f.resize(n, pad);
  return f;
}

static std::string id3v1(const std::string &title, const std::string &artist,
                         const std::string &album, const std::string &year,
                         const std::string &comment)
{
  std::string t = "TAG";
  t += width(title, 30, '\0') + width(artist, 30, '\0') + width(album, 30, '\0');
  t += width(year, 4, '\0') + width(comment, 30, '\0');
  t += (char)12;
  return t;
}

static std::string str(const char *bytes, size_t n)
{
  return std::string(bytes, n);
}

static const std::string KO_CP949 = "\xc7\xd1\xb1\xb9\xbe\xee";
static const std::string KO_UTF8 = "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4";
/* The CP949 bytes read as ISO-8859-1: Ç Ñ ± ¹ ¾ î. */
static const std::string KO_UTF8_2 = KO_UTF8 + " 2";
static const std::string KO_AS_LATIN1 = "\xc3\x87\xc3\x91\xc2\xb1\xc2\xb9\xc2\xbe\xc3\xae";

/* The part of a longer title that is read. */
static const std::string LONG_TITLE(4096, 'L');

struct TagCase {
  const char *name;
  const char *native;   /* native encoding, or null */
  std::string front;    /* ID3v2 bytes before the audio */
  std::string back;     /* ID3v1 bytes after the audio */
  const char *title, *artist, *album, *year, *genre, *description;
};

static void expect_field(const char *got, const char *want, const char *what, const char *name)
{
  if (!want)
    EXPECT_EQ(got, nullptr) << name << " " << what << " = " << (got ? got : "");
  else if (!got)
    ADD_FAILURE() << name << " " << what << " is null, expected \"" << want << "\"";
  else
    EXPECT_STREQ(got, want) << name << " " << what;
}

static std::vector<TagCase> tag_cases()
{
  const std::string ko = KO_CP949;
  const std::string utf16le_bom = str("\xff\xfe" "S\0" "\xfc\0" "d\0", 8);        /* Süd */
  const std::string utf16be = str("\0M\0\xe4\0r", 6);                            /* Mär */
  std::vector<TagCase> c;
  c.push_back({"first line only", nullptr, id3v2(3, frame(3, "TIT2", str("\0Song\r\nTwo", 10))), "",
               "Song", nullptr, nullptr, nullptr, nullptr, nullptr});
  c.push_back({"four encodings", nullptr,
               id3v2(4, frame(4, "TIT2", str("\x01", 1) + utf16le_bom) +
                            frame(4, "TPE1", str("\x02", 1) + utf16be) +
                            frame(4, "TALB", "\x03" "\xc3\x84lbum") +
                            frame(4, "TCON", str("\0(17)Rock", 9)) +
                            frame(4, "COMM", str("\0eng\0Nice one", 13))),
               "", "S\xc3\xbc" "d", "M\xc3\xa4r", "\xc3\x84lbum", nullptr, "(17)Rock", "Nice one"});
  c.push_back({"year and genre", nullptr,
               id3v2(3, frame(3, "TIT2", str("\0T", 2)) + frame(3, "TYER", str("\0" "2010", 5))),
               "", "T", nullptr, nullptr, "2010", nullptr, nullptr});
  c.push_back({"empty text", nullptr,
               id3v2(4, frame(4, "TIT2", str("\x03", 1)) + frame(4, "TPE1", "\x03" "A")), "",
               nullptr, "A", nullptr, nullptr, nullptr, nullptr});
  c.push_back({"CP949 without native", nullptr, id3v2(3, frame(3, "TIT2", str("\0", 1) + ko)), "",
               KO_AS_LATIN1.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr});
  c.push_back({"CP949 native", "CP949",
               id3v2(3, frame(3, "TIT2", str("\0", 1) + ko) + frame(3, "TPE1", str("\0", 1) + ko + " 2")),
               "", KO_UTF8.c_str(), KO_UTF8_2.c_str(), nullptr, nullptr, nullptr, nullptr});
  c.push_back({"CP949 native, UTF-8 frame", "CP949", id3v2(4, frame(4, "TIT2", "\x03" + KO_UTF8)), "",
               KO_UTF8.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr});
  c.push_back({"Latin-1 native, ID3v2", "ISO-8859-1", id3v2(3, frame(3, "TIT2", str("\0Caf\xe9", 5))),
               "", "Caf\xc3\xa9", nullptr, nullptr, nullptr, nullptr, nullptr});
  c.push_back({"Latin-1 native, ID3v1", "iso-8859-1", "",
               id3v1("Caf\xe9", "Art", "Alb", "1999", "Com"), "Caf\xc3\xa9", "Art", "Alb", "1999",
               nullptr, "Com"});
  c.push_back({"ID3v1 without native", nullptr, "", id3v1("Caf\xe9", "", "", "", ""), "Caf\xe9",
               nullptr, nullptr, nullptr, nullptr, nullptr});
  c.push_back({"ID3v1 CP949 native", "CP949", "", id3v1(ko, "", "", "", ""), KO_UTF8.c_str(),
               nullptr, nullptr, nullptr, nullptr, nullptr});
  /* Trailing spaces go unless the last byte is a NUL. */
  c.push_back({"ID3v1 widths", nullptr, "",
               id3v1(std::string(30, ' '), "   ", width("Album", 30, ' '), "2009", "Note  "), nullptr,
               "   ", "Album", "2009", nullptr, "Note  "});
  c.push_back({"ID3v2 with only a year", nullptr, id3v2(3, frame(3, "TYER", str("\0" "1999", 5))),
               id3v1("V1 Title", "", "", "2001", ""), "V1 Title", nullptr, nullptr, "2001", nullptr,
               nullptr});
  /* libmpg123 keeps the later of two tags in a row, whole. */
  c.push_back({"two ID3v2 tags", nullptr,
               id3v2(3, frame(3, "TIT2", str("\0" "First", 6)) + frame(3, "TPE1", str("\0" "Band", 5))) +
                   id3v2(3, frame(3, "TIT2", str("\0" "Second", 7))),
               "", "Second", nullptr, nullptr, nullptr, nullptr, nullptr});
  /* Tags are read frame by frame, in every version and layout. */
  c.push_back({"version 2.2", nullptr,
               orvo_test::id3v2_header(40, 2) + "TT2" + be32(3).substr(1) + str("\0" "T2", 3) +
                   "TP1" + be32(3).substr(1) + str("\0" "P1", 3) + "COM" + be32(8).substr(1) +
                   str("\0" "eng\0" "C22", 8) + std::string(40 - 32, '\0'),
               "", "T2", "P1", nullptr, nullptr, nullptr, "C22"});
  /* Unsynchronised whole: a zero follows each 0xff byte, the frame sizes
   * count the bytes without them. */
  c.push_back({"version 2.3 unsynchronised whole", nullptr,
               orvo_test::id3v2_header(28, 3, 0x80) + "TIT2" + be32(4) + std::string(2, '\0') +
                   str("\0\xff\0\xe0" "A", 5) + "TPE1" + be32(3) + std::string(2, '\0') + str("\0" "Bc", 3),
               "", "\xc3\xbf\xc3\xa0" "A", "Bc", nullptr, nullptr, nullptr, nullptr});
  /* Version 2.4: a frame unsynchronised on its own with a data length
   * indicator, a compressed frame passed over, a group byte. */
  c.push_back({"version 2.4 frame formats", nullptr,
               id3v2(4, frame(4, "TIT2", syncsafe(4) + str("\0\xff\0\xe0" "A", 5)).replace(8, 2, str("\0\x03", 2)) +
                            frame(4, "TPE1", syncsafe(9) + "xxxx").replace(8, 2, str("\0\x09", 2)) +
                            frame(4, "TALB", "g\x03" "Alb").replace(8, 2, str("\0\x40", 2))),
               "", "\xc3\xbf\xc3\xa0" "A", nullptr, "Alb", nullptr, nullptr, nullptr});
  /* The comment without a description, wherever it stands. */
  c.push_back({"comments", nullptr,
               id3v2(3, frame(3, "TIT2", str("\0T", 2)) + frame(3, "COMM", str("\0eng" "d1\0" "first", 12)) +
                            frame(3, "COMM", str("\0eng\0" "plain", 10)) +
                            frame(3, "COMM", str("\0eng" "d2\0" "last", 11))),
               "", "T", nullptr, nullptr, nullptr, nullptr, "plain"});
  /* A text is read up to 4 KiB. */
  c.push_back({"a long title", nullptr, id3v2(3, frame(3, "TIT2", str("\0", 1) + std::string(5000, 'L'))), "",
               LONG_TITLE.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr});
  return c;
}

/* Where a tag at a file's start ends, as every reader that steps over the
 * tags asks: header, body and a version 2.4 footer. */
TEST(Id3v2TagSize, HeaderTable)
{
  struct {
    const char *what;
    std::string head;
    int tag;
    uint32_t size;
  } cases[] = {
      {"version 2.3", std::string("ID3\x03\x00\x00\x00\x00\x01\x01", 10), 1, 10 + 129},
      {"the largest size", std::string("ID3\x04\x00\x00\x7f\x7f\x7f\x7f", 10), 1, 10 + 0x0fffffff},
      {"version 2.4 with its footer", std::string("ID3\x04\x00\x10\x00\x00\x00\x14", 10), 1, 10 + 20 + 10},
      {"the footer flag before version 2.4", std::string("ID3\x03\x00\x10\x00\x00\x00\x14", 10), 1, 10 + 20},
      {"a size byte with its top bit", std::string("ID3\x03\x00\x00\x00\x00\x00\x80", 10), 0, 0},
      {"version 0xff", std::string("ID3\xff\x00\x00\x00\x00\x00\x01", 10), 0, 0},
      {"revision 0xff", std::string("ID3\x03\xff\x00\x00\x00\x00\x01", 10), 0, 0},
      {"no tag", std::string("fLaC\x00\x00\x00\x22\x00\x00", 10), 0, 0},
  };
  for (const auto &c : cases) {
    uint32_t size = 0;
    EXPECT_EQ(id3v2_tag_size((const unsigned char *)c.head.data(), &size), c.tag) << c.what;
    if (c.tag) {
      EXPECT_EQ(size, c.size) << c.what;
    }
  }
  EXPECT_EQ(id3v2_synchsafe((const unsigned char *)"\x01\x02\x03\x04"), (1 << 21) | (2 << 14) | (3 << 7) | 4);
  EXPECT_EQ(id3v2_synchsafe((const unsigned char *)"\x00\x80\x00\x00"), -1);
}

TEST_F(Mp3Test, TagTexts)
{
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string audio = read_file(fixture_path("tone-1k.mp3"));
  ASSERT_FALSE(audio.empty());
  std::string path = dir.file("tagged.mp3");
  for (const TagCase &c : tag_cases()) {
    ASSERT_EQ(decoder_mp3_set_tag_native_encoding(c.native), 0) << c.name;
    write_file(path, c.front + audio + c.back);
    decoder_handle *h = decoder_mp3.open(path.c_str());
    ASSERT_NE(h, nullptr) << c.name;
    ASSERT_NE(h->tag, nullptr) << c.name;
    expect_field(h->tag->title, c.title, "title", c.name);
    expect_field(h->tag->artist, c.artist, "artist", c.name);
    expect_field(h->tag->album, c.album, "album", c.name);
    expect_field(h->tag->year, c.year, "year", c.name);
    expect_field(h->tag->genre, c.genre, "genre", c.name);
    expect_field(h->tag->description, c.description, "description", c.name);
    EXPECT_EQ(decoder_mp3.close(h), 0);
  }
}

/* Texts declared ISO-8859-1 (ID3v2 encoding byte 0, and every ID3v1 field)
 * under each language's native encoding: bytes that are text of the native
 * encoding are read in it, any other bytes in ISO-8859-1, whole. Some bytes
 * are text in more than one encoding (CP949 bytes are also CP932); those
 * follow the native one. */
TEST_F(Mp3Test, DeclaredLatin1TextReadsWholeInEveryLanguage)
{
  struct Text {
    const char *name;
    std::string bytes;
    const char *ko, *ja, *en; /* under CP949, CP932, ISO-8859-1 */
  };
  const Text texts[] = {
      {"Latin-1", "Caf\xe9 Tacvba", "Café Tacvba", "Café Tacvba", "Café Tacvba"},
      {"Latin-1, accents throughout", "D\xe9j\xe0 vu \xe0 Z\xfcrich", "Déjà vu à Zürich",
       "Déjà vu à Zürich", "Déjà vu à Zürich"},
      {"Latin-1, accented first", "\xd1" "and\xfa", "Ñandú", "Ñandú", "Ñandú"},
      {"CP949 with ASCII", "\xbb\xe7\xb6\xfb\xc7\xd8 Love", "사랑해 Love", "ｻ邯鉎ﾘ Love",
       "»ç¶ûÇØ Love"},
      /* Half-width katakana: three bytes of UTF-8 for one of CP932. */
      {"CP932 with half-width katakana",
       "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd \xb1\xb2\xb3\xb4\xb5\xb6\xb7\xb8\xb9\xba",
       "궞귪궸궭궼 굉낫독렇뭔", "こんにちは ｱｲｳｴｵｶｷｸｹｺ",
       "\xc2\x82±\xc2\x82ñ\xc2\x82É\xc2\x82¿\xc2\x82Í ±²³´µ¶·¸¹º"},
      {"CP949 then a Latin-1 letter", "\xbb\xe7\xb6\xfb\xe9", "»ç¶ûé",
       /* ｻ邯 and the compatibility ideograph U+F9DC */
       "\xef\xbd\xbb\xe9\x82\xaf\xef\xa7\x9c", "»ç¶ûé"},
  };
  struct Language {
    const char *code, *encoding;
  };
  const Language languages[] = {{"ko", "CP949"}, {"ja", "CP932"}, {"en", "ISO-8859-1"}};

  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string audio = read_file(fixture_path("tone-1k.mp3"));
  ASSERT_FALSE(audio.empty());
  std::string path = dir.file("declared.mp3");
  for (const Language &lang : languages) {
    ASSERT_EQ(decoder_mp3_set_tag_native_encoding(lang.encoding), 0);
    for (const Text &t : texts) {
      const char *want = lang.code[0] == 'k' ? t.ko : lang.code[0] == 'j' ? t.ja : t.en;
      for (int v1 = 0; v1 < 2; v1++) {
        std::string what = std::string(lang.code) + ", " + t.name + (v1 ? ", ID3v1" : ", ID3v2");
        if (v1)
          write_file(path, audio + id3v1(t.bytes, t.bytes, "", "", ""));
        else
          write_file(path, id3v2(3, frame(3, "TIT2", str("\0", 1) + t.bytes) +
                                        frame(3, "TPE1", str("\0", 1) + t.bytes)) +
                               audio);
        decoder_handle *h = decoder_mp3.open(path.c_str());
        ASSERT_NE(h, nullptr) << what;
        ASSERT_NE(h->tag, nullptr) << what;
        expect_field(h->tag->title, want, "title", what.c_str());
        expect_field(h->tag->artist, want, "artist", what.c_str());
        EXPECT_EQ(decoder_mp3.close(h), 0);
      }
    }
  }
  /* Without a native encoding an ID3v2 text is read as it is declared. */
  ASSERT_EQ(decoder_mp3_set_tag_native_encoding(nullptr), 0);
  write_file(path, id3v2(3, frame(3, "TIT2", str("\0", 1) + texts[1].bytes)) + audio);
  decoder_handle *h = decoder_mp3.open(path.c_str());
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->tag, nullptr);
  expect_field(h->tag->title, texts[1].en, "title", "no native encoding");
  EXPECT_EQ(decoder_mp3.close(h), 0);
}

TEST_F(Mp3Test, TagOfNoUseGivesNoRecord)
{
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string audio = read_file(fixture_path("tone-1k.mp3"));
  std::string path = dir.file("year-only.mp3");
  write_file(path, id3v2(3, frame(3, "TYER", str("\0" "1999", 5))) + audio);
  decoder_handle *h = decoder_mp3.open(path.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->tag, nullptr);
  EXPECT_EQ(decoder_mp3.close(h), 0);
}

TEST_F(Mp3Test, NativeEncodingSetting)
{
  EXPECT_STREQ(decoder_mp3_tag_native_encoding, "");
  EXPECT_EQ(decoder_mp3_set_tag_native_encoding("CP949"), 0);
  EXPECT_STREQ(decoder_mp3_tag_native_encoding, "CP949");
  EXPECT_EQ(decoder_mp3_set_tag_native_encoding("NO-SUCH-ENCODING-X"), -1);
  EXPECT_STREQ(decoder_mp3_tag_native_encoding, "CP949");
  EXPECT_EQ(decoder_mp3_set_tag_native_encoding("ISO-8859-1"), 0);
  EXPECT_STREQ(decoder_mp3_tag_native_encoding, "ISO-8859-1");
  EXPECT_EQ(decoder_mp3_set_tag_native_encoding("CP932"), 0);
  EXPECT_STREQ(decoder_mp3_tag_native_encoding, "CP932");
  /* A longer name is kept cut to 29 characters. */
  EXPECT_EQ(decoder_mp3_set_tag_native_encoding("ISO_8859-1:1987//TRANSLIT//IGNORE"), 0);
  EXPECT_STREQ(decoder_mp3_tag_native_encoding, "ISO_8859-1:1987//TRANSLIT//IG");
  EXPECT_EQ(decoder_mp3_set_tag_native_encoding(nullptr), 0);
  EXPECT_STREQ(decoder_mp3_tag_native_encoding, "");
  EXPECT_EQ(decoder_mp3_use_scan, 0);

  /* Ending the library releases the converters and with them the name. */
  ASSERT_EQ(decoder_mp3_set_tag_native_encoding("CP949"), 0);
  EXPECT_EQ(audio_exit(), 0);
  EXPECT_STREQ(decoder_mp3_tag_native_encoding, "");
  EXPECT_EQ(audio_init(), 0);
}

/* The previous native encoding stays in force after a refused name: the
 * CP949 title still decodes. */
TEST_F(Mp3Test, UnknownEncodingKeepsTheConverters)
{
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string path = dir.file("ko.mp3");
  write_file(path, id3v2(3, frame(3, "TIT2", str("\0", 1) + KO_CP949)) +
                       read_file(fixture_path("tone-1k.mp3")));
  ASSERT_EQ(decoder_mp3_set_tag_native_encoding("CP949"), 0);
  ASSERT_EQ(decoder_mp3_set_tag_native_encoding("NO-SUCH-ENCODING-X"), -1);
  decoder_handle *h = decoder_mp3.open(path.c_str());
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->tag, nullptr);
  EXPECT_STREQ(h->tag->title, KO_UTF8.c_str());
  EXPECT_EQ(decoder_mp3.close(h), 0);
}

TEST_F(Mp3Test, ScanGivesTheExactLength)
{
  decoder_mp3_use_scan = 1;
  decoder_handle *h = decoder_mp3.open(fixture_path("tone-1k.mp3").c_str());
  decoder_mp3_use_scan = 0;
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->length, 44100);
  EXPECT_EQ(decoder_mp3.tell(h), 0);
  EXPECT_EQ(decoder_mp3.close(h), 0);
}

/* A stream keeps the format of its first frame to its end: frames of
 * another rate and channel count behind it (two files joined) are converted
 * by libmpg123, so that the handle's rate and channels describe every byte
 * read delivers. */
TEST_F(Mp3Test, KeepsTheFirstFramesFormatToTheEnd)
{
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string path = dir.file("two-rates.mp3");
  write_file(path, read_file(fixture_path("mono-22k.mp3")) + read_file(fixture_path("tone-1k.mp3")));
  decoder_handle *h = decoder_mp3.open(path.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->rate, 22050);
  EXPECT_EQ(h->channels, 1);
  bool error = false;
  std::vector<int16_t> pcm = decode_all(&decoder_mp3, h, 4096, &error);
  EXPECT_FALSE(error);
  EXPECT_EQ(h->rate, 22050);
  EXPECT_EQ(h->channels, 1);
  /* Half a second, then the second file's one second, both at 22050 Hz,
   * give or take the second file's encoder delay and padding (only the
   * first file's are cut). */
  EXPECT_GE(pcm.size(), (size_t)(11025 + 22050));
  EXPECT_LE(pcm.size(), (size_t)(11025 + 22050 + 2048));
  /* The second file's tone, converted, is still 1 kHz. */
  int rising = rising_crossings(pcm, 1, 0, 11025 + 5000, 11025 + 5000 + 5512);
  EXPECT_GE(rising, 249);
  EXPECT_LE(rising, 251);
  EXPECT_EQ(decoder_mp3.close(h), 0);
}

/* The library scan opens files on its own thread while the language switch
 * replaces the converters: every title comes out whole, decoded with one
 * setting or the other. */
TEST_F(Mp3Test, ConvertersAreSharedSafely)
{
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string path = dir.file("ko.mp3");
  std::string frames;
  for (const char *id : {"TIT2", "TPE1", "TALB", "TCON", "TYER"})
    frames += frame(3, id, str("\0", 1) + KO_CP949);
  /* Only the start of the audio: the opens are what matters. */
  write_file(path, id3v2(3, frames) + read_file(fixture_path("tone-1k.mp3")).substr(0, 4096));
  std::atomic<bool> stop(false);
  std::thread switcher([&stop] {
    for (int i = 0; !stop.load(); i++)
      decoder_mp3_set_tag_native_encoding(i % 2 ? "CP949" : nullptr);
  });
  int bad = 0;
  for (int i = 0; i < 300; i++) {
    decoder_handle *h = decoder_mp3.open(path.c_str());
    if (!h || !h->tag || !h->tag->title || !h->tag->year ||
        (KO_UTF8 != h->tag->title && KO_AS_LATIN1 != h->tag->title) ||
        (KO_UTF8 != h->tag->year && KO_AS_LATIN1 != h->tag->year))
      bad++;
    if (h)
      decoder_mp3.close(h);
  }
  stop = true;
  switcher.join();
  EXPECT_EQ(bad, 0);
}
