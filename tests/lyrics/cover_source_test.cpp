/* Where covers come from: pictures that metaflac puts into FLAC files and
 * that vorbiscomment puts into Ogg Vorbis files (as METADATA_BLOCK_PICTURE
 * comments built here), and picture files beside a track. Every picture has
 * a size of its own, so each case says by size which one became the cover. */
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/image.h"
#include "player/playback/cover_source.h"
#include "tests/common/fixtures.h"
#include "tests/common/test_util.h"
#include "tests/lyrics/cover_fixture.h"

using cover_fixture::apic;
using cover_fixture::base64;
using cover_fixture::jpeg;
using cover_fixture::picture_block;
using cover_fixture::png;
using cover_fixture::tagged;

namespace {

/* The cover's size, "none" without one; the picture is freed. */
std::string shown(image *img)
{
    if (img == nullptr)
        return "none";
    std::string out = std::to_string(img->width) + "x" + std::to_string(img->height);
    image_free(img);
    return out;
}

/* A picture of the size "WxH" (PNG, or JPEG for kind 'j'). */
std::string picture(const std::string &size, char kind = 'p')
{
    unsigned int w = 0, h = 0;
    sscanf(size.c_str(), "%ux%u", &w, &h);
    return kind == 'j' ? jpeg(w, h, false, 200) : png(w, h);
}

/* A PNG padded behind its end to exactly size bytes (the decoder stops at
 * its last chunk). */
std::string png_of_bytes(size_t size)
{
    std::string p = png(16, 8);
    return p + std::string(size - p.size(), '\0');
}

class CoverSource : public ::testing::Test {
protected:
    /* A copy of the fixture in a folder of its own. */
    std::string track(const std::string &fixture_name, const std::string &name)
    {
        std::string folder = dir / std::to_string(n++);
        mkdir(folder.c_str(), 0755);
        std::string path = folder + "/" + name;
        std::string bytes = orvo_test::read_file(orvo_test::fixture("COVER_FIXTURES", fixture_name));
        EXPECT_FALSE(bytes.empty()) << fixture_name;
        orvo_test::write_file(path, bytes);
        return path;
    }
    std::string file(const std::string &name, const std::string &bytes)
    {
        std::string path = dir / name;
        orvo_test::write_file(path, bytes);
        return path;
    }
    static void run(const std::string &cmd)
    {
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    }
    orvo_test::TempDir dir;
    int n = 0;
};

/* metaflac's pictures: type, MIME type, description, size, file. A, B and
 * C are PNG pictures of 16x8, 10x20 and 12x6, J a JPEG of 14x4. */
TEST_F(CoverSource, FlacPictureBlocks)
{
    const std::string a = file("a.png", picture("16x8")), b = file("b.png", picture("10x20"));
    const std::string c = file("c.png", picture("12x6")), j = file("j.jpg", picture("14x4", 'j'));
    const std::string junk = file("junk.png", "\x89PNG not a picture");
    struct Case {
        const char *what;
        std::vector<std::string> pictures;
        const char *shown;
    };
    const Case cases[] = {
        {"one front cover", {"3||||" + a}, "16x8"},
        {"the front cover after others", {"4||||" + b, "0||||" + c, "3||||" + a}, "16x8"},
        {"no front cover: the first picture", {"4||||" + b, "0||||" + c}, "10x20"},
        {"two front covers: the first", {"3||||" + b, "3||||" + a}, "10x20"},
        {"a JPEG", {"3||||" + j}, "14x4"},
        {"a URL is passed over", {"3|-->||1x1x24|http://127.0.0.1/a.png", "4||||" + b}, "10x20"},
        {"a MIME type in capitals is passed over", {"3|image/PNG||16x8x24|" + a, "5||||" + c}, "12x6"},
        {"only a URL", {"3|-->||1x1x24|http://127.0.0.1/a.png"}, "none"},
        {"the chosen picture does not decode", {"3|image/png||1x1x24|" + junk, "4||||" + b}, "none"},
        {"no picture", {}, "none"},
    };
    for (const Case &k : cases) {
        std::string flac = track("short.flac", "t.flac");
        std::string cmd = "metaflac";
        for (const std::string &pic : k.pictures)
            cmd += " '--import-picture-from=" + pic + "'";
        if (!k.pictures.empty())
            run(cmd + " '" + flac + "'");
        EXPECT_EQ(shown(cover_own_read(flac.c_str())), k.shown) << k.what;
    }
}

/* A picture block is read whole only within its bound, the image library's
 * 4 MiB and 64 KiB for MIME type and description; a larger one is skipped
 * unread and the walk goes on behind it. */
TEST_F(CoverSource, FlacPictureBlockBound)
{
    const std::string big = file("big.png", png_of_bytes(IMAGE_MAX_FILE));
    const std::string b = file("b.png", picture("10x20"));
    /* The block: type, MIME type (9), description, four numbers, picture. */
    const size_t room = (64u << 10) - (4 + 4 + 9 + 4 + 20);
    struct Case {
        size_t description;
        const char *shown;
    };
    for (const Case &k : {Case{room, "16x8"}, Case{room + 1, "10x20"}}) {
        std::string flac = track("short.flac", "t.flac");
        run("metaflac '--import-picture-from=3|image/png|" + std::string(k.description, 'd') + "|1x1x24|" +
            big + "' '--import-picture-from=4||||" + b + "' '" + flac + "'");
        EXPECT_EQ(shown(cover_own_read(flac.c_str())), k.shown) << k.description;
    }
}

/* vorbiscomment's comments: METADATA_BLOCK_PICTURE holds a picture block in
 * base64. */
TEST_F(CoverSource, OggPictureComments)
{
    auto comment = [](uint32_t type, const std::string &data, const std::string &mime = "image/png") {
        return "METADATA_BLOCK_PICTURE=" + base64(picture_block(type, mime, data));
    };
    /* A front cover's comment whose base64 ends without its "=" padding,
     * and one whose last character carries bits that give no byte (the
     * picture padded to leave one or two bytes over a group of three). */
    auto rest = [](size_t over) {
        std::string data = picture("16x8");
        while (picture_block(3, "image/png", data).size() % 3 != over)
            data += '\0';
        return data;
    };
    auto unpadded = [&](const std::string &data) {
        std::string c = comment(3, data);
        return c.substr(0, c.find_last_not_of('=') + 1);
    };
    auto overbits = [&](const std::string &data) {
        std::string c = unpadded(data);
        c.back() = (char)(c.back() + 1);
        return c;
    };
    /* Noise does not compress: the header spans many pages. */
    uint32_t seed = 1;
    std::string noisy = png(300, 300, [&seed](unsigned int) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return 0xff000000u | (seed & 0xffffff);
    });
    ASSERT_GT(noisy.size(), 200000u);
    struct Case {
        const char *what;
        std::vector<std::string> comments;
        const char *shown;
    };
    const Case cases[] = {
        {"one front cover", {comment(3, picture("16x8"))}, "16x8"},
        {"the front cover after others", {"TITLE=x", comment(4, picture("10x20")), comment(3, picture("16x8"))}, "16x8"},
        {"no front cover: the first picture", {comment(4, picture("10x20")), comment(0, picture("12x6"))}, "10x20"},
        {"the field name in lower case", {"metadata_block_picture=" + base64(picture_block(3, "image/png", picture("16x8")))},
         "16x8"},
        {"a JPEG", {comment(3, picture("14x4", 'j'), "image/jpeg")}, "14x4"},
        {"image/jpg", {comment(3, picture("14x4", 'j'), "image/jpg")}, "14x4"},
        {"base64 garbage is passed over", {"METADATA_BLOCK_PICTURE=!!!!garbage", comment(4, picture("10x20"))}, "10x20"},
        {"base64 without its padding, one byte over", {unpadded(rest(1))}, "16x8"},
        {"base64 without its padding, two bytes over", {unpadded(rest(2))}, "16x8"},
        {"base64 whose last character leaves bits over, one byte over", {overbits(rest(1))}, "16x8"},
        {"base64 whose last character leaves bits over, two bytes over", {overbits(rest(2))}, "16x8"},
        /* Chosen by its first bytes, the front cover does not decode whole. */
        {"base64 with a single character left over", {comment(3, picture("16x8")) + "Q", comment(4, picture("10x20"))},
         "none"},
        {"base64 with a character after its padding",
         {comment(3, picture("16x8") + std::string(1, '\0')) + "Q", comment(4, picture("10x20"))}, "none"},
        {"a URL is passed over", {comment(3, "http://127.0.0.1/a.png", "-->"), comment(4, picture("10x20"))}, "10x20"},
        {"another field name", {"METADATA_BLOCK_PICTURES=" + base64(picture_block(3, "image/png", picture("16x8")))},
         "none"},
        {"a header over many pages", {comment(3, noisy)}, "300x300"},
        /* A picture the image library would take, in a header larger than
         * the 4 MiB read for it. */
        {"a header past the bytes read for it", {comment(3, noisy + std::string(3u << 20, '\0'))}, "none"},
        {"no picture", {"TITLE=x"}, "none"},
    };
    for (const Case &k : cases) {
        std::string ogg = track("short.ogg", "t.ogg");
        std::string text;
        for (const std::string &c : k.comments)
            text += c + "\n";
        std::string list = file("comments.txt", text);
        run("vorbiscomment -a -c '" + list + "' '" + ogg + "'");
        EXPECT_EQ(shown(cover_own_read(ogg.c_str())), k.shown) << k.what;
    }
}

