// Picture operations of libvelk-image: creation (and its injected failure),
// dithering to RGB565 precision, fitting a size into a box, area-averaging
// resampling with clipping, and writing PNG files back.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

#include "platform/image.h"
#include "platform/velk_test.h"

namespace {

struct image_deleter {
    void operator()(image *img) const { image_free(img); }
};
typedef std::unique_ptr<image, image_deleter> image_ptr;

uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b)
{
    return a << 24 | r << 16 | g << 8 | b;
}

uint32_t &at(image *img, uint32_t x, uint32_t y)
{
    return img->pixels[y * img->width + x];
}

bool representable5(uint32_t v)
{
    uint32_t q = v >> 3;
    return v == (q << 3 | q >> 2);
}

bool representable6(uint32_t v)
{
    uint32_t q = v >> 2;
    return v == (q << 2 | q >> 4);
}

TEST(ImageOps, CreateIsTransparentBlackAndCanFail)
{
    image_ptr img(image_create(3, 2));
    ASSERT_TRUE(img);
    EXPECT_EQ(3u, img->width);
    EXPECT_EQ(2u, img->height);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(0u, img->pixels[i]);
    EXPECT_FALSE(image_create(0, 5));
    EXPECT_FALSE(image_create(5, 0));
    EXPECT_FALSE(image_create(8193, 1));

    velk_test_fault("image_create", 1, 1);
    EXPECT_FALSE(image_create(2, 2));
    EXPECT_TRUE(image_ptr(image_create(2, 2)));
    velk_test_fault_reset();
    image_free(nullptr);
}

TEST(ImageOps, DitherLeavesOnlyRepresentableChannels)
{
    image_ptr img(image_create(37, 23));
    ASSERT_TRUE(img);
    srand(7);
    for (uint32_t i = 0; i < 37 * 23; i++)
        img->pixels[i] = (uint32_t)rand() ^ ((uint32_t)rand() << 16);
    std::vector<uint32_t> before(img->pixels, img->pixels + 37 * 23);
    ASSERT_EQ(0, image_dither(img.get()));
    for (uint32_t i = 0; i < 37 * 23; i++) {
        uint32_t p = img->pixels[i], o = before[i];
        EXPECT_TRUE(representable5(p >> 16 & 0xff)) << std::hex << p;
        EXPECT_TRUE(representable6(p >> 8 & 0xff)) << std::hex << p;
        EXPECT_TRUE(representable5(p & 0xff)) << std::hex << p;
        EXPECT_EQ(o >> 24, p >> 24);
        // Each channel moves to one of its two representable neighbours.
        EXPECT_LE(abs((int)(p >> 16 & 0xff) - (int)(o >> 16 & 0xff)), 8);
        EXPECT_LE(abs((int)(p >> 8 & 0xff) - (int)(o >> 8 & 0xff)), 4);
        EXPECT_LE(abs((int)(p & 0xff) - (int)(o & 0xff)), 8);
    }
    // Dithering twice changes nothing: representable values stay.
    std::vector<uint32_t> once(img->pixels, img->pixels + 37 * 23);
    image_dither(img.get());
    EXPECT_EQ(once, std::vector<uint32_t>(img->pixels, img->pixels + 37 * 23));
    EXPECT_EQ(-1, image_dither(nullptr));
}

TEST(ImageOps, DitherKeepsTheAverageOfFlatAreas)
{
    // Flat areas between two representable levels average back to their
    // value over a 4 x 4 tile (within the rounding of one step / 32).
    for (uint32_t v : {3u, 100u, 129u, 250u}) {
        image_ptr img(image_create(4, 4));
        ASSERT_TRUE(img);
        for (int i = 0; i < 16; i++)
            img->pixels[i] = argb(255, v, v, v);
        image_dither(img.get());
        int sum_r = 0, sum_g = 0;
        for (int i = 0; i < 16; i++) {
            sum_r += img->pixels[i] >> 16 & 0xff;
            sum_g += img->pixels[i] >> 8 & 0xff;
        }
        EXPECT_NEAR((double)v, sum_r / 16.0, 0.6) << v;
        EXPECT_NEAR((double)v, sum_g / 16.0, 0.6) << v;
    }
}

