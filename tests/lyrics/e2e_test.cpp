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
#include "tests/common/screen_check.h"
#include "tests/common/test_util.h"

namespace fs = std::filesystem;

namespace {

/* A one-colour red PNG in an ID3v2.3 tag's APIC frame. */
std::string cover_tag(const std::string &dir)
{
    image *img = image_create(120, 120);
    for (unsigned int k = 0; k < 120u * 120u; k++)
        img->pixels[k] = 0xffe01010u;
    std::string png = dir + "/cover.png";
    image_write_png(img, png.c_str());
    image_free(img);
    return orvo_test::apic_tag(orvo_test::read_file(png));
}

/* Pixels of a rectangle of a screenshot in the cover's red (red high,
 * green and blue low). */
unsigned int red_in(const orvo_test::Shot &shot, int x0, int y0, int w, int h)
{
    unsigned int n = 0;
    for (int y = y0; shot.ok() && y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++) {
            uint16_t p = shot.at(x, y);
            n += (p >> 11) >= 0x18 && ((p >> 5) & 0x3f) < 0x10 && (p & 0x1f) < 0x08;
        }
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

    ASSERT_TRUE(orvo_test::reference_font_ready(dist));
    orvo_test::Shot cover = orvo_test::read_shot(shots + "/cover.png");
    orvo_test::Shot first = orvo_test::read_shot(shots + "/first.png");
    orvo_test::Shot second = orvo_test::read_shot(shots + "/second.png");
    /* The cover fills the 160 x 160 box of the cover page, scaled from its
     * 120 x 120 red; the lyrics pages show no cover there. */
    EXPECT_EQ(red_in(cover, 10, 38, 160, 160), 160u * 160u);
    EXPECT_EQ(red_in(first, 10, 38, 160, 160), 0u);
    /* The title beside the cover: the tag has none. */
    orvo_test::expect_text(cover, {182, 38, 130, 44}, "(未知)", 16, orvo_test::rgb565(0x0F2A4A));
    /* The lyrics page shows the line that is due, alone, centred in the
     * lyrics box; four seconds on, the next one in its place. */
    const orvo_test::Box lyrics = {14, 62, 292, 96};
    const uint16_t ink = orvo_test::rgb565(0x16304F);
    const uint32_t centred = TEXT_ALIGN_CENTER | TEXT_ALIGN_MIDDLE;
    orvo_test::expect_text(first, lyrics, "First line", 16, ink, centred);
    orvo_test::expect_text(first, {12, 35, 216, 20}, "(未知)", 15, orvo_test::rgb565(0x0F2A4A));
    orvo_test::expect_text(second, lyrics, "Second line", 16, ink, centred);
    EXPECT_TRUE(orvo_test::file_exists(dir / "song.lrc"));
}

}  // namespace
