// Decoders of libvelk-image: pictures made here with libpng, libjpeg and
// giflib decode to the expected pixels; damaged and truncated files give
// none (and, under the sanitizers, no fault and no leak); the size limits,
// and what a hostile header or chunk can make a decoder hold; reading
// through a callback in small pieces and with an error.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/image.h"
#include "tests/common/test_util.h"

namespace {

typedef std::vector<unsigned char> bytes;

struct image_deleter {
    void operator()(image *img) const { image_free(img); }
};
typedef std::unique_ptr<image, image_deleter> image_ptr;

uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b)
{
    return a << 24 | r << 16 | g << 8 | b;
}

uint32_t px(const image *img, uint32_t x, uint32_t y)
{
    return img->pixels[y * img->width + x];
}

image_ptr decode(const char *type, const bytes &b)
{
    return image_ptr(image_read_from_memory(type, b.data(), (unsigned int)b.size()));
}

// {==== PNG fixtures

void png_to_vector(png_structp png, png_bytep data, size_t n)
{
    bytes *out = (bytes *)png_get_io_ptr(png);
    out->insert(out->end(), data, data + n);
}

void png_no_flush(png_structp) {}

// A PNG of the given type from packed rows (bytes per row as the type needs).
// Plain C-style: libpng may longjmp out of any call below.
bytes make_png(uint32_t w, uint32_t h, int color_type, int depth, int interlace,
               const std::vector<bytes> &rows, const bytes &palette = bytes(),
               const bytes &trns = bytes())
{
    bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the fixture";
        return bytes();
    }
    png_set_write_fn(png, &out, png_to_vector, png_no_flush);
    png_set_IHDR(png, info, w, h, depth, color_type, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty())
        png_set_PLTE(png, info, (png_const_colorp)palette.data(), (int)palette.size() / 3);
    if (!trns.empty())
        png_set_tRNS(png, info, trns.data(), (int)trns.size(), nullptr);
    png_write_info(png, info);
    if (depth == 16)
        png_set_swap(png);   // rows are given little-endian
    std::vector<png_bytep> ptrs;
    for (const bytes &r : rows)
        ptrs.push_back((png_bytep)r.data());
    png_write_image(png, ptrs.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// 4 x 3 RGBA picture with every alpha from opaque to clear.
bytes rgba_png(int interlace = PNG_INTERLACE_NONE)
{
    std::vector<bytes> rows;
    for (uint32_t y = 0; y < 3; y++) {
        bytes r;
        for (uint32_t x = 0; x < 4; x++) {
            r.push_back((unsigned char)(x * 60));
            r.push_back((unsigned char)(y * 100));
            r.push_back(200);
            r.push_back((unsigned char)(255 - (x + 4 * y) * 20));
        }
        rows.push_back(r);
    }
    return make_png(4, 3, PNG_COLOR_TYPE_RGB_ALPHA, 8, interlace, rows);
}

uint32_t rgba_png_pixel(uint32_t x, uint32_t y)
{
    return argb(255 - (x + 4 * y) * 20, x * 60, y * 100, 200);
}

// }====

// {==== JPEG fixtures

struct jpeg_fixture_error {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void jpeg_fixture_exit(j_common_ptr c)
{
    longjmp(((jpeg_fixture_error *)c->err)->jump, 1);
}

// A w x h JPEG: left half colour a, right half colour b (components per
// pixel as the colour space needs).
bytes make_jpeg(int w, int h, J_COLOR_SPACE space, int comps, const unsigned char *a,
                const unsigned char *b, bool progressive)
{
    jpeg_compress_struct c;
    jpeg_fixture_error err;
    unsigned char *mem = nullptr;
    unsigned long size = 0;
    memset(&c, 0, sizeof c);
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpeg_fixture_exit;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        free(mem);
        ADD_FAILURE() << "libjpeg could not write the fixture";
        return bytes();
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = (JDIMENSION)w;
    c.image_height = (JDIMENSION)h;
    c.input_components = comps;
    c.in_color_space = space;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    bytes row((size_t)w * comps);
    for (int x = 0; x < w; x++)
        memcpy(&row[(size_t)x * comps], x < w / 2 ? a : b, (size_t)comps);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    bytes out(mem, mem + size);
    free(mem);
    return out;
}

// A 16 x 16 grey progressive JPEG whose every AC coefficient band has a
// scan of its own, each sent in `steps` scans of successive approximation:
// 1 + 63 * steps scans.
bytes many_scan_jpeg(int steps)
{
    jpeg_compress_struct c;
    jpeg_fixture_error err;
    unsigned char *mem = nullptr;
    unsigned long size = 0;
    memset(&c, 0, sizeof c);
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpeg_fixture_exit;
    std::vector<jpeg_scan_info> scans;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        free(mem);
        ADD_FAILURE() << "libjpeg could not write the fixture";
        return bytes();
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = 16;
    c.image_height = 16;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    scans.push_back({1, {0}, 0, 0, 0, 0});
    for (int k = 1; k < 64; k++) {
        for (int s = steps - 1; s >= 0; s--)
            scans.push_back({1, {0}, k, k, s == steps - 1 ? 0 : s + 1, s});
    }
    c.scan_info = scans.data();
    c.num_scans = (int)scans.size();
    jpeg_start_compress(&c, TRUE);
    unsigned char row[16];
    while (c.next_scanline < c.image_height) {
        for (int x = 0; x < 16; x++)
            row[x] = (unsigned char)((x * 37 + c.next_scanline * 91) & 0xff);
        JSAMPROW r = row;
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    bytes out(mem, mem + size);
    free(mem);
    return out;
}

bytes rgb_jpeg(bool progressive)
{
    static const unsigned char red[3] = {250, 10, 10}, blue[3] = {10, 10, 250};
    return make_jpeg(32, 16, JCS_RGB, 3, red, blue, progressive);
}

// Within tol of the expected opaque colour on every channel.
void expect_near(uint32_t got, uint32_t want, int tol)
{
    for (int shift = 0; shift < 32; shift += 8) {
        int g = (int)(got >> shift & 0xff), w = (int)(want >> shift & 0xff);
        EXPECT_LE(abs(g - w), shift == 24 ? 0 : tol)
            << std::hex << "got 0x" << got << " want 0x" << want;
    }
}

// }====

// {==== GIF fixtures

int gif_to_vector(GifFileType *gif, const GifByteType *data, int n)
{
    bytes *out = (bytes *)gif->UserData;
    out->insert(out->end(), data, data + n);
    return n;
}

struct gif_frame {
    int left, top, w, h;
    bool interlace;
    int transparent;   // -1: no graphics control block
    std::vector<GifPixelType> pixels;
};

// A GIF of a 4-colour global palette (black, red, green, blue) and frames.
bytes make_gif(int sw, int sh, const std::vector<gif_frame> &frames)
{
    bytes out;
    int err = 0;
    GifFileType *gif = EGifOpen(&out, gif_to_vector, &err);
    if (!gif) {
        ADD_FAILURE() << "giflib could not open a writer";
        return out;
    }
    GifColorType colors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject *map = GifMakeMapObject(4, colors);
    EGifSetGifVersion(gif, true);
    bool ok = EGifPutScreenDesc(gif, sw, sh, 2, 0, map) == GIF_OK;
    for (const gif_frame &f : frames) {
        if (f.transparent >= 0) {
            GraphicsControlBlock gcb = {0, false, 0, f.transparent};
            GifByteType ext[4];
            size_t n = EGifGCBToExtension(&gcb, ext);
            ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, (int)n, ext) == GIF_OK;
        }
        ok = ok && EGifPutImageDesc(gif, f.left, f.top, f.w, f.h, f.interlace, nullptr) == GIF_OK;
        // An interlaced frame is written in pass order, as giflib expects.
        static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < (f.interlace ? 4 : 1); pass++) {
            for (int y = f.interlace ? start[pass] : 0; y < f.h; y += f.interlace ? step[pass] : 1)
                ok = ok && EGifPutLine(gif, (GifPixelType *)&f.pixels[(size_t)y * f.w], f.w) == GIF_OK;
        }
    }
    ok = EGifCloseFile(gif, &err) == GIF_OK && ok;
    GifFreeMapObject(map);
    EXPECT_TRUE(ok) << "giflib could not write the fixture";
    return out;
}

gif_frame checker_frame(int w, int h, bool interlace, int transparent)
{
    gif_frame f{0, 0, w, h, interlace, transparent, {}};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            f.pixels.push_back((GifPixelType)((x + y * 3) % 4));
    return f;
}

const uint32_t gif_colors[4] = {0xff000000u, 0xffff0000u, 0xff00ff00u, 0xff0000ffu};

// }====

TEST(ImageCodec, PngColourTypesDecodeToRgba)
{
    auto img = decode(".png", rgba_png());
    ASSERT_TRUE(img);
    ASSERT_EQ(4u, img->width);
    ASSERT_EQ(3u, img->height);
    for (uint32_t y = 0; y < 3; y++)
        for (uint32_t x = 0; x < 4; x++)
            EXPECT_EQ(rgba_png_pixel(x, y), px(img.get(), x, y)) << x << "," << y;

    // Interlaced: the same pixels.
    auto inter = decode(".png", rgba_png(PNG_INTERLACE_ADAM7));
    ASSERT_TRUE(inter);
    EXPECT_EQ(0, memcmp(img->pixels, inter->pixels, 12 * sizeof(uint32_t)));

    // Palette with tRNS: entry 1 half transparent, entry 2 has no tRNS entry (opaque).
    bytes pal = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    auto p = decode(".png", make_png(3, 1, PNG_COLOR_TYPE_PALETTE, 8, 0, {{0, 1, 2}}, pal, {0, 128}));
    ASSERT_TRUE(p);
    EXPECT_EQ(argb(0, 10, 20, 30), px(p.get(), 0, 0));
    EXPECT_EQ(argb(128, 40, 50, 60), px(p.get(), 1, 0));
    EXPECT_EQ(argb(255, 70, 80, 90), px(p.get(), 2, 0));

    // 16-bit grey (little-endian rows here): scaled to 8 bits, opaque.
    auto g = decode(".png", make_png(2, 1, PNG_COLOR_TYPE_GRAY, 16, 0, {{0x00, 0x00, 0xff, 0xff}}));
    ASSERT_TRUE(g);
    EXPECT_EQ(argb(255, 0, 0, 0), px(g.get(), 0, 0));
    EXPECT_EQ(argb(255, 255, 255, 255), px(g.get(), 1, 0));

    // 2-bit grey with alpha would not exist; grey + alpha 8-bit does.
    auto ga = decode(".png", make_png(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, 0, {{77, 99}}));
    ASSERT_TRUE(ga);
    EXPECT_EQ(argb(99, 77, 77, 77), px(ga.get(), 0, 0));
}

TEST(ImageCodec, JpegBaselineProgressiveGreyAndCmyk)
{
    for (bool progressive : {false, true}) {
        auto img = decode(".jpg", rgb_jpeg(progressive));
        ASSERT_TRUE(img) << "progressive " << progressive;
        ASSERT_EQ(32u, img->width);
        ASSERT_EQ(16u, img->height);
        expect_near(px(img.get(), 4, 8), argb(255, 250, 10, 10), 12);
        expect_near(px(img.get(), 28, 8), argb(255, 10, 10, 250), 12);
    }
    static const unsigned char dark[1] = {40}, light[1] = {220};
    auto grey = decode(".jpg", make_jpeg(16, 8, JCS_GRAYSCALE, 1, dark, light, false));
    ASSERT_TRUE(grey);
    expect_near(px(grey.get(), 2, 4), argb(255, 40, 40, 40), 8);
    expect_near(px(grey.get(), 13, 4), argb(255, 220, 220, 220), 8);

    // libjpeg marks CMYK files with the Adobe marker, whose convention stores
    // the ink inverted: 255 means no ink. Stored (255, 0, 0, 255) is red.
    static const unsigned char red[4] = {255, 0, 0, 255}, white[4] = {255, 255, 255, 255};
    auto cmyk = decode(".jpg", make_jpeg(16, 8, JCS_CMYK, 4, red, white, false));
    ASSERT_TRUE(cmyk);
    expect_near(px(cmyk.get(), 2, 4), argb(255, 255, 0, 0), 12);
    expect_near(px(cmyk.get(), 13, 4), argb(255, 255, 255, 255), 12);
}

// Each scan is a pass over the whole picture: a file of hundreds of scans is
// refused; one scan per coefficient band is not.
TEST(ImageCodec, JpegScansBounded)
{
    struct {
        int steps;
        bool ok;
    } cases[] = {{1, true}, {5, false}};
    for (const auto &c : cases) {
        bytes jpeg = many_scan_jpeg(c.steps);
        ASSERT_FALSE(jpeg.empty());
        auto img = decode(".jpg", jpeg);
        EXPECT_EQ(c.ok, (bool)img) << 1 + 63 * c.steps << " scans";
        if (img) {
            EXPECT_EQ(16u, img->width);
        }
    }
}

TEST(ImageCodec, GifFirstFrameWithTransparency)
{
    for (bool interlace : {false, true}) {
        gif_frame f = checker_frame(5, 11, interlace, 2);
        gif_frame second = checker_frame(5, 11, false, -1);
        std::fill(second.pixels.begin(), second.pixels.end(), 3);
        auto img = decode(".gif", make_gif(5, 11, {f, second}));
        ASSERT_TRUE(img) << "interlace " << interlace;
        ASSERT_EQ(5u, img->width);
        ASSERT_EQ(11u, img->height);
        for (int y = 0; y < 11; y++) {
            for (int x = 0; x < 5; x++) {
                int i = f.pixels[(size_t)y * 5 + x];
                EXPECT_EQ(i == 2 ? 0u : gif_colors[i], px(img.get(), x, y)) << x << "," << y;
            }
        }
    }
    // A frame smaller than the screen: the picture reaches from the
    // screen's corner to the frame's far corner, transparent above and left.
    gif_frame small = checker_frame(2, 2, false, -1);
    small.left = 3;
    small.top = 1;
    auto img = decode(".gif", make_gif(6, 4, {small}));
    ASSERT_TRUE(img);
    ASSERT_EQ(5u, img->width);
    ASSERT_EQ(3u, img->height);
    EXPECT_EQ(0u, px(img.get(), 0, 0));
    EXPECT_EQ(0u, px(img.get(), 2, 2));
    EXPECT_EQ(gif_colors[small.pixels[0]], px(img.get(), 3, 1));
    EXPECT_EQ(gif_colors[small.pixels[3]], px(img.get(), 4, 2));
}

// The logical screen a GIF declares costs nothing to make huge: the picture
// is sized by the frame it draws, cut at the screen. The name a caller gives
// (a cover's MIME type) does not matter.
TEST(ImageCodec, GifSizedByItsFrameNotItsScreen)
{
    struct {
        int sw, sh, left, top, w, h;
        uint32_t want_w, want_h;   // 0: no picture
    } cases[] = {
        {8192, 8192, 0, 0, 1, 1, 1, 1},
        {8192, 8192, 3, 2, 2, 2, 5, 4},
        {4, 3, 0, 0, 6, 5, 4, 3},             // a frame larger than the screen is cut
        {8192, 8192, 4000, 4000, 1, 1, 0, 0}, // 16 megapixels, mostly empty
        {0, 0, 1, 1, 2, 2, 3, 3},             // no screen: the frame's extent
    };
    for (const auto &c : cases) {
        gif_frame f = checker_frame(c.w, c.h, false, -1);
        f.left = c.left;
        f.top = c.top;
        bytes gif = make_gif(c.sw, c.sh, {f});
        for (const char *type : {".png", ".jpg", ".gif"}) {
            auto img = decode(type, gif);
            EXPECT_EQ(c.want_w != 0, (bool)img) << c.sw << "x" << c.sh << " frame " << c.w << "x" << c.h;
            if (!img)
                continue;
            EXPECT_EQ(c.want_w, img->width) << c.sw << "x" << c.sh;
            EXPECT_EQ(c.want_h, img->height) << c.sw << "x" << c.sh;
            if (img->width != c.want_w || img->height != c.want_h)
                continue;
            size_t at = (size_t)(c.want_h - 1 - c.top) * c.w + (c.want_w - 1 - c.left);
            EXPECT_EQ(gif_colors[f.pixels[at]], px(img.get(), c.want_w - 1, c.want_h - 1));
        }
    }
    EXPECT_LT(make_gif(8192, 8192, {checker_frame(1, 1, false, -1)}).size(), 48u);
}

// Every prefix of a file is truncated and must give none; flipped bytes in
// the data may give a picture or none, but never a fault or a leak.
TEST(ImageCodec, TruncatedAndCorruptFilesGiveNone)
{
    struct {
        const char *type;
        bytes data;
        size_t keep;   // bytes that may go without making the file unusable
    } files[] = {
        {".png", rgba_png(), 0},
        {".jpg", rgb_jpeg(false), 0},
        {".jpg", rgb_jpeg(true), 0},
        // The trailer byte after the first frame is not needed to show it.
        {".gif", make_gif(5, 11, {checker_frame(5, 11, false, 2)}), 1},
    };
    for (auto &f : files) {
        ASSERT_FALSE(f.data.empty());
        ASSERT_TRUE(decode(f.type, f.data)) << f.type;
        for (size_t n = 0; n + f.keep < f.data.size(); n++) {
            bytes cut(f.data.begin(), f.data.begin() + (long)n);
            EXPECT_FALSE(decode(f.type, cut)) << f.type << " cut to " << n << " bytes";
        }
        for (size_t at = 0; at < f.data.size(); at++) {
            for (unsigned char flip : {0x01, 0x80, 0xff}) {
                bytes bad = f.data;
                bad[at] ^= flip;
                decode(f.type, bad);   // any result; the sanitizers watch
            }
        }
    }
    // Garbage with each name, and an empty buffer.
    bytes junk(300, 0x5a);
    for (const char *type : {".png", ".jpg", ".jpeg", ".gif", ".bmp", (const char *)nullptr})
        EXPECT_FALSE(decode(type, junk));
    EXPECT_FALSE(image_read_from_memory(".png", nullptr, 0));
}

TEST(ImageCodec, SignatureWinsOverName)
{
    EXPECT_TRUE(decode(".gif", rgba_png()));
    EXPECT_TRUE(decode(nullptr, rgb_jpeg(false)));
    EXPECT_TRUE(decode("cover.PNG", make_gif(2, 2, {checker_frame(2, 2, false, -1)})));
}

// At most 8192 on a side and 2 megapixels (2048 x 1024) in all, in every
// format.
// The size read from the header alone; "none" when it gives -1.
std::string header_size(const char *type, const bytes &b, size_t count)
{
    unsigned int w = 0, h = 0;
    if (image_read_size_from_memory(type, b.data(), (unsigned int)count, &w, &h) != 0)
        return "none";
    return std::to_string(w) + "x" + std::to_string(h);
}

std::string size_of(uint32_t w, uint32_t h)
{
    return std::to_string(w) + "x" + std::to_string(h);
}

TEST(ImageCodec, SizeLimits)
{
    static const unsigned char grey[3] = {128, 128, 128};
    // PNG and GIF above the bounds are refused; JPEG is decoded at the
    // largest of 1/1, 1/2, 1/4 and 1/8 of its size that fits them. The
    // size read from the header is the size the decoder gives, also from
    // the file's first half (no pixel is looked at), and the size declared
    // when the decoder refuses the picture.
    struct {
        uint32_t w, h;
        bool ok;
        uint32_t jpeg_w, jpeg_h;
    } sizes[] = {
        {8192, 1, true, 8192, 1},        {8193, 1, false, 4097, 1},
        {1, 8193, false, 1, 4097},       {2048, 1024, true, 2048, 1024},
        {2048, 1025, false, 1024, 513},  {3000, 3000, false, 750, 750},
    };
    for (const auto &sz : sizes) {
        std::vector<bytes> rows(sz.h, bytes(sz.w, 0));
        bytes png = make_png(sz.w, sz.h, PNG_COLOR_TYPE_GRAY, 8, 0, rows);
        EXPECT_EQ(sz.ok, (bool)decode(".png", png)) << "png " << sz.w << "x" << sz.h;
        bytes jpg = make_jpeg((int)sz.w, (int)sz.h, JCS_RGB, 3, grey, grey, false);
        image_ptr jpeg = decode(".jpg", jpg);
        ASSERT_TRUE(jpeg) << "jpeg " << sz.w << "x" << sz.h;
        EXPECT_EQ(jpeg->width, sz.jpeg_w) << "jpeg " << sz.w << "x" << sz.h;
        EXPECT_EQ(jpeg->height, sz.jpeg_h) << "jpeg " << sz.w << "x" << sz.h;
        for (int shift : {0, 8, 16})
            EXPECT_NEAR((int)((jpeg->pixels[0] >> shift) & 0xFF), 128, 2) << "jpeg " << sz.w << "x" << sz.h;
        gif_frame f{0, 0, (int)sz.w, (int)sz.h, false, -1, std::vector<GifPixelType>((size_t)sz.w * sz.h, 1)};
        bytes gif = make_gif((int)sz.w, (int)sz.h, {f});
        EXPECT_EQ(sz.ok, (bool)decode(".gif", gif)) << "gif " << sz.w << "x" << sz.h;
        for (size_t half : {(size_t)0, (size_t)1}) {
            EXPECT_EQ(header_size(".png", png, half ? png.size() / 2 : png.size()), size_of(sz.w, sz.h));
            EXPECT_EQ(header_size(".jpg", jpg, half ? jpg.size() / 2 : jpg.size()), size_of(sz.jpeg_w, sz.jpeg_h));
            EXPECT_EQ(header_size(".gif", gif, half ? gif.size() / 2 : gif.size()), size_of(sz.w, sz.h));
        }
    }
}

// A GIF's size from its header is that of its first frame cut at the
// logical screen, like the decoded picture; bytes that are no picture, or
// a header cut short, give none.
TEST(ImageCodec, SizeFromTheHeaderOfEveryKind)
{
    struct Case {
        const char *what, *type;
        bytes data;
        std::string size;
    };
    bytes offset = make_gif(10, 8, {gif_frame{4, 2, 3, 3, false, -1, std::vector<GifPixelType>(9, 1)}});
    bytes past_screen = make_gif(5, 4, {gif_frame{2, 1, 6, 6, false, -1, std::vector<GifPixelType>(36, 1)}});
    bytes png = rgba_png(), jpg = rgb_jpeg(true);
    const Case cases[] = {
        {"GIF frame off the corner", ".gif", offset, "7x5"},
        {"GIF frame past its screen", ".gif", past_screen, "5x4"},
        {"progressive JPEG", ".jpg", jpg, "32x16"},
        {"PNG named otherwise", ".gif", png, "4x3"},
        {"PNG cut inside its header", ".png", bytes(png.begin(), png.begin() + 20), "none"},
        {"JPEG cut before its frame header", ".jpg", bytes(jpg.begin(), jpg.begin() + 4), "none"},
        {"GIF cut before its frame", ".gif", bytes(offset.begin(), offset.begin() + 13), "none"},
        {"no known signature or name", ".bmp", bytes(64, 7), "none"},
        {"empty", ".png", bytes(), "none"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(header_size(c.type, c.data, c.data.size()), c.size) << c.what;
        image_ptr img = decode(c.type, c.data);
        if (img) {
            EXPECT_EQ(size_of(img->width, img->height), c.size) << c.what;
        }
    }
    unsigned int w = 0, h = 0;
    EXPECT_EQ(image_read_size_from_memory(".png", png.data(), (unsigned int)png.size(), nullptr, &h), -1);
    EXPECT_EQ(image_read_size_from_memory(".png", nullptr, 0, &w, &h), -1);
}

struct whole_reader {
    const bytes *data;
    size_t pos;
};

int read_whole_pieces(void *user, void *buffer, unsigned int size)
{
    whole_reader *r = (whole_reader *)user;
    size_t n = std::min<size_t>(size, r->data->size() - r->pos);
    memcpy(buffer, r->data->data() + r->pos, n);
    r->pos += n;
    return (int)n;
}

// A file of exactly IMAGE_MAX_FILE bytes is read from memory, through a
// callback and from a path alike; one byte more is refused by all three.
TEST(ImageCodec, FileBoundIsTheSameOnEveryPath)
{
    char path[] = "/tmp/velk-image-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    for (size_t size : {(size_t)IMAGE_MAX_FILE, (size_t)IMAGE_MAX_FILE + 1}) {
        // Bytes after the end chunk change no pixel.
        bytes file = rgba_png();
        file.resize(size, 0);
        whole_reader r{&file, 0};
        image_ptr from_cb(image_read_with_cb("big.png", read_whole_pieces, &r));
        FILE *f = fopen(path, "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(file.data(), 1, file.size(), f), file.size());
        fclose(f);
        image_ptr from_path(image_read(path));
        bool fits = size <= IMAGE_MAX_FILE;
        EXPECT_EQ((bool)decode(".png", file), fits) << size;
        EXPECT_EQ((bool)from_cb, fits) << size;
        EXPECT_EQ((bool)from_path, fits) << size;
        r.pos = 0;
        unsigned int count = 0;
        void *held = image_read_bytes_with_cb(read_whole_pieces, &r, &count);
        EXPECT_EQ(held != nullptr, fits) << size;
        if (held) {
            EXPECT_EQ(count, size);
        }
        free(held);
    }
    unlink(path);
}

// {==== peak memory of one call

using orvo_test::reset_peak;
using orvo_test::status_kib;

// }====

// {==== PNG chunks made by hand

void put32(bytes &b, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back((unsigned char)(v >> shift));
}

// A chunk whose length field says declared (its data may be cut short).
bytes png_chunk(const char *type, const bytes &data, uint32_t declared)
{
    bytes b;
    put32(b, declared);
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    uLong crc = crc32(0, (const Bytef *)type, 4);
    if (!data.empty())   // crc32 of no buffer is its start value, not crc
        crc = crc32(crc, data.data(), (uInt)data.size());
    put32(b, (uint32_t)crc);
    return b;
}

bytes png_chunk(const char *type, const bytes &data)
{
    return png_chunk(type, data, (uint32_t)data.size());
}

// A 1 x 1 grey PNG with extra chunks between IHDR and IDAT; cut: the file
// ends inside the extra chunks.
bytes png_with(const std::vector<bytes> &extra, bool cut = false)
{
    bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    bytes ihdr;
    put32(ihdr, 1);
    put32(ihdr, 1);
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    bytes head = png_chunk("IHDR", ihdr);
    b.insert(b.end(), head.begin(), head.end());
    for (const bytes &e : extra)
        b.insert(b.end(), e.begin(), e.end());
    if (cut)
        return b;
    unsigned char raw[2] = {0, 0x80};
    bytes z(64);
    uLongf zn = z.size();
    EXPECT_EQ(Z_OK, compress(z.data(), &zn, raw, sizeof raw));
    z.resize(zn);
    for (const bytes &c : {png_chunk("IDAT", z), png_chunk("IEND", bytes())})
        b.insert(b.end(), c.begin(), c.end());
    return b;
}

// }====

// Ancillary chunks change no pixel: text that declares gigabytes or
// inflates to megabytes, profiles and unknown chunks are skipped, so
// decoding a tiny PNG keeps to a tiny amount of memory.
TEST(ImageCodec, PngAncillaryChunksCostNothing)
{
    // About 8 MB of text in 8 KB of deflate data.
    bytes text(7900000, 'a');
    bytes z(compressBound((uLong)text.size()));
    uLongf zn = z.size();
    ASSERT_EQ(Z_OK, compress2(z.data(), &zn, text.data(), (uLong)text.size(), 9));
    z.resize(zn);
    bytes ztxt = {'k', 0, 0}, itxt = {'k', 0, 1, 0, 0, 0}, iccp = {'p', 0, 0};
    std::vector<bytes> zbombs, ibombs;
    for (int i = 0; i < 6; i++) {
        bytes zt = ztxt, it = itxt;
        zt.insert(zt.end(), z.begin(), z.end());
        it.insert(it.end(), z.begin(), z.end());
        zbombs.push_back(png_chunk("zTXt", zt));
        ibombs.push_back(png_chunk("iTXt", it));
    }
    bytes profile = iccp;
    profile.insert(profile.end(), z.begin(), z.end());
    struct {
        const char *what;
        bytes png;
        bool whole;
    } cases[] = {
        {"zTXt declaring 2 GiB", png_with({png_chunk("zTXt", ztxt, 0x7ffffff0u)}, true), false},
        {"iTXt declaring 2 GiB", png_with({png_chunk("iTXt", itxt, 0x7ffffff0u)}, true), false},
        {"unknown chunk declaring 2 GiB", png_with({png_chunk("prVt", bytes(16, 1), 0x7ffffff0u)}, true), false},
        {"zTXt inflating to 47 MB", png_with(zbombs), true},
        {"iTXt inflating to 47 MB", png_with(ibombs), true},
        {"iCCP inflating to 8 MB", png_with({png_chunk("iCCP", profile)}), true},
    };
    if (!reset_peak())
        GTEST_SKIP() << "/proc/self/clear_refs cannot be written here";
    for (const auto &c : cases) {
        EXPECT_LT(c.png.size(), 60000u) << c.what;
        ASSERT_TRUE(reset_peak());
        long before = status_kib("VmRSS");
        auto img = decode(".png", c.png);
        long peak = status_kib("VmHWM");
        EXPECT_EQ(c.whole, (bool)img) << c.what;
        if (img) {
            EXPECT_EQ(argb(255, 128, 128, 128), px(img.get(), 0, 0)) << c.what;
        }
        EXPECT_LT(peak - before, 16 * 1024) << c.what << ": " << peak - before << " KiB more at the peak";
    }
}

// Compressed image data beyond what the rows need (here 64 MB of zeros in
// 64 KB) is refused after a few KB instead of being inflated; pictures that
// do not compress at all, in every layout, still decode.
TEST(ImageCodec, PngImageDataBoundedByTheRows)
{
    bytes raw;
    for (int y = 0; y < 64; y++) {
        raw.push_back(0);
        raw.insert(raw.end(), 64 * 4, (unsigned char)y);
    }
    raw.resize(64u << 20, 0);
    bytes z(compressBound((uLong)raw.size()));
    uLongf zn = z.size();
    ASSERT_EQ(Z_OK, compress2(z.data(), &zn, raw.data(), (uLong)raw.size(), 9));
    z.resize(zn);
    bytes ihdr;
    put32(ihdr, 64);
    put32(ihdr, 64);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    bytes bomb = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (const bytes &c : {png_chunk("IHDR", ihdr), png_chunk("IDAT", z), png_chunk("IEND", bytes())})
        bomb.insert(bomb.end(), c.begin(), c.end());
    EXPECT_LT(bomb.size(), 100000u);
    EXPECT_FALSE(decode(".png", bomb));

    // Noise: the image data is as large as the rows, or a little larger.
    uint32_t seed = 12345;
    auto noise = [&seed](size_t n) {
        bytes b(n);
        for (unsigned char &c : b) {
            seed = seed * 1103515245u + 12345u;
            c = (unsigned char)(seed >> 16);
        }
        return b;
    };
    struct {
        uint32_t w, h;
        int type, depth, interlace;
        size_t row;
    } layouts[] = {
        {300, 200, PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_NONE, 1200},
        {300, 200, PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_ADAM7, 1200},
        {1, 3000, PNG_COLOR_TYPE_GRAY, 8, PNG_INTERLACE_NONE, 1},
        {1, 3000, PNG_COLOR_TYPE_GRAY, 8, PNG_INTERLACE_ADAM7, 1},
        {2000, 2, PNG_COLOR_TYPE_RGB_ALPHA, 16, PNG_INTERLACE_ADAM7, 16000},
    };
    for (const auto &l : layouts) {
        std::vector<bytes> rows;
        for (uint32_t y = 0; y < l.h; y++)
            rows.push_back(noise(l.row));
        auto img = decode(".png", make_png(l.w, l.h, l.type, l.depth, l.interlace, rows));
        EXPECT_TRUE(img) << l.w << "x" << l.h << " interlace " << l.interlace;
    }
}

struct piece_reader {
    const bytes *data;
    size_t pos;
    size_t fail_at;   // give an error once this many bytes are read
    int calls;
};

int read_pieces(void *user, void *buffer, unsigned int size)
{
    piece_reader *r = (piece_reader *)user;
    r->calls++;
    if (r->pos >= r->fail_at)
        return -1;
    size_t n = 1 + (size_t)r->calls % 7;   // 1 to 7 bytes
    if (n > size)
        n = size;
    if (n > r->data->size() - r->pos)
        n = r->data->size() - r->pos;
    memcpy(buffer, r->data->data() + r->pos, n);
    r->pos += n;
    return (int)n;
}

TEST(ImageCodec, ReadWithCallbackInPiecesAndOnError)
{
    bytes png = rgba_png();
    piece_reader ok{&png, 0, (size_t)-1, 0};
    image_ptr img(image_read_with_cb("skin/bar.png", read_pieces, &ok));
    ASSERT_TRUE(img);
    EXPECT_EQ(rgba_png_pixel(3, 2), px(img.get(), 3, 2));
    EXPECT_GT(ok.calls, 10);

    // An error after the whole file was read still fails the read.
    for (size_t at : {(size_t)0, png.size() / 2, png.size()}) {
        piece_reader bad{&png, 0, at, 0};
        EXPECT_FALSE(image_ptr(image_read_with_cb("bar.png", read_pieces, &bad))) << at;
    }
    EXPECT_FALSE(image_read_with_cb("bar.png", nullptr, nullptr));
}

TEST(ImageCodec, ReadFromPath)
{
    char path[] = "/tmp/velk-image-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    bytes gif = make_gif(3, 2, {checker_frame(3, 2, false, -1)});
    ASSERT_EQ((ssize_t)gif.size(), write(fd, gif.data(), gif.size()));
    close(fd);
    image_ptr img(image_read(path));
    unlink(path);
    ASSERT_TRUE(img);
    EXPECT_EQ(3u, img->width);
    EXPECT_FALSE(image_read(path));
    EXPECT_FALSE(image_read(nullptr));
}

}  // namespace