/* Folder pictures beside a track without a picture of its own. Entries:
 * "name=WxH" a picture (PNG by a .png name, else JPEG), "name/" a folder,
 * "name|" a FIFO, "name=big" a picture one byte over IMAGE_MAX_FILE,
 * "name=max" one of exactly IMAGE_MAX_FILE bytes (16x8), "name=junk" a file
 * that is no picture. */
TEST_F(CoverSource, FolderPictures)
{
    struct Case {
        const char *what;
        std::vector<std::string> entries;
        const char *shown;
    };
    const Case cases[] = {
        {"case ignored", {"Folder.PNG=16x8"}, "16x8"},
        {"cover before folder", {"folder.jpg=10x20", "cover.jpg=16x8"}, "16x8"},
        {"names before extensions", {"front.jpg=10x20", "COVER.PNG=16x8"}, "16x8"},
        {"extensions in order", {"cover.png=10x20", "cover.jpeg=12x6", "Cover.JPG=16x8"}, "16x8"},
        {".jpeg before .png", {"cover.png=10x20", "cover.jpeg=12x6"}, "12x6"},
        {"front before album art", {"AlbumArt.jpg=10x20", "front.jpg=16x8"}, "16x8"},
        {"the small album art last", {"albumartsmall.jpg=10x20", "AlbumArt.png=16x8"}, "16x8"},
        {"a folder named cover.jpg", {"cover.jpg/", "folder.jpg=16x8"}, "16x8"},
        {"a FIFO named cover.jpg", {"cover.jpg|", "front.png=16x8"}, "16x8"},
        {"a picture over the file bound", {"cover.png=big", "folder.png=10x20"}, "10x20"},
        {"a picture at the file bound", {"cover.png=max", "folder.png=10x20"}, "16x8"},
        {"a file that is no picture", {"cover.jpg=junk", "folder.png=10x20"}, "10x20"},
        {"other names", {"mycover.jpg=10x20", "cover.jpg.bak=10x20", "cover=10x20", "cover.gif=10x20",
                         ".cover.jpg=10x20", "cover .jpg=10x20"},
         "none"},
        {"no picture", {}, "none"},
    };
    for (const Case &k : cases) {
        std::string mp3 = track("short.flac", "t.mp3");
        std::string folder = mp3.substr(0, mp3.rfind('/'));
        orvo_test::write_file(mp3, std::string(400, '\xff'));
        for (const std::string &e : k.entries) {
            std::string path = folder + "/" + e.substr(0, e.find_first_of("=/|"));
            char kind = e.find('=') != std::string::npos ? '=' : e.back();
            std::string what = kind == '=' ? e.substr(e.find('=') + 1) : "";
            if (kind == '/')
                ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
            else if (kind == '|')
                ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            else if (what == "big")
                orvo_test::write_file(path, png_of_bytes(IMAGE_MAX_FILE + 1));
            else if (what == "max")
                orvo_test::write_file(path, png_of_bytes(IMAGE_MAX_FILE));
            else if (what == "junk")
                orvo_test::write_file(path, "\xff\xd8\xff not a picture");
            else
                orvo_test::write_file(path, picture(what, strcasecmp(path.c_str() + path.size() - 4, ".png") ? 'j' : 'p'));
        }
        /* A FIFO opened for reading would wait for a writer for ever. */
        std::packaged_task<image *()> task([&mp3] { return cover_read(mp3.c_str()); });
        std::future<image *> result = task.get_future();
        std::thread reader(std::move(task));
        if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            reader.detach();
            FAIL() << k.what << ": the reader blocks";
        }
        reader.join();
        EXPECT_EQ(shown(result.get()), k.shown) << k.what;
    }
}

