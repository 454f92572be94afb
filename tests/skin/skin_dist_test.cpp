/* The default skin packages of the program folder (build/dist/skins) and
 * orvo-skin-check run on them and on a faulty package. */
#include "tests/skin/skin_fixture.h"

#include <sys/wait.h>

#include <algorithm>

namespace {

std::string aqua()
{
    return skin_test_env("ORVO_DIST", "dist") + "/skins/Aqua_Ver0.4.zip";
}

std::string night()
{
    return skin_test_env("ORVO_DIST", "dist") + "/skins/Night";
}

const SkinElement *find(const SkinPage &page, const char *name, const char *action = nullptr)
{
    for (uint32_t i = 0; i < page.element_count; i++) {
        const SkinElement &e = page.elements[i];
        if (strcmp(e.name, name) == 0 && (!action || (e.action && strcmp(e.action, action) == 0)))
            return &e;
    }
    return nullptr;
}

bool has_format(const SkinPage &page, const char *keyword)
{
    for (uint32_t i = 0; i < page.element_count; i++) {
        const char *f = page.elements[i].format;
        if (f && strstr(f, keyword))
            return true;
    }
    return false;
}

/* Every picture was found, every box lies on the 320 x 240 screen, and a
 * scroll gauge with the action answers touch inside its box. */
void check_page(const std::string &what, const SkinPage &page, const char *gauge_action)
{
    for (uint32_t i = 0; i < page.element_count; i++) {
        const SkinElement &e = page.elements[i];
        if (e.src) {
            EXPECT_NE(e.image, nullptr) << what << ": " << e.src;
        }
        EXPECT_TRUE(e.x >= 0 && e.y >= 0 && e.x + e.width <= 320 && e.y + e.height <= 240)
            << what << ": element " << i << " <" << e.name << ">";
    }
    const SkinElement *g = find(page, "scroll", gauge_action);
    ASSERT_NE(g, nullptr) << what << ": no " << gauge_action << " gauge";
    EXPECT_NE(g->type, nullptr);
    EXPECT_EQ(skin_get_scroll_permillage(g, g->x, g->y), 0) << what;
    EXPECT_EQ(skin_get_scroll_permillage(g, g->x + g->width - 1, g->y + g->height - 1), 1000) << what;
    EXPECT_NE(find(page, "scroll", "battery"), nullptr) << what;
    EXPECT_TRUE(has_format(page, "$time")) << what;
}

/* The overlay messages are drawn from the bottom edge up, 18 pixels each:
 * the default packages keep the bottom 24 pixels free for them. Every
 * element box and every picture other than the full-screen background ends
 * above that strip. */
const int kStripTop = 216;

void check_strip(const std::string &what, const SkinPage &page)
{
    for (uint32_t i = 0; i < page.element_count; i++) {
        const SkinElement &e = page.elements[i];
        if (e.image && e.y == 0 && e.image->height == 240)
            continue; /* the background */
        int bottom = e.y + e.height;
        if (e.image)
            bottom = std::max(bottom, e.y + (int)e.image->height);
        EXPECT_LE(bottom, kStripTop) << what << ": element " << i << " \"" << e.name << "\" at y " << e.y;
    }
}

/* Texts that only mean something while a track is open are shown only then:
 * nothing such as "분 초" dangles while stopped. */
void check_position_texts(const std::string &what, const SkinPage &page)
{
    for (uint32_t i = 0; i < page.element_count; i++) {
        const SkinElement &e = page.elements[i];
        if (e.format && (strstr(e.format, "mins") || strstr(e.format, "secs"))) {
            EXPECT_STREQ(e.show, "play") << what << ": \"" << e.format << "\"";
        }
    }
}

void check_list_part(const std::string &pkg)
{
    PartPtr list(skin_read_part(pkg.c_str(), "list"));
    ASSERT_TRUE(list) << pkg;
    ASSERT_EQ(list->page_count, 1u);
    const SkinPage &page = list->pages[0];
    check_page(pkg + " list", page, "list");
    check_strip(pkg + " list", page);
    unsigned rows = 0;
    for (uint32_t i = 0; i < page.element_count; i++)
        rows += strcmp(page.elements[i].name, "item") == 0;
    EXPECT_EQ(rows, 7u);
    for (const char *kw : {"$title", "$path", "$battery"})
        EXPECT_TRUE(has_format(page, kw)) << pkg << " " << kw;
}

/* The transport buttons of a page: play while paused, pause while playing. */
void check_buttons(const std::string &what, const SkinPage &page)
{
    for (const char *action : {"stop", "prev", "next", "list"})
        EXPECT_NE(find(page, "button", action), nullptr) << what << " " << action;
    const SkinElement *play = find(page, "button", "play");
    const SkinElement *pause = find(page, "button", "pause");
    ASSERT_TRUE(play && pause) << what;
    EXPECT_STREQ(play->show, "pause");
    EXPECT_STREQ(pause->hide, "pause");
}

/* The play part of both packages. Pages are tried from the lowest number,
 * so the order is the order of richness: lyrics (with a small cover when
 * there is one), the cover, then the plain page that every track allows
 * and that the next-page key always reaches. */
void check_play_part(const std::string &name, const std::string &pkg)
{
    PartPtr play(skin_read_part(pkg.c_str(), "play"));
    ASSERT_TRUE(play) << name;
    ASSERT_EQ(play->page_count, 3u) << name;
    const char *shows[] = {"lyrics", "album_cover", nullptr};
    for (uint32_t i = 0; i < 3; i++) {
        const SkinPage &page = play->pages[i];
        std::string what = name + " play " + std::to_string(i);
        EXPECT_EQ(page.number, (int)i);
        if (shows[i]) {
            EXPECT_STREQ(page.show, shows[i]) << what;
        } else {
            EXPECT_EQ(page.show, nullptr) << what;
        }
        EXPECT_EQ(page.hide, nullptr) << what;
        check_page(what, page, "play");
        check_strip(what, page);
        check_position_texts(what, page);
        EXPECT_TRUE(has_format(page, "$title")) << what;
        /* The position and the track's length. */
        EXPECT_TRUE(has_format(page, "$mins") || has_format(page, "$02mins")) << what;
        EXPECT_TRUE(has_format(page, "$lmins") || has_format(page, "$02lmins")) << what;
    }
    check_buttons(name + " play 0", play->pages[0]);
    check_buttons(name + " play 2", play->pages[2]);
    EXPECT_TRUE(has_format(play->pages[2], "$artist"));
    EXPECT_TRUE(has_format(play->pages[2], "$album"));
    EXPECT_TRUE(has_format(play->pages[2], "$stopped"));
    EXPECT_NE(find(play->pages[0], "album_cover"), nullptr) << name;
    EXPECT_NE(find(play->pages[1], "album_cover"), nullptr) << name;
    const SkinElement *lyrics = find(play->pages[0], "lyrics");
    ASSERT_NE(lyrics, nullptr) << name;
    /* three lines: room for each line box (band / 3) to hold its text */
    int band = lyrics->height - (lyrics->font_size / 2) * 2;
    EXPECT_GE(band / 3, lyrics->font_size) << name;
}

TEST_F(SkinTest, AquaPackage)
{
    check_list_part(aqua());
    check_play_part("Aqua", aqua());
}

TEST_F(SkinTest, NightPackage)
{
    check_list_part(night());
    check_play_part("Night", night());
}

TEST_F(SkinTest, CheckerFindsNoProblemInDefaultPackages)
{
    std::string out;
    for (const std::string &pkg : {aqua(), night()}) {
        EXPECT_EQ(skin_test_run_check(pkg, &out), 0) << out;
        EXPECT_NE(out.find("no problems found"), std::string::npos) << out;
    }
    EXPECT_EQ(skin_test_run_check(aqua() + " play --render " + path("shots"), &out), 0) << out;
    for (int i = 0; i < 3; i++) {
        struct stat st;
        std::string png = path("shots/play-" + std::to_string(i) + ".png");
        EXPECT_EQ(stat(png.c_str(), &st), 0) << png << "\n" << out;
    }
    struct stat st;
    EXPECT_NE(stat(path("shots/list-0.png").c_str(), &st), 0);
}

TEST_F(SkinTest, CheckerReportsProblems)
{
    std::string pkg = zip("faulty.zip", {
        {"play.xml", "<skin version=\"0.1\">\n<img src=\"img/none.png\"/>\n<img src=\"bad.png\"/>\n</skin>"},
        {"play-1.xml", "<skin version=\"0.1\">\n\n<text x=\"4\" font_color=\"#12345G\"/>\n</skin>"},
        {"list.xml", "<skin version=\"0.3\"/>"},
        {"bad.png", "not a picture"},
    });
    std::string out;
    EXPECT_EQ(skin_test_run_check(pkg, &out), 1) << out;
    for (const char *want : {
             "play-1.xml", "part play, number 1: REJECTED: line 3: element \"text\", attribute \"font_color\": "
                           "malformed colour \"#12345G\"",
             "part list, number 0: REJECTED: line 1: skin version \"0.3\" is not \"0.1\"",
             "part list: every page is rejected",
             "src \"img/none.png\" names no file of the package",
             "bad picture: bad.png cannot be decoded",
             "5 problems found",
         })
        EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
    EXPECT_EQ(skin_test_run_check(pkg + " list", &out), 1) << out;
    EXPECT_EQ(out.find("play.xml"), std::string::npos) << out;
    EXPECT_EQ(skin_test_run_check(path("no-such-package"), &out), 2) << out;
}

/* Extreme boxes, sizes and font sizes drawn by the checker's previews: no
 * overflow (the sanitizer build reports one as a runtime error). */
TEST_F(SkinTest, CheckerRendersExtremeGeometry)
{
    std::string body;
    for (const char *v : {"2147483647", "-2147483648"}) {
        std::string box = std::string(" x=\"") + v + "\" y=\"" + v + "\" width=\"" + v + "\" height=\"" + v +
                          "\" font_size=\"" + v + "\"";
        body += "<lyrics" + box + "/><album_cover" + box + "/><text format=\"$title\"" + box + "/>" +
                "<scroll type=\"fill-x\" action=\"play\"" + box + "/><rect" + box + "/><list" + box + "/>";
    }
    std::string pkg = zip("extreme.zip", {{"play.xml", "<skin version=\"0.1\" debug=\"1\">" + body + "</skin>"},
                                          {"list.xml", "<skin version=\"0.1\" debug=\"1\">" + body + "</skin>"}});
    std::string out;
    EXPECT_EQ(skin_test_run_check(pkg + " --render " + path("shots"), &out), 0) << out;
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    struct stat st;
    for (const char *shot : {"shots/play-0.png", "shots/list-0.png"})
        EXPECT_EQ(stat(path(shot).c_str(), &st), 0) << shot << "\n" << out;
}

}  // namespace
