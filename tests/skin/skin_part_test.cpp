/* Packages: page order, what is a page file, rejected pages, pictures in
 * archives and folders, the availability test and the package filter. */
#include "tests/skin/skin_fixture.h"

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// A page with one img element and no src, whose x value serves as a marker: page_with_x(11) gives
// x="11", so a test can tell from elements[0].x which file a parsed page came from.
std::string page_with_x(int x)
{
    return "<skin version=\"0.1\"><img x=\"" + std::to_string(x) + "\"/></skin>";
}

/* The files of a package whose part list has pages 0, 1, 2 (marked by the x
 * of their only element: 10, 11, 12) plus names that are not page files. */
Members ordered_package()
{
    // Page 2 is stored before page 0, so pages kept in storage order would fail the test. The test
    // expects list1.txt, marked 11, as page 1, so neither the dash nor the .xml ending is required
    // there. The marks 90 to 93 belong to names that must not load: another case, a dash without a
    // number, a sub-folder.
    return {
        {"list-2.xml", page_with_x(12)}, {"list.xml", page_with_x(10)}, {"list1.txt", page_with_x(11)},
        {"List.xml", page_with_x(90)},   {"list.XML", page_with_x(91)}, {"list-.xml", page_with_x(92)},
        {"images/list.xml", page_with_x(93)},
    };
}

class SkinPartTest : public SkinTest {
protected:
    // The counterpart of zip() for a folder package. Names must be those of files: write() makes
    // the parent folders itself, and a name ending in a slash would fail in its fopen.
    std::string folder(const std::string &rel, const Members &files)
    {
        for (const auto &f : files)
            write(rel + "/" + f.first, f.second);
        return path(rel);
    }
};

TEST_F(SkinPartTest, PagesOrderedByNumberInArchiveAndFolder)
{
    for (const std::string &pkg : {zip("o.zip", ordered_package()), folder("o", ordered_package())}) {
        PartPtr part(skin_read_part(pkg.c_str(), "list"));
        ASSERT_TRUE(part) << pkg;
        // An assertion that stops the test, as the loop below indexes three pages.
        ASSERT_EQ(part->page_count, 3u) << pkg;
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(part->pages[i].number, i) << pkg;
            ASSERT_EQ(part->pages[i].element_count, 1u) << pkg;
            EXPECT_EQ(part->pages[i].elements[0].x, 10 + i) << pkg;
        }
        // The temporary PartPtr frees a part that is returned against the expectation.
        EXPECT_FALSE(PartPtr(skin_read_part(pkg.c_str(), "play"))) << pkg;
        EXPECT_EQ(skin_is_part_available(pkg.c_str(), "list"), 1) << pkg;
        // The package does hold a List.xml, yet it does not make a part of that name.
        EXPECT_EQ(skin_is_part_available(pkg.c_str(), "List"), 0) << pkg;
        EXPECT_EQ(skin_is_part_available(pkg.c_str(), "images"), 0) << pkg;
    }
}

TEST_F(SkinPartTest, RejectedPages)
{
    std::string bad = zip("bad.zip", {{"play.xml", "<skin version=\"0.1\"><text font_color=\"#12345\"/></skin>"}});
    // Only one capture of standard error can be active, so each one is ended by GetCapturedStderr
    // before the next begins.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(PartPtr(skin_read_part(bad.c_str(), "play")));
    /* Each rejected page is named on standard error with its reason. */
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "skin: " + bad + ": page play.xml is rejected: line 1: element \"text\", attribute \"font_color\": "
              "malformed colour \"#12345\"\n");
    // The same page was just rejected, so a part being available does not promise that it loads.
    EXPECT_EQ(skin_is_part_available(bad.c_str(), "play"), 1);

    /* One bad page of two: the part loads with the other. */
    std::string mixed = folder("mixed", {{"play.xml", "<skin version=\"0.2\"/>"}, {"play-1.xml", page_with_x(7)}});
    testing::internal::CaptureStderr();
    PartPtr part(skin_read_part(mixed.c_str(), "play"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "skin: " + mixed + ": page play.xml is rejected: line 1: skin version \"0.2\" is not \"0.1\"\n");
    ASSERT_TRUE(part);
    ASSERT_EQ(part->page_count, 1u);
    // Index and number differ here: play.xml would have been page 0, and its loss does not
    // renumber play-1.xml.
    EXPECT_EQ(part->pages[0].number, 1);

    // One path does not exist, the other is a file that begins like an archive but is none.
    for (const std::string &none : {path("nothing-here"), write("notzip.zip", "PK but not an archive")}) {
        EXPECT_FALSE(PartPtr(skin_read_part(none.c_str(), "play"))) << none;
        EXPECT_EQ(skin_is_part_available(none.c_str(), "play"), 0) << none;
    }
}