TEST(ImageOps, ResizeRatioFitsTheBox)
{
    struct {
        unsigned int w, h, bw, bh, want_w, want_h;
    } cases[] = {
        {400, 200, 100, 100, 100, 50},   // wide
        {200, 400, 100, 100, 50, 100},   // tall
        {10, 5, 100, 100, 100, 50},      // small: enlarged
        {300, 300, 120, 80, 80, 80},     // square into a wide box
        {3, 2, 100, 100, 100, 67},       // rounded to the nearest
        {1, 1000, 100, 100, 1, 100},     // never below 1 x 1
        {1000, 1, 100, 100, 100, 1},
        {4000000000u, 3, 8, 8, 8, 1},    // no overflow
    };
    for (auto &c : cases) {
        unsigned int w = c.w, h = c.h;
        ASSERT_EQ(0, image_resize_ratio(&w, &h, c.bw, c.bh));
        EXPECT_EQ(c.want_w, w) << c.w << "x" << c.h << " in " << c.bw << "x" << c.bh;
        EXPECT_EQ(c.want_h, h) << c.w << "x" << c.h << " in " << c.bw << "x" << c.bh;
    }
    unsigned int w = 0, h = 5;
    EXPECT_EQ(-1, image_resize_ratio(&w, &h, 10, 10));
    EXPECT_EQ(0u, w);
    w = 5;
    EXPECT_EQ(-1, image_resize_ratio(&w, &h, 0, 10));
    EXPECT_EQ(5u, w);
    EXPECT_EQ(5u, h);
}

TEST(ImageOps, ResampleAveragesAreasWeightedByAlpha)
{
    image_ptr src(image_create(2, 2)), dst(image_create(1, 1));
    ASSERT_TRUE(src && dst);
    // Checker of black and white: mid grey.
    at(src.get(), 0, 0) = at(src.get(), 1, 1) = argb(255, 0, 0, 0);
    at(src.get(), 1, 0) = at(src.get(), 0, 1) = argb(255, 255, 255, 255);
    ASSERT_EQ(0, image_copy_resampled(dst.get(), src.get(), 0, 0, 1, 1, 0, 0, 2, 2));
    EXPECT_EQ(argb(255, 128, 128, 128), dst->pixels[0]);

    // One opaque red among three clear greens: red at a quarter alpha; the
    // clear pixels lend no colour.
    at(src.get(), 0, 0) = argb(255, 255, 0, 0);
    at(src.get(), 1, 0) = at(src.get(), 0, 1) = at(src.get(), 1, 1) = argb(0, 0, 255, 0);
    ASSERT_EQ(0, image_copy_resampled(dst.get(), src.get(), 0, 0, 1, 1, 0, 0, 2, 2));
    EXPECT_EQ(argb(64, 255, 0, 0), dst->pixels[0]);

    // Three to two: the middle source column is split between both.
    image_ptr row(image_create(3, 1)), two(image_create(2, 1));
    at(row.get(), 0, 0) = argb(255, 0, 0, 0);
    at(row.get(), 1, 0) = argb(255, 90, 90, 90);
    at(row.get(), 2, 0) = argb(255, 180, 180, 180);
    ASSERT_EQ(0, image_copy_resampled(two.get(), row.get(), 0, 0, 2, 1, 0, 0, 3, 1));
    EXPECT_EQ(argb(255, 30, 30, 30), at(two.get(), 0, 0));     // (2*0 + 1*90) / 3
    EXPECT_EQ(argb(255, 150, 150, 150), at(two.get(), 1, 0));  // (1*90 + 2*180) / 3

    // Enlarging one pixel fills the rectangle with it.
    image_ptr big(image_create(5, 4));
    ASSERT_EQ(0, image_copy_resampled(big.get(), row.get(), 1, 1, 3, 2, 1, 0, 1, 1));
    for (uint32_t y = 0; y < 4; y++)
        for (uint32_t x = 0; x < 5; x++)
            EXPECT_EQ(x >= 1 && x < 4 && y >= 1 && y < 3 ? argb(255, 90, 90, 90) : 0u,
                      at(big.get(), x, y)) << x << "," << y;
}

