/* The real orvo-player, run headless from a copy of the program folder with
 * the default skin on two tracks whose ID3v2 tags hold a cover; the second
 * also has a ".lrc" file beside it. Without any page key, the first shows
 * the cover page and the second the lyrics page (with its small cover):
 * pages are tried from the lowest number and the richest allowed one comes
 * up as soon as the cover or the lyrics arrive. The page key then walks the
 * cover page and the plain page, and the plain page while stopped shows
 * "Stopped" and no position. Covers from a FLAC file's own picture and from
 * a picture file beside an MP3 show on the same cover page. Quick track
 * changes against a lyrics server that never answers keep the fetches
 * within their bound. */
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/image.h"
#include "tests/common/fixtures.h"
#include "tests/common/http_server.h"
#include "tests/common/player_test.h"
#include "tests/common/screen_check.h"

namespace fs = std::filesystem;

namespace {

/* A one-colour 120 x 120 PNG file at path. */
void one_colour_png(const std::string &path, uint32_t colour)
{
    image *img = image_create(120, 120);
    for (unsigned int k = 0; k < 120u * 120u; k++)
        img->pixels[k] = colour;
    image_write_png(img, path.c_str());
    image_free(img);
}

/* A one-colour red PNG in an ID3v2.3 tag's APIC frame. */
std::string cover_tag(const std::string &dir)
{
    std::string png = dir + "/cover.png";
    one_colour_png(png, 0xffe01010u);
    return orvo_test::apic_tag(orvo_test::read_file(png));
}

/* Pixels of a rectangle of a screenshot in the cover's red (red high,
 * green and blue low), or with green, in green. */
unsigned int red_in(const orvo_test::Shot &shot, int x0, int y0, int w, int h, bool green = false)
{
    unsigned int n = 0;
    for (int y = y0; shot.ok() && y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++) {
            uint16_t p = shot.at(x, y);
            unsigned int r = p >> 11, g = ((p >> 5) & 0x3f) >> 1, b = p & 0x1f;
            if (green)
                std::swap(r, g);
            n += r >= 0x18 && g < 0x08 && b < 0x08;
        }
    return n;
}

/* Pixels of a box of a screenshot that show any ink of the colour. */
unsigned int ink_in(const orvo_test::Shot &shot, orvo_test::Box b, uint16_t colour)
{
    unsigned int n = 0;
    for (int y = b.y; shot.ok() && y < b.y + b.h; y++)
        for (int x = b.x; x < b.x + b.w; x++)
            n += shot.at(x, y) == colour;
    return n;
}

/* No lyrics server: every question for lyrics fails at once. */
std::vector<std::pair<std::string, std::string>> no_lyrics_server()
{
    return {{"ORVO_LYRICS_HOST", "127.0.0.1:" + std::to_string(orvo_test::closed_port())}};
}

using CoverAndLyrics = orvo_test::PlayerTest;

TEST_F(CoverAndLyrics, RichestPageComesUpByItself)
{
    std::string tag = cover_tag(dir.path()), audio_bytes = orvo_test::read_file(orvo_test::playback_fixture("long.mp3"));
    ASSERT_FALSE(audio_bytes.empty());
    std::string cover_only = dir / "cover.mp3", both = dir / "both.mp3";
    orvo_test::write_file(cover_only, tag + audio_bytes);
    orvo_test::write_file(both, tag + audio_bytes);
    orvo_test::write_file(dir / "both.lrc", "[ti:Song]\n[00:01.00]First line\n[00:05.00]Second line\n");
    /* The last file of the command line plays first; the next key goes on
     * to the other one. Stop is the dock's first button (22, 178, 36 x 36). */
    auto env = no_lyrics_server();
    env.push_back({"VELK_AUDIO", "wav:" + (dir / "out.wav")});
    env.push_back({"VELK_SHOTS", shots});
    int status = run_script({both, cover_only},
                            "2000 shot cover\n2300 press 0x800\n4600 shot lyrics\n"
                            "4900 press 0x1000\n5500 shot next-cover\n5800 press 0x1000\n"
                            "6400 shot plain\n6700 touch down 40 196\n6750 touch up 40 196\n"
                            "7400 shot stopped\n7700 press 0x200\n8200 press 0x100\n",
                            env);
    ASSERT_NE(status, -1000) << "the player did not end";
    ASSERT_EQ(status, 0) << err;

    ASSERT_TRUE(orvo_test::reference_font_ready(orvo_test::dist_dir()));
    orvo_test::Shot cover = orvo_test::read_shot(shots + "/cover.png");
    orvo_test::Shot lyrics = orvo_test::read_shot(shots + "/lyrics.png");
    orvo_test::Shot next_cover = orvo_test::read_shot(shots + "/next-cover.png");
    orvo_test::Shot plain = orvo_test::read_shot(shots + "/plain.png");
    orvo_test::Shot stopped = orvo_test::read_shot(shots + "/stopped.png");
    const orvo_test::Box big = {10, 36, 144, 144}, thumb = {12, 35, 48, 48};
    const uint16_t title_ink = orvo_test::rgb565(0x0F2A4A);

    /* The first track has a cover and no lyrics: the cover page, the cover
     * scaled from its 120 x 120 red to fill the 144 x 144 box, the title
     * (the tag has none) beside it. */
    EXPECT_EQ(red_in(cover, big.x, big.y, big.w, big.h), 144u * 144u);
    orvo_test::expect_text(cover, {166, 36, 146, 38}, "(未知)", 16, title_ink);

    /* The second has both: the lyrics page with the due line and the small
     * cover, the title beside the cover. */
    orvo_test::expect_text(lyrics, {14, 90, 292, 62}, "First line", 15, orvo_test::rgb565(0x16304F),
                           TEXT_ALIGN_CENTER | TEXT_ALIGN_MIDDLE);
    EXPECT_EQ(red_in(lyrics, thumb.x, thumb.y, thumb.w, thumb.h), 48u * 48u);
    orvo_test::expect_text(lyrics, {70, 36, 174, 20}, "(未知)", 15, title_ink);

    /* The page key reaches the cover page and the plain page. */
    EXPECT_EQ(red_in(next_cover, big.x, big.y, big.w, big.h), 144u * 144u);
    EXPECT_EQ(red_in(plain, big.x, big.y, big.w, big.h), 0u);
    orvo_test::expect_text(plain, {16, 48, 288, 24}, "(未知)", 18, title_ink, TEXT_ALIGN_CENTER);
    const orvo_test::Box position = {12, 160, 150, 15};
    const uint16_t position_ink = orvo_test::rgb565(0x1B4F8A);
    EXPECT_GT(ink_in(plain, position, position_ink), 0u) << "the position shows while a track is open";

    /* Stopped: "Stopped" on the panel, no title and no position text. */
    orvo_test::expect_text(stopped, {16, 118, 288, 16}, "Stopped", 13, orvo_test::rgb565(0xB0302A),
                           TEXT_ALIGN_CENTER);
    EXPECT_EQ(ink_in(stopped, position, position_ink), 0u) << "a position text dangles while stopped";
    EXPECT_EQ(ink_in(stopped, {16, 48, 288, 24}, title_ink), 0u);
    EXPECT_TRUE(orvo_test::file_exists(dir / "both.lrc"));
}

/* Covers from elsewhere on the same screen: a FLAC file's own PICTURE block
 * (put there by metaflac), then an MP3 without a tag beside a "Folder.PNG".
 * Both show on the cover page, each with its own picture. */
TEST_F(CoverAndLyrics, FlacPictureAndFolderPicture)
{
    ASSERT_TRUE(orvo_test::file_exists(orvo_test::fixture("COVER_FIXTURES", "long.flac")));
    ASSERT_TRUE(orvo_test::file_exists(orvo_test::playback_fixture("long.mp3")));
    std::string flac = dir / "song.flac", red = dir / "red.png";
    orvo_test::write_file(flac, orvo_test::read_file(orvo_test::fixture("COVER_FIXTURES", "long.flac")));
    one_colour_png(red, 0xffe01010u);
    ASSERT_EQ(system(("metaflac '--import-picture-from=3||||" + red + "' '" + flac + "'").c_str()), 0);
    fs::create_directories(dir / "album");
    std::string mp3 = dir / "album/song.mp3";
    orvo_test::write_file(mp3, orvo_test::read_file(orvo_test::playback_fixture("long.mp3")));
    one_colour_png(dir / "album/Folder.PNG", 0xff10e010u);

    auto env = no_lyrics_server();
    env.push_back({"VELK_SHOTS", shots});
    int status = run_script({mp3, flac},
                            "2000 shot flac\n2300 press 0x800\n4600 shot folder\n"
                            "4900 press 0x200\n5400 press 0x100\n",
                            env);
    ASSERT_NE(status, -1000) << "the player did not end";
    ASSERT_EQ(status, 0) << err;
    orvo_test::Shot flac_shot = orvo_test::read_shot(shots + "/flac.png");
    orvo_test::Shot folder_shot = orvo_test::read_shot(shots + "/folder.png");
    ASSERT_TRUE(flac_shot.ok());
    ASSERT_TRUE(folder_shot.ok());
    const orvo_test::Box big = {10, 36, 144, 144};
    EXPECT_EQ(red_in(flac_shot, big.x, big.y, big.w, big.h), 144u * 144u) << "the FLAC's picture";
    EXPECT_EQ(red_in(folder_shot, big.x, big.y, big.w, big.h, true), 144u * 144u) << "the folder's picture";
    EXPECT_EQ(red_in(folder_shot, big.x, big.y, big.w, big.h), 0u) << "the FLAC's picture is still shown";
}

/* Next track every 100 ms, 60 times, on the now-playing screen, against a
 * lyrics server that accepts and never answers: each change asks for the
 * new track's lyrics, and the fetch of the track before ends with its
 * connection. Connections open at once stay within the bound of fetches
 * (8) all along, and the run's peak resident memory is printed. */
TEST_F(CoverAndLyrics, QuickTrackChangesAgainstASilentServer)
{
    std::string audio_bytes = orvo_test::read_file(orvo_test::playback_fixture("long.mp3"));
    ASSERT_FALSE(audio_bytes.empty());
    std::vector<std::string> tracks;
    for (int k = 0; k < 4; k++) {
        tracks.push_back(dir / ("t" + std::to_string(k) + ".mp3"));
        orvo_test::write_file(tracks.back(), audio_bytes);
    }
    orvo_test::SilentServer silent;
    ASSERT_GT(silent.port(), 0);
    std::atomic<bool> running{true};
    std::atomic<int> most_open{0};
    std::thread watch([&] {
        while (running) {
            most_open = std::max(most_open.load(), silent.open_connections());
            usleep(10000);
        }
    });
    std::string script;
    for (int k = 0; k < 60; k++)
        script += std::to_string(1500 + 100 * k) + " press 0x800\n";
    script += "8000 press 0x100\n";
    orvo_test::PlayerRun run = orvo_test::run_player_measured(
        dir.path(), prog, tracks, script,
        {{"ORVO_LYRICS_HOST", silent.host()}, {"VELK_HTTP_CONNECT_TIMEOUT", "60000"}, {"VELK_HTTP_IDLE_TIMEOUT", "60000"}},
        orvo_test::kPlayerRunLimitMs);
    running = false;
    watch.join();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_GE(silent.connections(), 2) << "the lyrics were not asked for";
    EXPECT_LE(most_open.load(), 8);
    printf("60 track changes: %d connections, at most %d open at once; peak resident memory %ld KiB\n",
           silent.connections(), most_open.load(), run.rss_kib);
}

}  // namespace
