/* The now-playing screen's text templates and seek bar value, with a track
 * "open" through a handle installed in play_handle (no decoding happens). */
#include <string.h>

#include <string>

#include "player/playback/view_play.h"
#include "player/skin/skin_names.h"
#include "tests/common/fake_track.h"
#include "tests/playback/playback_test_util.h"

using playback_test::PlaybackTest;

namespace {

class Template : public PlaybackTest {
protected:
    /* A five-minute track at pos ms. */
    void open(decoder_tag *tag, int32_t pos)
    {
        track.open("", pos, 0, 44100, 44100 * 300, tag);
    }
    void TearDown() override
    {
        track.remove();
        snprintf(lang_selected, sizeof lang_selected, "%s", saved_lang.c_str());
        PlaybackTest::TearDown();
    }
    std::string expand(const char *format)
    {
        char out[1024];
        view_play_format(format, out, sizeof out, 0);
        return out;
    }
    orvo_test::FakeTrack track;
    std::string saved_lang = lang_selected;
};

TEST_F(Template, StoppedTrackInsertsNothingButStopped)
{
    // With no handle the keywords vanish and the literal text between them stays.
    EXPECT_EQ(expand("$title - $artist"), " - ");
    EXPECT_EQ(expand("$stopped"), "Stopped");
    EXPECT_EQ(expand("$mins:$02secs $album"), ": ");
    char title[] = "T", artist[] = "A";
    decoder_tag tag = {title, artist, nullptr, nullptr, nullptr, nullptr};
    open(&tag, 0);
    EXPECT_EQ(expand("[$stopped]"), "[]");
    EXPECT_EQ(expand("$title - $artist"), "T - A");
}

TEST_F(Template, MinutesAndSecondsByLanguage)
{
    // 187000 ms is 3 * 60 + 7 seconds, so both fields have one digit and missing zero padding
    // would show.
    open(nullptr, 187000);
    snprintf(lang_selected, sizeof lang_selected, "ko");
    EXPECT_EQ(expand("$mins분 $secs초"), "3분 7초");
    for (const char *lang : {"en", "ja", ""}) {
        snprintf(lang_selected, sizeof lang_selected, "%s", lang);
        EXPECT_EQ(expand("$mins분 $secs초"), "03:07") << lang;
    }
    /* Only that exact format is replaced. */
    EXPECT_EQ(expand("$mins분 $secs초 "), "3분 7초 ");
}

TEST_F(Template, SecondsAroundTheMinute)
{
    struct Case {
        int32_t pos;
        const char *format, *text;
    };
    // Times are cut, not rounded: 59999 ms is still 0 minutes 59 seconds. Seconds are the rest
    // after whole minutes, so 61000 ms gives 1.
    const Case cases[] = {
        {59999, "$02secs", "59"}, {59999, "$mins", "0"},   {60000, "$02secs", "00"},
        {60000, "$mins", "1"},    {60000, "$02mins", "01"}, {61000, "$secs", "1"},
    };
    for (const Case &c : cases) {
        open(nullptr, c.pos);
        EXPECT_EQ(expand(c.format), c.text) << c.pos << " " << c.format;
    }
}

TEST_F(Template, DollarsKeywordsAndMissingTags)
{
    char title[] = "Song", empty[] = "";
    decoder_tag tag = {title, empty, nullptr, nullptr, nullptr, nullptr};
    open(&tag, 0);
    struct Case {
        const char *format, *text;
    };
    // A keyword ends where its name ends, without a word boundary, so "$titles" is the title and
    // an "s". A "$" that starts no keyword stays as text, which is why "$$title" keeps its first
    // one. An empty artist and a null album both give the placeholder.
    const Case cases[] = {
        {"$$title", "$Song"},
        {"$titles", "Songs"},
        {"$artist/$album", "(未知)/(未知)"},
        {"$标题 $艺术家 $Album $Time $Battery", "标题 艺术家 Album Time Battery"},
        {"100$", "100$"},
        {"$x$", "$x$"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(expand(c.format), c.text) << c.format;
    open(nullptr, 0);
    EXPECT_EQ(expand("$title|$artist|$album"), "(未知)|(未知)|(未知)");
}

TEST_F(Template, LengthAndFileName)
{
    struct Case {
        int64_t length;   /* frames at 44 100 Hz; negative: unknown */
        const char *path, *format, *text;
    };
    const Case cases[] = {
        {245LL * 44100, "/m/a.mp3", "$lmins:$lsecs", "4:5"},
        {245LL * 44100, "/m/a.mp3", "$02lmins:$02lsecs", "04:05"},
        {245LL * 44100 - 1, "/m/a.mp3", "$02lmins:$02lsecs", "04:04"},
        {3600LL * 44100, "/m/a.mp3", "$lmins $02lsecs", "60 00"},
        {0, "/m/a.mp3", "$02lmins:$02lsecs", "00:00"},
        /* An unknown length leaves out its keywords and the text about
         * them, up to the keywords beside them. */
        {-1, "/m/a.mp3", "[$lmins:$lsecs $02lmins:$02lsecs]", ""},
        {INT64_MAX, "/m/a.mp3", "[$lmins:$lsecs]", ""},
        {-1, "/m/a.mp3", "$02mins:$02secs / $02lmins:$02lsecs", "01:02"},
        {-1, "/m/a.mp3", "/ $02lmins:$02lsecs", ""},
        {-1, "/m/a.mp3", "$file ($lmins min) $$ $02secs.", "a02."},
        {-1, "/m/a.mp3", "$02mins:$02secs", "01:02"},
        /* The older keywords keep their matches beside the new ones. */
        {245LL * 44100, "/m/a.mp3", "$02mins:$02secs / $02lmins:$02lsecs", "01:02 / 04:05"},
        {245LL * 44100, "/m/a.mp3", "$lminsx $files", "4x as"},
        {245LL * 44100, "/music/01 Dawn Song.mp3", "$file", "01 Dawn Song"},
        {245LL * 44100, "rel/x.tar.flac", "$file", "x.tar"},
        {245LL * 44100, "/m/noext", "$file", "noext"},
        {245LL * 44100, "/m/.hidden", "$file", ".hidden"},
        {245LL * 44100, "/m.d/track", "$file", "track"},
    };
    for (const Case &c : cases) {
        open(nullptr, 62000);
        track.handle.length = c.length;
        snprintf(play_fpath, sizeof play_fpath, "%s", c.path);
        EXPECT_EQ(expand(c.format), c.text) << c.format << " " << c.length << " " << c.path;
    }
    /* An unknown rate gives no length either. */
    open(nullptr, 0);
    track.handle.rate = 0;
    EXPECT_EQ(expand("[$lmins$02lsecs]"), "");
    EXPECT_EQ(expand("$02mins:$02secs / $02lmins:$02lsecs"), "00:00");
}

TEST_F(Template, NewKeywordsInsertNothingWhileStopped)
{
    // The path of the last track is still set, so "$file" has to depend on the open handle and not
    // on play_fpath alone.
    snprintf(play_fpath, sizeof play_fpath, "%s", "/m/last.mp3");
    EXPECT_EQ(expand("[$lmins|$lsecs|$02lmins|$02lsecs|$file]"), "[||||]");
}

/* The screen expands every keyword of the table that the checker reads:
 * with a track open none of them stands as it was written, and each is
 * matched as itself, also with more letters behind it, never as a shorter
 * keyword that begins it. */
TEST_F(Template, KnowsEveryKeywordOfTheSharedTable)
{
    char title[] = "T", artist[] = "A", album[] = "B";
    decoder_tag tag = {title, artist, album, nullptr, nullptr, nullptr};
    open(&tag, 61000);
    snprintf(play_fpath, sizeof play_fpath, "%s", "/m/song.mp3");
    const char *const *words = skin_screen_of("play")->keywords;
    for (int i = 0; words[i] != nullptr; i++) {
        std::string format = std::string("<$") + words[i] + ">";
        std::string text = expand(format.c_str());
        EXPECT_NE(text, format) << words[i];
        if (strcmp(words[i], "stopped") != 0) {
            EXPECT_NE(text, "<>") << words[i];
        }
        EXPECT_EQ(skin_match_keyword(words, words[i]), i) << words[i];
        std::string longer = std::string("<$") + words[i] + "xyz>";
        EXPECT_EQ(expand(longer.c_str()), text.substr(0, text.size() - 1) + "xyz>") << words[i];
    }
}

TEST_F(Template, LongExpansionIsCut)
{
    std::string format(2000, 'x');
    char out[1024];
    view_play_format(format.c_str(), out, sizeof out, 0);
    EXPECT_EQ(strlen(out), 1023u);
    // Seven letters and the terminator fill the 8 bytes exactly.
    char small[8];
    view_play_format("$stopped and more", small, sizeof small, 0);
    EXPECT_STREQ(small, "Stopped");
}

/* The 1023-byte limit or the 511 bytes kept of a tag falling inside a
 * character drop that character whole: the screen never draws half of it. */
TEST_F(Template, CutDropsACharacterWhole)
{
    struct Case {
        size_t pad;         /* ASCII bytes before the three-byte "中" */
        size_t want;
    };
    const Case cases[] = {{1020, 1023}, {1021, 1021}, {1022, 1022}, {1023, 1023}};
    for (const Case &c : cases) {
        std::string format(c.pad, 'a');
        format += "中b";
        EXPECT_EQ(expand(format.c_str()).size(), c.want) << c.pad;
    }
    /* A title of 600 bytes: 509 ASCII bytes, then "中" across byte 511. */
    std::string long_title(509, 't');
    long_title += "中中中";
    long_title += std::string(600 - long_title.size(), 'u');
    decoder_tag tag = {&long_title[0], nullptr, nullptr, nullptr, nullptr, nullptr};
    open(&tag, 0);
    EXPECT_EQ(expand("$title"), std::string(509, 't'));
    EXPECT_EQ(expand("<$title>"), "<" + std::string(509, 't') + ">");
}

TEST(SeekBar, PermillageOfThePosition)
{
    // 4410000 frames at 44100 Hz last 100 seconds, so 50000 ms is half way, or 500 of 1000.
    EXPECT_EQ(view_play_seek_permillage(4410000, 44100, 50000), 500);
    EXPECT_EQ(view_play_seek_permillage(4410000, 44100, 0), 0);
    EXPECT_EQ(view_play_seek_permillage(4410000, 44100, 100000), 1000);
    // One frame lasts about 0.02 ms, so 5000 ms against it would give a ratio far above 1000; it
    // counts as no length, like zero and negative values.
    for (int64_t length : {1, 0, -1})
        EXPECT_EQ(view_play_seek_permillage(length, 44100, 5000), 0) << length;
}

}  // namespace
