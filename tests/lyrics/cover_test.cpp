/* Album cover of the now-playing screen: the APIC picture read from ID3v2
 * tags made here byte by byte (cover_fixture.h), and the scaling for an
 * element's box. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fb.h"
#include "platform/image.h"
#include "player/playback/play.h"
#include "player/playback/cover_source.h"
#include "player/playback/view_play.h"
#include "player/playback/view_play_cover.h"
#include "tests/common/test_util.h"
#include "tests/lyrics/cover_fixture.h"

namespace {

using cover_fixture::apic;
using cover_fixture::jpeg;
using cover_fixture::tagged;

std::string png_with_alpha(unsigned int w, unsigned int h)
{
    return cover_fixture::png(w, h, [](unsigned int k) { return (k % 2 ? 0x80u : 0xffu) << 24 | 0x2050a0u; });
}

class Cover : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/orvo-cover-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        // Tests that put images into view_play_cover or view_play_cover_scaled do not free them;
        // these two calls release them after each test, so the next one starts without a cover.
        view_play_free_scaled_cover();
        view_play_free_cover();
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    // The running number gives each call a new file, so a test can write several without
    // overwriting an earlier one.
    std::string write(const std::string &bytes)
    {
        std::string path = dir + "/t" + std::to_string(n++) + ".mp3";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static void set_id(uint32_t id)
    {
        pthread_mutex_lock(&play_lock);
        play_handle_id = id;
        pthread_mutex_unlock(&play_lock);
    }
    std::string dir;
    int n = 0;
};

TEST_F(Cover, MimeTypesAndFrames)
{
    const std::string small = jpeg(16, 8, false, 200);
    struct Case {
        const char *mime;
        bool shown;
    };
    // The MIME type is compared with its case, so "image/JPEG" is refused although the picture
    // itself is the same in every case.
    const Case cases[] = {
        {"image/jpeg", true}, {"image/jpg", true}, {"image/JPEG", false},
        {"image/gif", false}, {"", false},
    };
    for (const Case &c : cases) {
        image *img = tag_image_read(write(tagged(apic(c.mime, 3, small))).c_str());
        EXPECT_EQ(img != nullptr, c.shown) << c.mime;
        if (img != nullptr) {
            EXPECT_EQ(img->width, 16u);
            EXPECT_EQ(img->height, 8u);
        }
        image_free(img);
    }
    /* The first frame counts, whatever its picture type says. */
    image *first = tag_image_read(
        write(tagged(apic("image/jpeg", 4, jpeg(10, 20, false, 0)) + apic("image/jpeg", 3, small)))
            .c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width, 10u);
    image_free(first);
    // A damaged picture, a file without a tag and a missing file all end the same way, with a null
    // image.
    image *damaged = tag_image_read(write(tagged(apic("image/png", 3, "not a png"))).c_str());
    EXPECT_EQ(damaged, nullptr);
    EXPECT_EQ(tag_image_read(write(std::string(400, '\xff')).c_str()), nullptr);
    EXPECT_EQ(tag_image_read((dir + "/missing.mp3").c_str()), nullptr);
}

TEST_F(Cover, ProgressiveJpegAndPngWithAlpha)
{
    image *prog = tag_image_read(write(tagged(apic("image/jpeg", 3, jpeg(40, 30, true, 250)))).c_str());
    ASSERT_NE(prog, nullptr);
    EXPECT_EQ(prog->width, 40u);
    EXPECT_EQ(prog->height, 30u);
    // JPEG is lossy, so the red of 250 is only expected to stay above 200.
    EXPECT_GT((prog->pixels[0] >> 16) & 0xff, 200u);
    image_free(prog);
    image *png = tag_image_read(write(tagged(apic("image/png", 3, png_with_alpha(6, 4)))).c_str());
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(png->width, 6u);
    EXPECT_EQ(png->pixels[1] >> 24, 0x80u);
    image_free(png);
}