/* A folder picture over the bound is never read into memory: a 64 MiB
 * cover.jpg (sparse, a JPEG's start and then a hole) leaves the peak of
 * this process where it was, and the next name is taken. */
TEST_F(CoverSource, FolderPictureOverTheBoundIsNotRead)
{
    if (!orvo_test::reset_peak())
        GTEST_SKIP() << "/proc/self/clear_refs cannot be written here";
    std::string mp3 = track("short.flac", "t.mp3");
    std::string folder = mp3.substr(0, mp3.rfind('/'));
    orvo_test::write_file(mp3, std::string(400, '\xff'));
    orvo_test::write_file(folder + "/cover.jpg", picture("16x8", 'j'));
    std::filesystem::resize_file(folder + "/cover.jpg", 64u << 20);
    orvo_test::write_file(folder + "/folder.png", picture("10x20"));
    orvo_test::heap_give_back();
    ASSERT_TRUE(orvo_test::reset_peak());
    long before = orvo_test::status_kib("VmRSS");
    std::string got = shown(cover_read(mp3.c_str()));
    long peak = orvo_test::status_kib("VmHWM");
    EXPECT_EQ(got, "10x20");
    EXPECT_LT(peak - before, 8 * 1024) << peak - before << " KiB more at the peak";
}

/* The ID3v2 tags in front of a FLAC or Ogg stream end where the MP3
 * decoder's tag walk ends them: a version 2.4 footer counts, the footer
 * flag of an older tag means nothing. */
