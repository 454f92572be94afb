// The console libraries' probe: one GoogleTest case a library, each a small
// real use (a round trip, a parse, a decode of a made-up stream), built with
// the console tool chain against scripts/install-console-libs' prefix and
// run under qemu-user's release-1 CPU without an FPU.
#include <FLAC/stream_decoder.h>
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <expat.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gif_lib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <md5.h>
#include <mpg123.h>
#include <ogg/ogg.h>
#include <png.h>
#include <sodium.h>
#include <speex/speex_resampler.h>
#include <sqlite3.h>
#include <taglib/tbytevector.h>
#include <taglib/tstring.h>
#include <tremor/ivorbisfile.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

TEST(ConsoleLibs, ZlibRoundTrip)
{
  std::string text(4000, 'a');
  // compressBound gives the worst-case output size, so compress cannot run out of room here.
  // packed_size goes in as the capacity and comes back as the bytes really used, which is the
  // length uncompress must get, not packed.size().
  std::vector<Bytef> packed(compressBound(text.size()));
  uLongf packed_size = packed.size();
  ASSERT_EQ(compress(packed.data(), &packed_size, reinterpret_cast<const Bytef *>(text.data()), text.size()), Z_OK);
  std::vector<Bytef> back(text.size());
  uLongf back_size = back.size();
  ASSERT_EQ(uncompress(back.data(), &back_size, packed.data(), packed_size), Z_OK);
  EXPECT_EQ(std::string(back.begin(), back.end()), text);
}