TEST_F(Cover, ThreadKeepsOnlyTheCurrentTracksCover)
{
    std::string path = write(tagged(apic("image/jpeg", 3, jpeg(16, 8, false, 200))));
    // The request is handed over to the thread function: the test neither frees it nor uses it
    // again, and allocates a new one for the next call.
    auto *req = (view_play_cover_request *)calloc(1, sizeof(view_play_cover_request));
    req->id = 41;
    snprintf(req->path, sizeof req->path, "%s", path.c_str());
    // Track 42 is playing while the request is for 41, as when the track changes during loading,
    // so the picture is dropped. The second request carries the playing id and its cover stays.
    set_id(42);
    view_play_cover_thread(req);
    EXPECT_FALSE(view_play_cover_loaded());
    req = (view_play_cover_request *)calloc(1, sizeof(view_play_cover_request));
    req->id = 42;
    snprintf(req->path, sizeof req->path, "%s", path.c_str());
    view_play_cover_thread(req);
    EXPECT_TRUE(view_play_cover_loaded());
}

TEST_F(Cover, ScaledToFitEachElementsBox)
{
    set_id(50);
    image *big = tag_image_read(write(tagged(apic("image/jpeg", 3, jpeg(400, 200, false, 200)))).c_str());
    ASSERT_NE(big, nullptr);
    pthread_mutex_lock(&view_play_lock);
    view_play_cover = big;
    pthread_mutex_unlock(&view_play_lock);
    SkinElement a{}, b{};
    a.width = 100;
    a.height = 100;
    b.width = 60;
    b.height = 120;
    struct Case {
        SkinElement *e;
        unsigned int w, h;
    };
    // The smaller of the two ratios decides, which keeps the proportions. For a 400 x 200 cover,
    // 100 / 400 gives 100 x 50 in the first box and 60 / 400 gives 60 x 30 in the second.
    for (const Case &c : {Case{&a, 100, 50}, Case{&b, 60, 30}}) {
        view_play_free_scaled_cover();  /* what a page choice does */
        auto *req = (view_play_scale_request *)calloc(1, sizeof(view_play_scale_request));
        *req = {50, big, c.e, (unsigned int)c.e->width, (unsigned int)c.e->height};
        pthread_mutex_lock(&view_play_lock);
        // The scaling result is kept only for the element named here, so it is set before the
        // thread function runs.
        view_play_cover_elem = c.e;
        pthread_mutex_unlock(&view_play_lock);
        view_play_scale_cover_thread(req);
        const image *s = view_play_scaled_cover();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->width, c.w);
        EXPECT_EQ(s->height, c.h);
    }
    /* A request for an old track or another element changes nothing. */
    view_play_free_scaled_cover();
    pthread_mutex_lock(&view_play_lock);
    view_play_cover_elem = &a;
    pthread_mutex_unlock(&view_play_lock);
    auto *old = (view_play_scale_request *)calloc(1, sizeof(view_play_scale_request));
    *old = {49, big, &a, 100, 100};
    view_play_scale_cover_thread(old);
    EXPECT_EQ(view_play_scaled_cover(), nullptr);
    auto *other = (view_play_scale_request *)calloc(1, sizeof(view_play_scale_request));
    *other = {50, big, &b, 60, 120};
    view_play_scale_cover_thread(other);
    EXPECT_EQ(view_play_scaled_cover(), nullptr);
}