TEST_F(SkinPartTest, PicturesInArchive)
{
    // Unequal sides, so that a swap of width and height shows.
    std::string pic = png(7, 5);
    std::string pkg = zip("pics.zip", {
        {"img/", ""},
        {"img/a.png", pic},
        {"play.xml", "<skin version=\"0.1\"><img src=\"img/a.png\"/><button src=\"img/a.png\" width=\"20\"/>"
                     "<img src=\"img/missing.png\"/><img src=\"IMG/a.png\"/></skin>"},
        {"play-1.xml", "<skin version=\"0.1\"><scroll src=\"img/a.png\" height=\"9\"/></skin>"},
    });
    PartPtr part(skin_read_part(pkg.c_str(), "play"));
    ASSERT_TRUE(part);
    ASSERT_EQ(part->page_count, 2u);
    const SkinElement *e = part->pages[0].elements;
    ASSERT_NE(e[0].image, nullptr);
    ASSERT_NE(e[1].image, nullptr);
    EXPECT_EQ(e[0].image, e[1].image);  /* one picture per file, shared */
    EXPECT_EQ(e[0].image->width, 7u);
    EXPECT_EQ(e[0].image->height, 5u);
    EXPECT_EQ(e[0].width, 7);
    EXPECT_EQ(e[0].height, 5);
    // The written width of 20 wins, and the height that was left out comes from the 7 x 5 picture.
    EXPECT_EQ(e[1].width, 20);
    EXPECT_EQ(e[1].height, 5);
    for (int i = 2; i < 4; i++) {  /* no such member (names are exact): no picture, box as written */
        EXPECT_EQ(e[i].image, nullptr);
        EXPECT_EQ(e[i].width, 0);
        EXPECT_EQ(e[i].height, 0);
    }
    // The same rule the other way round, on another page: height 9 is written, width 7 comes from
    // the picture.
    const SkinElement &s = part->pages[1].elements[0];
    ASSERT_NE(s.image, nullptr);
    EXPECT_EQ(s.image, e[0].image);
    // Three elements on two pages resolve to this file and two name no member, which leaves one
    // picture in the part.
    EXPECT_EQ(part->image_count, 1u);
    EXPECT_EQ(s.width, 7);
    EXPECT_EQ(s.height, 9);

    // Unlike a missing picture, one that is present but cannot be decoded fails the whole part.
    std::string broken = zip("broken.zip", {{"img/a.png", "not a picture"},
                                            {"play.xml", "<skin version=\"0.1\"><img src=\"img/a.png\"/></skin>"}});
    EXPECT_FALSE(PartPtr(skin_read_part(broken.c_str(), "play")));
}

TEST_F(SkinPartTest, PicturesInFolderPackage)
{
    std::string pic = png(4, 6);
    std::string pkg = folder("pics", {
        {"images/bar.png", pic},
        {"images/deeper/knob.png", pic},
        {"top.png", pic},
        {"list.xml", "<skin version=\"0.1\"><img src=\"images/bar.png\"/><img src=\"images/deeper/knob.png\"/>"
                     "<img src=\"top.png\"/><img src=\"bar.png\"/></skin>"},
    });
    {
        // The block frees this part before the pictures on disk are overwritten.
        PartPtr part(skin_read_part(pkg.c_str(), "list"));
        ASSERT_TRUE(part);
        const SkinElement *e = part->pages[0].elements;
        for (int i = 0; i < 3; i++) {
            ASSERT_NE(e[i].image, nullptr) << i;
            EXPECT_EQ(e[i].width, 4);
            EXPECT_EQ(e[i].height, 6);
        }
        // A bare bar.png is not searched for in sub-folders: the path counts from the package's
        // top.
        EXPECT_EQ(e[3].image, nullptr);
    }
    /* A picture that cannot be decoded fails the part in a sub-folder as
     * it does at the top level. */
    write("pics/images/bar.png", "broken");
    EXPECT_FALSE(PartPtr(skin_read_part(pkg.c_str(), "list")));
    // Mending the first picture leaves top.png as the only cause of the next failure.
    write("pics/images/bar.png", pic);
    write("pics/top.png", "broken");
    EXPECT_FALSE(PartPtr(skin_read_part(pkg.c_str(), "list")));
}

TEST_F(SkinPartTest, FileFilter)
{
    // The filter is handed these structures directly, so none of the names has to exist on disk.
    struct stat folder_st = {}, file_st = {};
    folder_st.st_mode = S_IFDIR | 0755;
    file_st.st_mode = S_IFREG | 0644;
    struct {
        const char *name;
        const struct stat *st;
        int keep;
    } cases[] = {
        {"Foo.ZIP", &file_st, 1},   {"a.zip", &file_st, 1},       {"Night", &folder_st, 1},
        {"x.zip.d", &folder_st, 1}, {"foo.zip.bak", &file_st, 0}, {"readme", &file_st, 0},
        {"zip", &file_st, 0},
    };
    // A folder is kept whatever its name; a file needs the ending .zip in any case, so a plain
    // "zip" without the dot is dropped.
    for (const auto &c : cases)
        EXPECT_EQ(skin_file_filter(c.name, "skins", c.st), c.keep) << c.name;
}

}  // namespace
