/* The now-playing screen's text templates and seek bar value, with a track
 * "open" through a handle installed in play_handle (no decoding happens). */
#include <string.h>

#include <string>

#include "player/playback/view_play.h"
#include "tests/playback/playback_test_util.h"

using playback_test::PlaybackTest;

namespace {

class Template : public PlaybackTest {
protected:
    void open(decoder_tag *tag, int32_t pos)
    {
        handle = decoder_handle{};
        handle.rate = 44100;
        handle.length = 44100 * 300;
        handle.tag = tag;
        pthread_mutex_lock(&play_lock);
        play_handle = &handle;
        play_pos = pos;
        pthread_mutex_unlock(&play_lock);
    }
    void TearDown() override
    {
        pthread_mutex_lock(&play_lock);
        play_handle = nullptr;
        play_pos = 0;
        pthread_mutex_unlock(&play_lock);
        snprintf(lang_selected, sizeof lang_selected, "%s", saved_lang.c_str());
        PlaybackTest::TearDown();
    }
    std::string expand(const char *format)
    {
        char out[1024];
        view_play_format(format, out, sizeof out, 0);
        return out;
    }
    decoder_handle handle;
    std::string saved_lang = lang_selected;
};

TEST_F(Template, StoppedTrackInsertsNothingButStopped)
{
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

TEST_F(Template, LongExpansionIsCut)
{
    std::string format(2000, 'x');
    char out[1024];
    view_play_format(format.c_str(), out, sizeof out, 0);
    EXPECT_EQ(strlen(out), 1023u);
    char small[8];
    view_play_format("$stopped and more", small, sizeof small, 0);
    EXPECT_STREQ(small, "Stopped");
}

TEST(SeekBar, PermillageOfThePosition)
{
    EXPECT_EQ(view_play_seek_permillage(4410000, 44100, 50000), 500);
    EXPECT_EQ(view_play_seek_permillage(4410000, 44100, 0), 0);
    EXPECT_EQ(view_play_seek_permillage(4410000, 44100, 100000), 1000);
    for (int64_t length : {1, 0, -1})
        EXPECT_EQ(view_play_seek_permillage(length, 44100, 5000), 0) << length;
}

}  // namespace