namespace {

/* A scaling job held in the middle of its work until the test lets it go
 * (bounded: a job never let go goes on after 10 s). */
struct HeldScaling {
    static std::atomic<int> state;   /* 0 idle, 1 scaling, 2 let go */
    static void hold(void)
    {
        state = 1;
        for (int waited = 0; waited < 10000 && state != 2; waited++) {
            struct timespec ts = {0, 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
    }
};
std::atomic<int> HeldScaling::state{0};

void *run_scale(void *req)
{
    return view_play_scale_cover_thread(req);
}

}  // namespace

/* The scaling of a large cover takes long on the console: the main loop's
 * drawing takes view_play_lock meanwhile without waiting. A cover dropped
 * while it is scaled (the track changed) is freed by the job once it is
 * done with it, and its result is not kept. */
TEST_F(Cover, DrawingGoesOnWhileTheCoverScales)
{
    set_id(60);
    SkinElement box{};
    box.width = 100;
    box.height = 100;
    for (bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "cover dropped while scaled" : "cover kept");
        image *big = tag_image_read(write(tagged(apic("image/jpeg", 3, jpeg(400, 200, false, 200)))).c_str());
        ASSERT_NE(big, nullptr);
        view_play_free_scaled_cover();
        pthread_mutex_lock(&view_play_lock);
        image_free(view_play_cover);
        view_play_cover = big;
        view_play_cover_elem = &box;
        pthread_mutex_unlock(&view_play_lock);
        auto *req = (view_play_scale_request *)calloc(1, sizeof(view_play_scale_request));
        ASSERT_NE(req, nullptr);
        *req = {60, big, &box, 100, 100};
        HeldScaling::state = 0;
        view_play_cover_test_scaling = HeldScaling::hold;
        pthread_t job;
        ASSERT_EQ(pthread_create(&job, nullptr, run_scale, req), 0);
        for (int waited = 0; waited < 10000 && HeldScaling::state != 1; waited++) {
            struct timespec ts = {0, 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
        EXPECT_EQ(HeldScaling::state, 1);
        int taken = pthread_mutex_trylock(&view_play_lock);
        EXPECT_EQ(taken, 0) << "the scaling job holds view_play_lock";
        if (taken == 0) {
            if (dropped)
                view_play_free_cover();
            pthread_mutex_unlock(&view_play_lock);
        }
        HeldScaling::state = 2;
        pthread_join(job, nullptr);
        view_play_cover_test_scaling = nullptr;
        const image *s = view_play_scaled_cover();
        if (dropped) {
            EXPECT_EQ(s, nullptr);
        } else {
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->width, 100u);
            EXPECT_EQ(s->height, 50u);
        }
    }
}

/* A FIFO named as the track is refused at once, without waiting for a
 * writer. */
TEST_F(Cover, FifoGivesNoCoverWithoutBlocking)
{
    std::string fifo = dir + "/pipe.mp3";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    image *img = nullptr;
    EXPECT_FALSE(orvo_test::blocks_on_fifo(fifo, [&] { img = tag_image_read(fifo.c_str()); }))
        << "tag_image_read blocks on a FIFO";
    EXPECT_EQ(img, nullptr);
    image_free(img);
}

/* A tag larger than the bound gives no cover, one just inside it does. */
TEST_F(Cover, TagPastTheBoundGivesNoCover)
{
    const std::string frame = apic("image/jpeg", 3, jpeg(16, 8, false, 200));
    struct Case {
        size_t tag_size; /* frames and padding */
        bool shown;
    };
    // The bound of 4 MiB, 4194304 bytes, includes the ten-byte tag header. Frames and padding of
    // 4194294 bytes reach it exactly and are read; one byte more is refused.
    const Case cases[] = {
        {frame.size(), true},
        {(4u << 20) - 10, true},
        {(4u << 20) - 9, false},
        {8u << 20, false},
    };
    for (const Case &c : cases) {
        // The picture is the same in every case and padding makes up the rest of the size, so only
        // the size can decide the result.
        image *img = tag_image_read(write(tagged(frame, c.tag_size - frame.size())).c_str());
        EXPECT_EQ(img != nullptr, c.shown) << c.tag_size;
        image_free(img);
    }
}

/* A tag of the bound whose picture stands behind a 4 MiB TXXX frame: the
 * cover shows, and reading it holds neither the tag nor the other frame
 * (their bytes are in the file, so a copy would show in the peak of
 * resident memory). */
TEST_F(Cover, LargeTagIsNotHeldToFindThePicture)
{
    const std::string picture = apic("image/jpeg", 3, jpeg(16, 8, false, 200));
    const size_t whole = 4u << 20;
    size_t big = whole - 10 - picture.size() - 10;
    std::string txxx = "TXXX" + cover_fixture::be32((uint32_t)big) + std::string(2, '\0') +
                       std::string(1, '\0') + "big" + std::string(1, '\0') + std::string(big - 5, 'x');
    std::string path = write(tagged(txxx + picture));
    if (!orvo_test::reset_peak())
        GTEST_SKIP() << "/proc/self/clear_refs cannot be written here";
    orvo_test::heap_give_back();
    ASSERT_TRUE(orvo_test::reset_peak());
    long before = orvo_test::status_kib("VmRSS");
    image *img = tag_image_read(path.c_str());
    long peak = orvo_test::status_kib("VmHWM");
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width, 16u);
    image_free(img);
    EXPECT_LT(peak - before, 1024) << peak - before << " KiB more at the peak";
}

/* A picture frame that declares more bytes than its tag holds gives no
 * cover and no allocation of its size, in a tag unsynchronised whole too
 * (where the frame's end is only found by reading). */
TEST_F(Cover, FrameLargerThanItsTagGivesNoCover)
{
    std::string frame = apic("image/jpeg", 3, jpeg(16, 8, false, 200));
    frame.replace(4, 4, cover_fixture::be32(0x7ffffff0u));
    /* One read first, not measured: the first of a process pays for what is
     * done once (under qemu-user the translation of the reader's code, in
     * the emulator's own memory), which is no memory of the tag's. */
    image_free(tag_image_read(
        write(orvo_test::id3v2_header((uint32_t)frame.size(), 3, 0) + frame + std::string(400, '\xff'))
            .c_str()));
    for (uint8_t flags : {0x00, 0x80}) {
        std::string tag = orvo_test::id3v2_header((uint32_t)frame.size(), 3, flags) + frame;
        if (!orvo_test::reset_peak())
            GTEST_SKIP() << "/proc/self/clear_refs cannot be written here";
        long before = orvo_test::status_kib("VmRSS");
        image *img = tag_image_read(write(tag + std::string(400, '\xff')).c_str());
        long peak = orvo_test::status_kib("VmHWM");
        EXPECT_EQ(img, nullptr) << (int)flags;
        image_free(img);
        EXPECT_LT(peak - before, 1024) << (int)flags << ": " << peak - before << " KiB more at the peak";
    }
}

/* The picture frame in each version's layout: 2.2's PIC with an image
 * format of three letters, a 2.3 tag unsynchronised whole, 2.4 frame
 * sizes, and an APIC frame behind other frames. */
TEST_F(Cover, PictureFrameInEveryVersion)
{
    const std::string small = jpeg(16, 8, false, 200);
    auto body = [&](const std::string &format) {
        return std::string(1, '\0') + format + (char)3 + "d" + std::string(1, '\0') + small;
    };
    auto synchsafe = [](uint32_t v) {
        std::string b;
        for (int shift = 21; shift >= 0; shift -= 7)
            b += (char)((v >> shift) & 0x7f);
        return b;
    };
    /* Unsynchronisation: a zero after every 0xff byte. */
    auto unsync = [](const std::string &in) {
        std::string out;
        for (char c : in) {
            out += c;
            if ((unsigned char)c == 0xff)
                out += '\0';
        }
        return out;
    };
    std::string pic22 = body("jpg");
    std::string v22 = "TT2" + cover_fixture::be32(3).substr(1) + std::string(1, '\0') + "Ti" + "PIC" +
                      cover_fixture::be32((uint32_t)pic22.size()).substr(1) + pic22;
    std::string apic23 = apic("image/jpeg", 3, small);
    std::string v23 = unsync("TIT2" + cover_fixture::be32(3) + std::string(2, '\0') + std::string(1, '\0') +
                             "Ti" + apic23);
    std::string pic24 = body(std::string("image/jpeg") + std::string(1, '\0'));
    std::string v24 = "TIT2" + synchsafe(3) + std::string(2, '\0') + std::string(1, '\0') + "Ti" + "APIC" +
                      synchsafe((uint32_t)pic24.size()) + std::string(2, '\0') + pic24;
    struct Case {
        const char *what;
        std::string tag;
    };
    const Case cases[] = {
        {"2.2", orvo_test::id3v2_header((uint32_t)v22.size(), 2) + v22},
        {"2.3 unsynchronised", orvo_test::id3v2_header((uint32_t)v23.size(), 3, 0x80) + v23},
        {"2.4", orvo_test::id3v2_header((uint32_t)v24.size(), 4) + v24},
    };
    for (const Case &c : cases) {
        image *img = tag_image_read(write(c.tag + std::string(400, '\xff')).c_str());
        ASSERT_NE(img, nullptr) << c.what;
        EXPECT_EQ(img->width, 16u) << c.what;
        EXPECT_EQ(img->height, 8u) << c.what;
        image_free(img);
    }
}

/* The scaled cover is drawn centred in its element; any 32-bit geometry of
 * a skin is drawn (or clipped away) without overflow. */
TEST_F(Cover, DrawnCentredWhateverTheGeometry)
{
    image *cover = image_create(10, 10);
    image *scaled = image_create(10, 10);
    ASSERT_NE(cover, nullptr);
    ASSERT_NE(scaled, nullptr);
    for (unsigned int k = 0; k < 100; k++)
        scaled->pixels[k] = 0xffff0000u;
    pthread_mutex_lock(&view_play_lock);
    view_play_cover = cover;
    view_play_cover_scaled = scaled;
    pthread_mutex_unlock(&view_play_lock);
    framebuffer *fb = fb_create(320, 240);
    ASSERT_NE(fb, nullptr);

    SkinElement e{};
    e.x = 100;
    e.y = 50;
    e.width = 30;
    e.height = 20;
    fb_clear(fb, 0);
    view_play_cover_draw(fb, &e);
    // The left edge is 100 + (30 - 10) / 2 = 110 and the top is 50 + (20 - 10) / 2 = 55, so the
    // image covers columns 110 to 119 and rows 55 to 64. Two opposite corners are checked, then a
    // pixel just left of it and one just below.
    EXPECT_EQ(fb->pixels[55 * 320 + 110], 0xF800);
    EXPECT_EQ(fb->pixels[64 * 320 + 119], 0xF800);
    EXPECT_EQ(fb->pixels[55 * 320 + 109], 0);
    EXPECT_EQ(fb->pixels[65 * 320 + 119], 0);

    const int32_t extremes[] = {INT32_MAX, INT32_MIN, -1, 0};
    // All sixteen pairs of position and size are drawn without looking at the pixels; the calls
    // only have to return.
    for (int32_t x : extremes)
        for (int32_t w : extremes) {
            e.x = x;
            e.y = x;
            e.width = w;
            e.height = w;
            view_play_cover_draw(fb, &e);
        }
    /* A box that reaches the screen only through its size still centres. */
    e.x = INT32_MIN;
    e.width = INT32_MAX;
    e.y = 0;
    e.height = 10;
    // Clears what the extreme boxes may have drawn, so the count below belongs to this one box.
    fb_clear(fb, 0);
    view_play_cover_draw(fb, &e);
    unsigned int red = 0;
    for (unsigned int k = 0; k < 320u * 240u; k++)
        red += fb->pixels[k] == 0xF800;
    // The left edge works out as INT32_MIN + (INT32_MAX - 10) / 2 = -1073741830, so no column of
    // the image reaches the screen.
    EXPECT_EQ(red, 0u) << "the centre lies far left of the screen";
    fb_free(fb);
}

}  // namespace
