/* The real orvo-player, run headless from a copy of the program folder on a
 * track whose ID3v2 tag holds a cover and which has a ".lrc" file beside it:
 * the default skin's cover page shows the picture, its lyrics page shows the
 * lines as they come due. The first page key starts the loading (the page
 * rules ask for cover and lyrics), the next ones move to their pages. */
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/image.h"
#include "tests/common/test_util.h"

namespace fs = std::filesystem;

namespace {

std::string be32(uint32_t v)
{
    return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}

/* A one-colour red PNG in an ID3v2.3 tag's APIC frame. */
std::string cover_tag(const std::string &dir)
{
    image *img = image_create(120, 120);
    for (unsigned int k = 0; k < 120u * 120u; k++)
        img->pixels[k] = 0xffe01010u;
    std::string png = dir + "/cover.png";
    image_write_png(img, png.c_str());
    image_free(img);
    std::string data = orvo_test::read_file(png);
    std::string body = std::string(1, '\0') + "image/png" + std::string(1, '\0') + (char)3 +
                       std::string(1, '\0') + data;
    std::string frame = "APIC" + be32((uint32_t)body.size()) + std::string(2, '\0') + body;
    std::string head = "ID3";
    head += (char)3;
    head += (char)0;
    head += (char)0;
    for (int shift = 21; shift >= 0; shift -= 7)
        head += (char)((frame.size() >> shift) & 0x7f);
    return head + frame;
}

/* Pixels that differ inside a rectangle of two screenshots. */
unsigned int differ(const image *a, const image *b, unsigned int x0, unsigned int y0, unsigned int w,
                    unsigned int h)
{
    unsigned int n = 0;
    for (unsigned int y = y0; y < y0 + h; y++)
        for (unsigned int x = x0; x < x0 + w; x++)
            n += (a->pixels[y * 320 + x] & 0xffffff) != (b->pixels[y * 320 + x] & 0xffffff);
    return n;
}

TEST(CoverAndLyrics, PagesOfTheDefaultSkin)
{
    orvo_test::TempDir dir;
    std::string dist = orvo_test::dist_dir();
    ASSERT_TRUE(orvo_test::file_exists(dist + "/orvo-player"));
    std::string prog = dir / "prog";
    orvo_test::copy_program_folder(dist, prog);
    const char *fixtures = getenv("PLAYBACK_FIXTURES");
    ASSERT_NE(fixtures, nullptr);
    std::string track = dir / "song.mp3";
    orvo_test::write_file(track, cover_tag(dir.path()) + orvo_test::read_file(std::string(fixtures) + "/long.mp3"));
    orvo_test::write_file(dir / "song.lrc", "[ti:Song]\n[00:01.00]First line\n[00:05.00]Second line\n");
    orvo_test::write_file(dir / "input.txt", "800 press 0x1000\n1600 press 0x1000\n2200 shot cover\n"
                                             "2500 press 0x1000\n3200 shot first\n6500 shot second\n"
                                             "6800 press 0x200\n7300 press 0x100\n");
    std::string shots = dir / "shots", err_path = dir / "stderr.txt", audio = "wav:" + (dir / "out.wav");
    std::string input = dir / "input.txt";
    int status = orvo_test::run_player(prog, {track},
                                       {{"VELK_AUDIO", audio}, {"VELK_INPUT", input}, {"VELK_SHOTS", shots},
                                        {"ORVO_LYRICS_HOST", "127.0.0.1:" + std::to_string(orvo_test::closed_port())}},
                                       err_path, 60000);
    ASSERT_NE(status, -1000) << "the player did not end";
    ASSERT_EQ(status, 0) << orvo_test::read_file(err_path);

    image *cover = image_read((shots + "/cover.png").c_str());
    image *first = image_read((shots + "/first.png").c_str());
    image *second = image_read((shots + "/second.png").c_str());
    ASSERT_NE(cover, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    /* The cover fills the 160 x 160 box of the cover page: red in its middle. */
    uint32_t mid = cover->pixels[118 * 320 + 90];
    EXPECT_GT((mid >> 16) & 0xff, 0xc0u);
    EXPECT_LT((mid >> 8) & 0xff, 0x40u);
    /* The lyrics page is another picture, and its lines change with the music. */
    EXPECT_GT(differ(cover, first, 0, 30, 320, 170), 320u * 170u / 10);
    EXPECT_GT(differ(first, second, 14, 62, 292, 96), 50u);
    EXPECT_TRUE(orvo_test::file_exists(dir / "song.lrc"));
    image_free(cover);
    image_free(first);
    image_free(second);
}

}  // namespace