TEST(ImageOps, ResampleClipsBothRectangles)
{
    image_ptr src(image_create(4, 4)), dst(image_create(4, 4));
    for (uint32_t i = 0; i < 16; i++)
        src->pixels[i] = argb(255, i * 10, 0, 0);
    // Destination half outside: the inside part is drawn 1:1, nothing else.
    for (uint32_t i = 0; i < 16; i++)
        dst->pixels[i] = 0x12345678;
    ASSERT_EQ(0, image_copy_resampled(dst.get(), src.get(), -2, 2, 4, 4, 0, 0, 4, 4));
    for (uint32_t y = 0; y < 4; y++)
        for (uint32_t x = 0; x < 4; x++)
            EXPECT_EQ(x < 2 && y >= 2 ? at(src.get(), x + 2, y - 2) : 0x12345678u,
                      at(dst.get(), x, y)) << x << "," << y;
    // Source partly outside: those destination pixels are left alone.
    for (uint32_t i = 0; i < 16; i++)
        dst->pixels[i] = 0x12345678;
    ASSERT_EQ(0, image_copy_resampled(dst.get(), src.get(), 0, 0, 4, 4, 2, 0, 4, 4));
    EXPECT_EQ(at(src.get(), 3, 1), at(dst.get(), 1, 1));
    EXPECT_EQ(0x12345678u, at(dst.get(), 2, 1));

    struct {
        int dx, dy, dw, dh, sx, sy, sw, sh;
    } bad[] = {
        {0, 0, 0, 4, 0, 0, 4, 4}, {0, 0, 4, -1, 0, 0, 4, 4}, {0, 0, 4, 4, 0, 0, 0, 4},
        {4, 0, 4, 4, 0, 0, 4, 4}, {0, -4, 4, 4, 0, 0, 4, 4}, {0, 0, 4, 4, 4, 0, 4, 4},
        {0, 0, 4, 4, -9, 0, 4, 4}, {0, 0, 0x7fffffff, 4, 0, 0, 4, 4},
    };
    for (auto &b : bad)
        EXPECT_EQ(-1, image_copy_resampled(dst.get(), src.get(), b.dx, b.dy, b.dw, b.dh, b.sx,
                                           b.sy, b.sw, b.sh));
    // Far-away corners within the limits neither overflow nor fault.
    EXPECT_EQ(-1, image_copy_resampled(dst.get(), src.get(), -0x7fffffff, 0, 1 << 20, 4, 0, 0, 4, 4));
    EXPECT_EQ(0, image_copy_resampled(dst.get(), src.get(), 0, 0, 4, 4, -(1 << 19), 0, 1 << 20, 4));

    // In place: the source is read before it is overwritten.
    image_ptr same(image_create(2, 1));
    at(same.get(), 0, 0) = argb(255, 200, 0, 0);
    at(same.get(), 1, 0) = argb(255, 0, 0, 100);
    ASSERT_EQ(0, image_copy_resampled(same.get(), same.get(), 0, 0, 2, 1, 1, 0, 1, 1));
    EXPECT_EQ(argb(255, 0, 0, 100), at(same.get(), 0, 0));
}

TEST(ImageOps, WritePngRoundTripsAlpha)
{
    image_ptr img(image_create(5, 3));
    for (uint32_t i = 0; i < 15; i++)
        img->pixels[i] = argb(i * 17, 255 - i, i * 3, 7);
    char path[] = "/tmp/velk-image-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(0, image_write_png(img.get(), path));
    image_ptr back(image_read(path));
    unlink(path);
    ASSERT_TRUE(back);
    ASSERT_EQ(5u, back->width);
    ASSERT_EQ(3u, back->height);
    for (uint32_t i = 0; i < 15; i++)
        EXPECT_EQ(img->pixels[i], back->pixels[i]) << i;
    EXPECT_EQ(-1, image_write_png(img.get(), "/nonexistent-folder/x.png"));
    EXPECT_EQ(-1, image_write_png(nullptr, path));
}

}  // namespace