TEST_F(CoverSource, StreamsBehindId3v2Tags)
{
    /* A header of the version and flags and a body of 20 zero bytes. */
    auto tag = [](const char *magic, int version, uint8_t flags) {
        return std::string(magic, 3) + (char)version + '\0' + (char)flags + std::string(3, '\0') + (char)20 +
               std::string(20, '\0');
    };
    const std::string footer = tag("3DI", 4, 0x10).substr(0, 10);
    const std::string fronts[] = {
        "",
        tag("ID3", 3, 0),
        tag("ID3", 3, 0) + tag("ID3", 4, 0),
        tag("ID3", 4, 0x10) + footer,
        tag("ID3", 3, 0x10),
        tag("ID3", 2, 0x10),
    };
    const std::string own = file("own.png", picture("16x8"));
    std::string flac = track("short.flac", "t.flac");
    run("metaflac '--import-picture-from=3||||" + own + "' '" + flac + "'");
    std::string ogg = track("short.ogg", "t.ogg");
    std::string list = file("comments.txt", "METADATA_BLOCK_PICTURE=" +
                                                base64(picture_block(3, "image/png", picture("16x8"))) + "\n");
    run("vorbiscomment -a -c '" + list + "' '" + ogg + "'");
    for (const std::string &stream : {orvo_test::read_file(flac), orvo_test::read_file(ogg)}) {
        for (size_t k = 0; k < sizeof fronts / sizeof fronts[0]; k++) {
            std::string bytes = fronts[k] + stream;
            EXPECT_EQ(shown(cover_own_read_memory(bytes.data(), bytes.size())), "16x8")
                << stream.substr(0, 4) << " behind front " << k;
        }
    }
}

/* The track's own picture comes first; the folder's only without one. */
TEST_F(CoverSource, OwnPictureBeforeFolder)
{
    const std::string own = file("own.png", picture("16x8"));
    struct Case {
        const char *what;
        const char *fixture;
        const char *name;
        std::string bytes;  /* the whole file, else the fixture */
        std::string metaflac;
        const char *shown;
    };
    const Case cases[] = {
        {"an MP3 with its own APIC picture", "short.flac", "t.mp3", tagged(apic("image/png", 3, picture("16x8"))), "",
         "16x8"},
        {"an MP3 whose APIC MIME type is in capitals", "short.flac", "t.mp3",
         tagged(apic("image/PNG", 3, picture("16x8"))), "", "10x20"},
        {"an MP3 without a tag", "short.flac", "t.mp3", std::string(400, '\xff'), "", "10x20"},
        {"a FLAC with its own picture", "short.flac", "t.flac", "", "3||||" + own, "16x8"},
        {"a FLAC without one", "short.flac", "t.flac", "", "", "10x20"},
        {"an Ogg Vorbis file without one", "short.ogg", "t.ogg", "", "", "10x20"},
    };
    for (const Case &k : cases) {
        std::string path = track(k.fixture, k.name);
        if (!k.bytes.empty())
            orvo_test::write_file(path, k.bytes);
        if (!k.metaflac.empty())
            run("metaflac '--import-picture-from=" + k.metaflac + "' '" + path + "'");
        orvo_test::write_file(path.substr(0, path.rfind('/')) + "/cover.png", picture("10x20"));
        EXPECT_EQ(shown(cover_read(path.c_str())), k.shown) << k.what;
    }
}

/* A track named without a folder lies in the working directory. */
TEST_F(CoverSource, TrackInTheWorkingDirectory)
{
    std::string path = track("short.flac", "t.mp3");
    std::string folder = path.substr(0, path.rfind('/'));
    orvo_test::write_file(folder + "/Cover.jpg", picture("14x4", 'j'));
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    std::string got = shown(cover_read("t.mp3"));
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(got, "14x4");
    EXPECT_EQ(shown(cover_read("/")), "none");
}

}  // namespace
