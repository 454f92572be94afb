/* orvo-skin-check's warnings about names the player does not know (with
 * file and line), its exit statuses, and the shared name tables checked
 * against what the player's screens really do with each name. */
#include "tests/skin/skin_fixture.h"

#include <sys/wait.h>

#include "platform/fb.h"
#include "player/lists/list.h"
#include "player/playback/view_play.h"
#include "player/skin/skin_names.h"

namespace {


// Counts the places where what begins in text. Each search resumes one character after the last
// hit, so overlapping occurrences count separately.
size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

/* Pages with a typo on known lines; the other lines are right, some of them
 * only by the player's prefix rule ($titles is $title and an s). */
const char *const typo_play =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"                 /* 1 */
    "<skin version=\"0.1\" show=\"lyric\" colour=\"#000000\">\n"   /* 2 */
    "  <txet x=\"1\" format=\"$title\"/>\n"                        /* 3 */
    "  <text x=\"1\" font-size=\"12\" format=\"$title\"/>\n"       /* 4 */
    "  <text format=\"by $albm\"/>\n"                              /* 5 */
    "  <button action=\"nxt\"/>\n"                                 /* 6 */
    "  <scroll type=\"fil-x\" action=\"play\"/>\n"                 /* 7 */
    "  <text show=\"pause\" hide=\"paused\"/>\n"                   /* 8 */
    "  <text format=\"$titles $$title $5 $ $Albums $02secs\"/>\n"  /* 9 */
    "  <text format=\"$mins분 $secs초 $标题$标題\"/>\n"            /* 10 */
    "  <scroll type=\"move-x\" action=\"next\"/>\n"                /* 11 */
    "  <list x=\"0\"/>\n"                                          /* 12 */
    "</skin>\n";

const char *const typo_list =
    "<skin version=\"0.1\">\n"                                     /* 1 */
    "  <text format=\"$title $artist\"/>\n"                        /* 2 */
    "  <text format=\"$program_versions $Path\"/>\n"               /* 3 */
    "  <scroll type=\"move-y\" action=\"lst\"/>\n"                 /* 4 */
    "</skin>\n";

// One warning the checker must print. The text may be only the beginning of the message, because
// the output is searched for it as a substring.
struct Expected {
    const char *file;
    int line;
    const char *text;
};

const Expected typo_warnings[] = {
    {"play.xml", 2, "show word \"lyric\" of the page is not known: it has no effect (did you mean \"lyrics\"?)"},
    {"play.xml", 2, "attribute colour= of <skin> is not known: the player ignores it"},
    {"play.xml", 3, "element <txet> is not known: the player ignores it (did you mean <text>?)"},
    {"play.xml", 4, "attribute font-size= of <text> is not known: the player ignores it (did you mean font_size=?)"},
    {"play.xml", 5, "keyword $albm is not known on the now-playing screen: it shows as it stands "
                    "(did you mean $album?)"},
    {"play.xml", 6, "action \"nxt\" of <button> is not known: it has no effect (did you mean \"next\"?)"},
    {"play.xml", 7, "gauge type \"fil-x\" is not known: the gauge draws nothing (did you mean \"fill-x\"?)"},
    {"play.xml", 8, "hide word \"paused\" of <text> is not known: it has no effect (did you mean \"pause\"?)"},
    {"play.xml", 10, "keyword $标題 is not known on the now-playing screen"},
    {"play.xml", 11, "action \"next\" of <scroll> is not known: it has no effect"},
    {"list.xml", 2, "keyword $artist is not known on the list screen: it shows as it stands "
                    "(only the now-playing screen knows it)"},
    {"list.xml", 3, "keyword $Path is not known on the list screen: it shows as it stands (did you mean $path?)"},
    {"list.xml", 4, "action \"lst\" of <scroll> is not known: it has no effect (did you mean \"list\"?)"},
};

// Joins the parts into the checker's line format, for example "play.xml:6: warning: action ...".
// With file and line in the searched string, the right message at the wrong line does not pass.
std::string finding(const Expected &e, const char *kind)
{
    return std::string(e.file) + ":" + std::to_string(e.line) + ": " + kind + ": " + e.text;
}

// Runs the same two pages once as a zip and once as a folder, so both kinds of package must give
// the same findings, lines and status.
TEST_F(SkinTest, CheckerWarnsAboutUnknownNamesWithFileAndLine)
{
    std::string zipped = zip("typos.zip", {{"play.xml", typo_play}, {"list.xml", typo_list}});
    write("typos/play.xml", typo_play);
    write("typos/list.xml", typo_list);
    // The table has 13 entries, so 13 warnings are expected from the whole package.
    const size_t n = sizeof typo_warnings / sizeof typo_warnings[0];
    for (const std::string &pkg : {zipped, path("typos")}) {
        std::string out;
        // Status 3 means that there are warnings but no problems. Notes alone give 0 and a problem
        // gives 1, as the next test shows.
        EXPECT_EQ(skin_test_run_check(pkg, &out), 3) << out;
        for (const Expected &e : typo_warnings)
            EXPECT_NE(out.find(finding(e, "warning")), std::string::npos) << finding(e, "warning") << "\n" << out;
        /* Nothing else: the right lines of the pages give no warning. */
        EXPECT_EQ(count(out, ": warning: "), n) << out;
        // A known element on a screen that does not use it gets a note. It is checked apart from
        // the table because it must not add to the warning count.
        EXPECT_NE(out.find("play.xml:12: note: element <list> is not used by the now-playing screen"),
                  std::string::npos)
            << out;
        // Warnings are not problems: the summary still says that none were found and gives the
        // number of warnings behind it.
        EXPECT_NE(out.find("no problems found, " + std::to_string(n) + " warnings"), std::string::npos) << out;
        /* One part alone: only its warnings. */
        EXPECT_EQ(skin_test_run_check(pkg + " list", &out), 3) << out;
        // Must equal the number of list.xml entries in typo_warnings.
        EXPECT_EQ(count(out, ": warning: "), 3u) << out;
    }
}

// Each case is a small package of its own with the exit status it must give and one piece of
// output that proves the reason for it.
TEST_F(SkinTest, CheckerStatusOfNotesAndErrors)
{
    struct Case {
        const char *what;
        // Pairs of file name and content, in the form that zip() takes.
        std::vector<std::pair<std::string, std::string>> files;
        // 0 for no findings or only notes, 1 when there is an error, 3 when there are warnings
        // without an error. The second case has both, and there the error decides.
        int status;
        const char *want;   /* in the output */
    } cases[] = {
        {"notes only",
         {{"list.xml", "<skin version=\"0.1\" show=\"lyrics\">\n<lyrics/>\n<button action=\"next\"/>\n</skin>"},
          {"list-1.xml", "<skin version=\"0.1\"/>"}},
         0,
         "list.xml:2: note: element <lyrics> is not used by the list screen"},
        {"an error beside a warning",
         {{"play.xml", "<skin version=\"0.1\">\n<text x=\"12px\"/>\n</skin>"},
          {"play-1.xml", "<skin version=\"0.1\">\n\n<img actoin=\"play\"/>\n</skin>"}},
         1,
         "play-1.xml:3: warning: attribute actoin= of <img> is not known"},
        {"a part no screen loads",
         {{"plya.xml", "<skin version=\"0.1\"/>"}},
         3,
         "plya.xml: warning: part \"plya\" is loaded by no screen"},
        {"a clean page",
         {{"play.xml", "<skin version=\"0.1\" show=\"lyrics\">\n<text format=\"$Battery: $battery\"/>\n"
                       "<button action=\"list\" hide=\"play\"/>\n<scroll type=\"part-y-rev\" action=\"battery\"/>\n"
                       "</skin>"}},
         0,
         "no problems found\n"},
    };
    for (const Case &c : cases) {
        std::string pkg = zip(std::string("case.zip"), c.files);
        std::string out;
        EXPECT_EQ(skin_test_run_check(pkg, &out), c.status) << c.what << "\n" << out;
        EXPECT_NE(out.find(c.want), std::string::npos) << c.what << "\n" << out;
        // Only the word "warning" is ruled out here, since a package with notes also ends with
        // status 0.
        if (c.status == 0) {
            EXPECT_EQ(out.find("warning"), std::string::npos) << c.what << "\n" << out;
        }
        // Every case builds its package under the same name, so the old archive goes before the
        // next one is made.
        remove(pkg.c_str());
    }
}

// Stricter than the exit status alone: notes also leave it at 0, so the output is searched for
// both words.
TEST_F(SkinTest, CheckerFindsNothingToWarnInDefaultPackages)
{
    const std::string dist = skin_test_env("ORVO_DIST", "dist");
    for (const std::string &pkg : {dist + "/skins/Aqua_Ver0.4.zip", dist + "/skins/Night"}) {
        std::string out;
        EXPECT_EQ(skin_test_run_check(pkg, &out), 0) << out;
        EXPECT_EQ(out.find("warning"), std::string::npos) << out;
        EXPECT_EQ(out.find("note"), std::string::npos) << out;
    }
}

/* Every name of a screen's tables in one page of its part: the checker
 * takes each of them without a warning or a note. */
TEST_F(SkinTest, CheckerAcceptsEveryNameOfTheScreensTables)
{
    for (unsigned int i = 0; i < skin_screen_count; i++) {
        const SkinScreen &screen = skin_screens[i];
        SCOPED_TRACE(screen.part);
        /* The page words each on a page of their own, behind the first. */
        std::vector<std::pair<std::string, std::string>> files;
        // A page has a single show and a single hide attribute, so each word needs its own page.
        // The number comes from the files gathered so far: the first word goes to "-1", the second
        // to "-2". The plain name stays free for the page built below. As with the other tables
        // here, a null pointer ends the list.
        for (const char *const *w = screen.page_words; *w; w++)
            files.push_back({std::string(screen.part) + "-" + std::to_string(files.size() + 1) + ".xml",
                             "<skin version=\"0.1\" show=\"" + std::string(*w) + "\" hide=\"" + *w + "\"/>\n"});
        std::string page = "<skin version=\"0.1\">\n";
        for (const char *const *e = screen.elements; *e; e++)
            page += "<" + std::string(*e) + "/>\n";
        // The bracket behind the keyword ends the name, so the exact table entry is tested and not
        // a longer name that begins with it.
        for (const char *const *k = screen.keywords; *k; k++)
            page += "<text format=\"[$" + std::string(*k) + "]\"/>\n";
        // The gauge type is a known one, so a warning on such a line can only concern the action.
        for (const char *const *a = screen.gauge_actions; *a; a++)
            page += "<scroll type=\"fill-x\" action=\"" + std::string(*a) + "\"/>\n";
        for (const char *const *a = screen.press_actions; *a; a++)
            page += "<button action=\"" + std::string(*a) + "\"/>\n";
        for (const char *const *w = screen.element_words; *w; w++)
            page += "<text show=\"" + std::string(*w) + "\" hide=\"" + *w + "\"/>\n";
        page += "</skin>\n";
        files.push_back({std::string(screen.part) + ".xml", page});
        std::string pkg = zip(std::string(screen.part) + ".zip", files);
        std::string out;
        EXPECT_EQ(skin_test_run_check(pkg, &out), 0) << page << out;
        EXPECT_EQ(out.find("warning"), std::string::npos) << page << out;
        EXPECT_EQ(out.find("note"), std::string::npos) << page << out;
        EXPECT_NE(out.find("no problems found"), std::string::npos) << out;
    }
}

/* The tables against the screens: every keyword of a screen's table is
 * taken by that screen's expansion (the "$" does not stand), and a name
 * outside it is not. Each keyword is matched as itself, also with more
 * letters behind it (the prefix rule): no shorter keyword that begins it
 * shadows it. */
TEST(SkinNames, KeywordsAreTheScreensOwn)
{
    const SkinScreen *list = skin_screen_of("list"), *play = skin_screen_of("play");
    ASSERT_TRUE(list && play);
    char out[1024];
    for (const char *const *k = list->keywords; *k; k++) {
        // The "|" ends the keyword, so nothing behind it can be read as part of the name. If the
        // expansion does not take the name, its "$" is still in the output.
        std::string format = std::string("$") + *k + "|";
        view_list_expand(nullptr, format.c_str(), out, sizeof out);
        EXPECT_EQ(strchr(out, '$'), nullptr) << *k << " -> " << out;
    }
    for (const char *const *k = play->keywords; *k; k++) {
        std::string format = std::string("$") + *k + "|";
        view_play_format(format.c_str(), out, sizeof out, 0);
        EXPECT_EQ(strchr(out, '$'), nullptr) << *k << " -> " << out;
    }
    // The returned index must be the entry's own, both for the bare name and with an "s" added:
    // "title" and "titles" give the same index. This also keeps duplicates out of a table, since
    // one name cannot return two indexes.
    for (const SkinScreen *screen : {list, play}) {
        for (int i = 0; screen->keywords[i] != nullptr; i++) {
            const std::string k = screen->keywords[i];
            EXPECT_EQ(skin_match_keyword(screen->keywords, k.c_str()), i) << screen->part << " $" << k;
            EXPECT_EQ(skin_match_keyword(screen->keywords, (k + "s").c_str()), i) << screen->part << " $" << k;
        }
    }
    // Names the list screen must leave alone: a misspelling, a keyword of the other screen and one
    // with the wrong case. The whole format has to come back unchanged.
    for (const char *other : {"albm", "artist", "Path"}) {
        std::string format = std::string("$") + other;
        view_list_expand(nullptr, format.c_str(), out, sizeof out);
        EXPECT_EQ(format, out);
        EXPECT_EQ(skin_match_keyword(list->keywords, other), -1) << other;
    }
    EXPECT_EQ(skin_match_keyword(play->keywords, "albm"), -1);
}

/* Every gauge type of the table draws a gauge; any other type draws none,
 * and the checker warns about exactly those. The picture fills the box: the
 * reversed part types cut it at the box's offsets. */
TEST_F(SkinTest, GaugeTypesAreTheDrawnOnes)
{
    // The picture has the size of the gauge box, 100 by 100. The framebuffer is 120 by 120, which
    // leaves 10 pixels free on each side of the box at 10, 10.
    image *img = image_create(100, 100);
    ASSERT_NE(img, nullptr);
    for (unsigned i = 0; i < 100u * 100u; i++)
        img->pixels[i] = 0xFF000000u;
    framebuffer *fb = fb_create(120, 120);
    ASSERT_NE(fb, nullptr);
    /* The page format's gauge words (fill, move or part, an axis, and
     * "-rev" for the reversed sense) and the table's own draw; near misses
     * do not. */
    std::vector<std::pair<std::string, bool>> types;
    // Three kinds, two axes and two senses make 12 types. They are spelled out here independently
    // of the table, so a type missing from the table is noticed too.
    for (const char *kind : {"fill", "move", "part"})
        for (const char *axis : {"-x", "-y"})
            for (const char *sense : {"", "-rev"})
                types.push_back({std::string(kind) + axis + sense, true});
    for (const char *const *t = skin_gauge_types; *t; t++)
        types.push_back({*t, true});
    for (const char *other : {"fil-x", "fill-X", "fill-x ", "fill-rev", "part-x-", "move"})
        types.push_back({other, false});
    std::string page = "<skin version=\"0.1\">\n";
    for (const auto &type : types)
        page += "<scroll type=\"" + type.first + "\" action=\"play\"/>\n";
    page += "</skin>\n";
    std::string out;
    // The exit status is not checked, because the near misses are meant to cause warnings.
    skin_test_run_check(zip("gauges.zip", {{"play.xml", page}}), &out);
    for (size_t i = 0; i < types.size(); i++) {
        const char *type = types[i].first.c_str();
        SkinElement e = {};
        strcpy(e.name, "scroll");
        e.x = e.y = 10;
        e.width = e.height = 100;
        // The field is not const, hence the cast. The string belongs to types, which outlives the
        // element.
        e.type = (char *)type;
        e.image = img;
        // Half way along the scale of 0 to 1000.
        e.permillage = 500;
        // Cleared for every type, or pixels left by the previous gauge would count as drawn.
        fb_clear(fb, 0xFFFF);
        skin_common_behavior(&e, fb);
        bool drawn = false;
        for (unsigned p = 0; p < 120u * 120u; p++)
            drawn = drawn || fb->pixels[p] != 0xFFFF;
        EXPECT_EQ(drawn, types[i].second) << type;
        std::string warning = "play.xml:" + std::to_string(i + 2) + ": warning: gauge type \"" + type + "\" is not known";
        // Drawing, the checker's silence and the table must agree for each type: "fill-x" draws,
        // gives no warning and is in the table, while "fil-x" fails all three.
        EXPECT_EQ(drawn, out.find(warning) == std::string::npos) << type << "\n" << out;
        EXPECT_EQ(drawn, skin_name_in(skin_gauge_types, type) == 1) << type;
    }
    fb_free(fb);
    image_free(img);
}

}  // namespace