TEST(ConsoleLibs, MinizipWritesAndReads)
{
  const char *path = "/tmp/console-probe.zip";
  zipFile z = zipOpen(path, APPEND_STATUS_CREATE);
  ASSERT_NE(z, nullptr);
  ASSERT_EQ(zipOpenNewFileInZip(z, "a.txt", nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6), ZIP_OK);
  ASSERT_EQ(zipWriteInFileInZip(z, "hello", 5), ZIP_OK);
  // Order matters: closing the entry finishes its deflate stream and records its CRC and sizes,
  // and zipClose then writes the central directory, without which unzOpen could not open the file.
  zipCloseFileInZip(z);
  zipClose(z, nullptr);
  unzFile u = unzOpen(path);
  ASSERT_NE(u, nullptr);
  ASSERT_EQ(unzLocateFile(u, "a.txt", 0), UNZ_OK);
  ASSERT_EQ(unzOpenCurrentFile(u), UNZ_OK);
  char buf[16] = {0};
  // The buffer has more room than the entry has bytes, so the call returns the 5 unpacked ones.
  // The zero fill of buf supplies the terminator the string comparison needs.
  EXPECT_EQ(unzReadCurrentFile(u, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "hello");
  unzCloseCurrentFile(u);
  unzClose(u);
  std::remove(path);
}

TEST(ConsoleLibs, SqliteComputes)
{
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  std::string result;
  // Called once per result row. Only the select yields one, so result is set once, to the sum 40 +
  // 2 as text. A nonzero return would abort sqlite3_exec.
  auto row = [](void *out, int, char **values, char **) {
    *static_cast<std::string *>(out) = values[0];
    return 0;
  };
  ASSERT_EQ(sqlite3_exec(db, "create table t(a); insert into t values (40), (2); select sum(a) from t;", row, &result, nullptr), SQLITE_OK);
  EXPECT_EQ(result, "42");
  sqlite3_close(db);
}

TEST(ConsoleLibs, ExpatParses)
{
  XML_Parser p = XML_ParserCreate("UTF-8");
  int elements = 0;
  XML_SetUserData(p, &elements);
  XML_SetStartElementHandler(p, [](void *data, const XML_Char *, const XML_Char **) { ++*static_cast<int *>(data); });
  const char doc[] = "<skin><a/><b x='1'/></skin>";
  // The length leaves out the literal's NUL, which would be an invalid character after the root
  // element. The last argument marks the final piece, so an unclosed element would be an error
  // too.
  ASSERT_EQ(XML_Parse(p, doc, sizeof doc - 1, 1), XML_STATUS_OK);
  // The start handler also runs for self-closing elements: skin, a and b make 3.
  EXPECT_EQ(elements, 3);
  XML_ParserFree(p);
}

TEST(ConsoleLibs, OggAndTremorRefuseNonsense)
{
  ogg_sync_state sync;
  ASSERT_EQ(ogg_sync_init(&sync), 0);
  ogg_sync_clear(&sync);
  // Tremor's reader on bytes that are not Ogg: an error, not a crash.
  static const char junk[64] = "this is not an ogg stream";
  struct Source { const char *p; size_t left; } src{junk, sizeof junk};
  // Zeroed callbacks leave seek, close and tell null, so Tremor treats the source as a stream that
  // cannot seek.
  ov_callbacks cb{};
  cb.read_func = [](void *ptr, size_t size, size_t n, void *s) -> size_t {
    auto *in = static_cast<Source *>(s);
    // Follows fread: hands out what is left at most, and 0 once the 64 bytes are used up, which
    // the reader takes as end of data.
    size_t take = std::min(in->left, size * n);
    std::memcpy(ptr, in->p, take);
    in->p += take;
    in->left -= take;
    return take;
  };
  OggVorbis_File vf;
  EXPECT_LT(ov_open_callbacks(&src, &vf, nullptr, 0, cb), 0);
}

TEST(ConsoleLibs, FlacDecoderStarts)
{
  FLAC__StreamDecoder *d = FLAC__stream_decoder_new();
  ASSERT_NE(d, nullptr);
  // No init call was made, so the state must still be the one a new decoder starts in.
  EXPECT_EQ(FLAC__stream_decoder_get_state(d), FLAC__STREAM_DECODER_UNINITIALIZED);
  FLAC__stream_decoder_delete(d);
}

TEST(ConsoleLibs, Mpg123IsFixedPoint)
{
  ASSERT_EQ(mpg123_init(), MPG123_OK);
  int err = 0;
  mpg123_handle *h = mpg123_new(nullptr, &err);
  ASSERT_NE(h, nullptr);
  const char **decoders = mpg123_decoders();
  ASSERT_NE(decoders[0], nullptr);
  EXPECT_STREQ(decoders[0], "generic");  // the integer synthesis of generic_nofpu
  mpg123_delete(h);
}

TEST(ConsoleLibs, SpeexdspResamples)
{
  int err = 0;
  SpeexResamplerState *r = speex_resampler_init(1, 96000, 48000, 3, &err);
  ASSERT_NE(r, nullptr);
  std::vector<spx_int16_t> in(960, 1000), out(480);
  // Both lengths go in as capacities and come back as samples consumed and produced. Halving the
  // rate turns 960 input samples into 480 at most.
  spx_uint32_t in_len = in.size(), out_len = out.size();
  ASSERT_EQ(speex_resampler_process_int(r, 0, in.data(), &in_len, out.data(), &out_len), 0);
  EXPECT_GT(out_len, 400u);
  // The last sample is checked because the first ones still mix in the silence before the input;
  // by the end the filter has settled on the constant 1000.
  EXPECT_NEAR(out[out_len - 1], 1000, 20);
  speex_resampler_destroy(r);
}

TEST(ConsoleLibs, TaglibConvertsLatin1)
{
  // Latin-1 0xe9 is one byte but becomes two in UTF-8, c3 a9; the true passed to to8Bit asks for
  // UTF-8.
  TagLib::String s(TagLib::ByteVector("caf\xe9", 4), TagLib::String::Latin1);
  EXPECT_EQ(s.to8Bit(true), "caf\xc3\xa9");
}

TEST(ConsoleLibs, FreetypeStarts)
{
  FT_Library ft;
  ASSERT_EQ(FT_Init_FreeType(&ft), 0);
  FT_Int major, minor, patch;
  FT_Library_Version(ft, &major, &minor, &patch);
  EXPECT_EQ(major, 2);
  FT_Done_FreeType(ft);
}

TEST(ConsoleLibs, PngAndJpegStart)
{
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  ASSERT_NE(png, nullptr);
  png_destroy_read_struct(&png, nullptr, nullptr);
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  // The error manager must be set before the create call, which already reports its failures
  // through cinfo.err.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
}

TEST(ConsoleLibs, GiflibReadsAGif)
{
  // A 1x1 GIF89a.
  static const unsigned char gif[] = {
      0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xff, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44,
      0x01, 0x00, 0x3b};
  struct Source { const unsigned char *p; size_t left; } src{gif, sizeof gif};
  int err = 0;
  GifFileType *g = DGifOpen(&src, [](GifFileType *f, GifByteType *buf, int n) {
    auto *in = static_cast<Source *>(f->UserData);
    // min needs one common type for the size_t left and the int n. Giflib takes a count shorter
    // than asked as a read error.
    int take = static_cast<int>(std::min<size_t>(in->left, n));
    std::memcpy(buf, in->p, take);
    in->p += take;
    in->left -= take;
    return take;
  }, &err);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(DGifSlurp(g), GIF_OK);
  EXPECT_EQ(g->SWidth, 1);
  EXPECT_EQ(g->ImageCount, 1);
  DGifCloseFile(g, &err);
}

TEST(ConsoleLibs, SodiumSignsAndVerifies)
{
  // sodium_init returns 1 when the library was already initialised, so only a negative value is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], sig[crypto_sign_BYTES];
  crypto_sign_keypair(pk, sk);
  const unsigned char msg[] = "update";
  // sizeof counts the terminating NUL, so 7 bytes are signed, and both checks must pass the same
  // length. This is the one-shot form; update_verify_file uses the multi-part one.
  crypto_sign_detached(sig, nullptr, msg, sizeof msg, sk);
  EXPECT_EQ(crypto_sign_verify_detached(sig, msg, sizeof msg, pk), 0);
  // A single flipped bit must be enough to make the signature fail.
  sig[0] ^= 1;
  EXPECT_NE(crypto_sign_verify_detached(sig, msg, sizeof msg, pk), 0);
}

TEST(ConsoleLibs, LibmdDigests)
{
  char hex[MD5_DIGEST_STRING_LENGTH];
  MD5Data(reinterpret_cast<const uint8_t *>("abc"), 3, hex);
  EXPECT_STREQ(hex, "900150983cd24fb0d6963f7d28e17f72");
}

TEST(ConsoleLibs, SdlDummyVideoWithTtfAndImage)
{
  // Must come before SDL_Init, which picks the video driver from the environment; the dummy driver
  // needs no display.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  // The screen surface belongs to SDL and is released by SDL_Quit, so it is not freed here.
  SDL_Surface *screen = SDL_SetVideoMode(320, 240, 16, SDL_SWSURFACE);
  ASSERT_NE(screen, nullptr) << SDL_GetError();
  EXPECT_EQ(screen->format->BitsPerPixel, 16);
  ASSERT_EQ(TTF_Init(), 0);
  EXPECT_EQ(TTF_OpenFont("/nonexistent.ttf", 12), nullptr);
  EXPECT_EQ(IMG_Linked_Version()->major, 1);
  TTF_Quit();
  SDL_Quit();
}

TEST(ConsoleLibs, GmockMatches)
{
  std::vector<int> v{1, 2, 3};
  // ElementsAre checks length and order as well as the values: 3, 2, 1 would not match.
  EXPECT_THAT(v, testing::ElementsAre(1, 2, 3));
}
