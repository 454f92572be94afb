/* Page files: names, value kinds, version, defaults, list rows, rejection. */
#include "tests/skin/skin_fixture.h"

#include <unzip.h>

namespace {

// Feeds short XML texts to the page parser and checks the page it returns, or the null that stands
// for a refused text. The helpers write a text as page.xml in the scratch folder and parse it by
// path with a null archive handle; the archive test passes an open unzFile and a member name
// instead. Results are held in a PagePtr, which frees the page at the end of its scope, so element
// references must not outlive it. skin_err_msg is shared between parses and has to be read before
// the next one.
class SkinPageTest : public SkinTest {
protected:
    // The same page.xml is overwritten at each call, so a test can parse many texts in turn. The
    // caller owns the returned page.
    SkinPage *parse_text(const std::string &xml) { return skin_parse_page(nullptr, write("page.xml", xml).c_str()); }

    /* One element with the given attributes inside a version 0.1 page. */
    SkinPage *parse_element(const std::string &attrs)
    {
        // The attributes are pasted in unescaped and must be well-formed XML themselves. An empty
        // string gives a bare text element, which shows the defaults.
        return parse_text("<skin version=\"0.1\"><text " + attrs + "/></skin>");
    }
};

TEST_F(SkinPageTest, PageNames)
{
    struct {
        const char *name;
        int match;
        const char *part;
        int number;
    } cases[] = {
        {"list.xml", 1, "list", 0},   {"list-2.xml", 1, "list", 2}, {"list1.txt", 1, "list", 1},
        {"play_x-10.txt", 1, "play_x", 10},
        {"List.xml", 0, "", 0},       {"list.XML", 0, "", 0},       {"list-.xml", 0, "", 0},
        {"images/list.xml", 0, "", 0}, {"list.xml.bak", 0, "", 0},  {"list.png", 0, "", 0},
    };
    for (const auto &c : cases) {
        char part[64] = "";
        // Starts at a number no row expects: "list.xml" must yield page 0, so a number left unset
        // would go unnoticed if this began at 0.
        int number = -1;
        EXPECT_EQ(skin_match_page_name(c.name, part, sizeof part, &number), c.match) << c.name;
        if (c.match) {
            EXPECT_STREQ(part, c.part) << c.name;
            EXPECT_EQ(number, c.number) << c.name;
        }
    }
}

TEST_F(SkinPageTest, ColourIntegerAndAlignmentValues)
{
    // Colours are packed into 16 bits as 5 red, 6 green and 5 blue bits, dropping the low bits.
    // For #123456 that is 0x12>>3 = 2, 0x34>>2 = 13 and 0x56>>3 = 10, so 0x1000 + 0x1A0 + 0xA =
    // 0x11AA. The width 4294967296 is 2^32, which would wrap to 0 in 32 bits; it must be refused
    // instead.
    struct {
        const char *attrs;
        bool ok;
        size_t offset;  /* field to compare */
        int size;       /* 2 or 4 bytes */
        long expected;
    } cases[] = {
        {"font_color=\"#FF0000\"", true, offsetof(SkinElement, font_color), 2, 0xF800},
        {"font_color=\"#00FF00\"", true, offsetof(SkinElement, font_color), 2, 0x07E0},
        {"font_color=\"#0000FF\"", true, offsetof(SkinElement, font_color), 2, 0x001F},
        {"font_color=\"#FFFFFF\"", true, offsetof(SkinElement, font_color), 2, 0xFFFF},
        {"font_color_2=\"#123456\"", true, offsetof(SkinElement, font_color_2), 2, 0x11AA},
        {"color=\"#808080\"", true, offsetof(SkinElement, color), 2, 0x8410},
        {"font_color=\"#FFF\"", false, 0, 0, 0},
        {"font_color=\"FF0000\"", false, 0, 0, 0},
        {"font_color=\"#FF00001\"", false, 0, 0, 0},
        {"color=\"#FF0000 \"", false, 0, 0, 0},
        {"x=\"12px\"", false, 0, 0, 0},
        {"x=\"\"", true, offsetof(SkinElement, x), 4, 0},
        {"x=\" -7\"", true, offsetof(SkinElement, x), 4, -7},
        {"y=\"+15\"", true, offsetof(SkinElement, y), 4, 15},
        {"width=\"4294967296\"", false, 0, 0, 0},
        {"origin_y=\"-\"", false, 0, 0, 0},
        {"text_align=\"center middle\"", true, offsetof(SkinElement, text_align), 4, 0x11},
        {"text_align=\"left  top\"", true, offsetof(SkinElement, text_align), 4, 0},
        {"text_align=\"right bottom\"", true, offsetof(SkinElement, text_align), 4, 0x22},
        {"text_align=\"centre\"", false, 0, 0, 0},
        {"font_size=\"0\"", true, offsetof(SkinElement, font_size), 4, 12},
        {"font_size=\"20\"", true, offsetof(SkinElement, font_size), 4, 20},
        {"", true, offsetof(SkinElement, font_size), 4, 12},
        {"unknown=\"#nonsense\"", true, offsetof(SkinElement, x), 4, 0},
    };
    for (const auto &c : cases) {
        PagePtr page(parse_element(c.attrs));
        // Must be an ASSERT: the lines below read the page, which is null after a refusal.
        ASSERT_EQ((bool)page, c.ok) << c.attrs << ": " << skin_err_msg;
        if (!c.ok) {
            EXPECT_NE(skin_err_msg[0], '\0') << c.attrs;
            continue;
        }
        ASSERT_EQ(page->element_count, 1u);
        const char *field = (const char *)&page->elements[0] + c.offset;
        // The 2-byte colours are read unsigned, since 0xF800 would turn negative as a signed
        // value. The 4-byte fields are read signed so that -7 survives.
        long got = c.size == 2 ? (long)*(const uint16_t *)field : (long)*(const int32_t *)field;
        EXPECT_EQ(got, c.expected) << c.attrs;
    }
}

TEST_F(SkinPageTest, RejectionNamesElementAttributeAndLine)
{
    PagePtr page(parse_text("<skin version=\"0.1\">\n<img x=\"1\"/>\n<button font_color=\"#FFF\"/>\n</skin>"));
    EXPECT_FALSE(page);
    EXPECT_STREQ(skin_err_msg, "line 3: element \"button\", attribute \"font_color\": malformed colour \"#FFF\"");
}

TEST_F(SkinPageTest, Version)
{
    // "0.10" is refused although it equals 0.1 as a decimal number, so the version must not be
    // compared that way. A malformed debug value refuses the page even when the version is right.
    struct {
        const char *xml;
        bool ok;
    } cases[] = {
        {"<skin version=\"0.1\"/>", true},
        {"<skin version=\"0.2\"/>", false},
        {"<skin/>", false},
        {"<skin version=\"0.10\"/>", false},
        {"<skin version=\"0.1\" debug=\"x\"/>", false},
        {"<page><text/></page>", true},  /* no skin element: no version check */
    };
    for (const auto &c : cases) {
        PagePtr page(parse_text(c.xml));
        EXPECT_EQ((bool)page, c.ok) << c.xml;
    }
    PagePtr empty(parse_text("<skin version=\"0.1\" debug=\"2\" show=\"lyrics\" hide=\"album_cover\"/>"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->element_count, 0u);
    // A page without elements has a null array, so code must go by element_count before touching
    // elements.
    EXPECT_EQ(empty->elements, nullptr);
    EXPECT_STREQ(empty->version, "0.1");
    EXPECT_EQ(empty->debug, 2);
    EXPECT_STREQ(empty->show, "lyrics");
    EXPECT_STREQ(empty->hide, "album_cover");
    EXPECT_EQ(empty->number, 0);
    // A skin root is not counted as an element, but another root is: here page itself takes the
    // first place and text the second.
    PagePtr rootless(parse_text("<page><text/></page>"));
    ASSERT_TRUE(rootless);
    EXPECT_STREQ(rootless->version, "");
    EXPECT_EQ(rootless->element_count, 2u);  /* page and text */
}

TEST_F(SkinPageTest, ElementFieldsAndLongTagName)
{
    // A tag name of 40 letters is cut to 30 rather than refused. The scroll element behind it
    // shows that the long name spoils nothing that follows.
    std::string tag40(40, 'a');
    PagePtr page(parse_text("<skin version=\"0.1\"><" + tag40 +
                            "/><scroll x=\"1\" y=\"2\" width=\"3\" height=\"4\" src=\"img/a.png\" type=\"fill-x\""
                            " origin_x=\"5\" origin_y=\"6\" format=\"$title\" show=\"play\" hide=\"pause\""
                            " action=\"battery\"/></skin>"));
    ASSERT_TRUE(page) << skin_err_msg;
    ASSERT_EQ(page->element_count, 2u);
    EXPECT_EQ(std::string(page->elements[0].name), std::string(30, 'a'));
    const SkinElement &e = page->elements[1];
    EXPECT_STREQ(e.name, "scroll");
    EXPECT_EQ(e.x, 1);
    EXPECT_EQ(e.y, 2);
    EXPECT_EQ(e.width, 3);
    EXPECT_EQ(e.height, 4);
    EXPECT_STREQ(e.src, "img/a.png");
    EXPECT_STREQ(e.type, "fill-x");
    EXPECT_EQ(e.origin_x, 5);
    EXPECT_EQ(e.origin_y, 6);
    EXPECT_STREQ(e.format, "$title");
    EXPECT_STREQ(e.show, "play");
    EXPECT_STREQ(e.hide, "pause");
    EXPECT_STREQ(e.action, "battery");
    // Parsing alone loads no picture: src names a file that does not exist here, and the page is
    // still accepted. Pictures are attached when a whole part is read.
    EXPECT_EQ(e.image, nullptr);
    EXPECT_EQ(e.hidden, 0);
    EXPECT_EQ(e.permillage, 0);
}

TEST_F(SkinPageTest, ListRows)
{
    PagePtr page(parse_text("<skin version=\"0.1\"><list x=\"5\" y=\"40\" width=\"200\" height=\"100\" font_size=\"16\""
                            " font_color=\"#FF0000\" font_color_2=\"#0000FF\"/><img/></skin>"));
    ASSERT_TRUE(page) << skin_err_msg;
    // The list itself, four rows of two elements, and the img. Rows of 16 pixels start 24 apart,
    // from y = 40. The fourth ends at 112 + 16 = 128, inside the box bottom of 140; a fifth would
    // run from 136 to 152 and is left out.
    ASSERT_EQ(page->element_count, 1u + 8u + 1u);
    EXPECT_STREQ(page->elements[0].name, "list");
    const int tops[] = {40, 64, 88, 112};
    for (int r = 0; r < 4; r++) {
        for (int k = 0; k < 2; k++) {
            // Rows lie directly behind their list, as pairs of item and item_sel. For r = 2 and k
            // = 1 the index is 1 + 4 + 1 = 6.
            const SkinElement &row = page->elements[1 + 2 * r + k];
            EXPECT_STREQ(row.name, k ? "item_sel" : "item");
            EXPECT_EQ(row.x, 5);
            EXPECT_EQ(row.y, tops[r]);
            EXPECT_EQ(row.width, 200);
            EXPECT_EQ(row.height, 16);
            EXPECT_EQ(row.font_size, 16);
            EXPECT_EQ(row.font_color, k ? 0x001F : 0xF800);
        }
    }
    // Elements written after a list are pushed behind its generated rows, so their index is not
    // their position in the XML.
    EXPECT_STREQ(page->elements[9].name, "img");

    // A row costs two elements and the list itself one, hence (SKIN_MAX_ELEMENTS - 1) / 2 at most:
    // a limit of 10 would leave room for 4 rows. A huge box is capped there, not refused.
    struct {
        const char *attrs;
        unsigned rows;
    } cases[] = {
        {"height=\"11\" font_size=\"12\"", 0},   /* box lower than one row */
        {"height=\"12\"", 1},                    /* font_size 0 rows by 12 */
        {"height=\"100\" font_size=\"-4\"", 0},  /* a negative size makes no rows */
        /* rows as far as the page has room for them */
        {"height=\"100000000\" font_size=\"1\"", (SKIN_MAX_ELEMENTS - 1) / 2},
    };
    for (const auto &c : cases) {
        PagePtr p(parse_text(std::string("<skin version=\"0.1\"><list ") + c.attrs + "/></skin>"));
        ASSERT_TRUE(p) << c.attrs;
        EXPECT_EQ(p->element_count, 1 + 2 * c.rows) << c.attrs;
    }
}

/* Elements with strings made before the bad value must all be released:
 * the sanitizer build reports any that survive. */
TEST_F(SkinPageTest, RejectedPageLeavesNothingBehind)
{
    // The three pages fail at different points: a bad number after a list, a nested skin with a
    // wrong version, and an end tag that does not match.
    const char *pages[] = {
        /* one page, written on two lines */
        ("<skin version=\"0.1\" show=\"a\" hide=\"b\"><text format=\"x\" src=\"y\" action=\"z\"/>"
         "<list height=\"50\"/><img src=\"a.png\" x=\"bad\"/></skin>"),
        "<skin version=\"0.1\" show=\"a\"><text format=\"x\"/><skin version=\"9\"/></skin>",
        "<skin version=\"0.1\"><text format=\"x\" type=\"y\" show=\"s\" hide=\"h\"/><unclosed></skin>",
    };
    for (const char *xml : pages)
        EXPECT_FALSE(PagePtr(parse_text(xml))) << xml;
}

/* A document cut off where a 1024-byte read ends is still refused. */
TEST_F(SkinPageTest, TruncatedAtChunkBoundary)
{
    std::string xml = "<skin version=\"0.1\"><text format=\"";
    // The 3 bytes held back are for the closing quote, slash and bracket. The opening takes 34
    // bytes, so 987 fill characters bring the text to exactly 1024 with the skin element still
    // open.
    xml += std::string(1024 - xml.size() - 3, 'x');
    xml += "\"/>";
    ASSERT_EQ(xml.size(), 1024u);
    EXPECT_FALSE(PagePtr(parse_text(xml)));
    // The same text with its end tag is accepted, so the refusal above comes from the missing end
    // and not from the long attribute.
    EXPECT_TRUE(PagePtr(parse_text(xml + "</skin>")));
    EXPECT_FALSE(PagePtr(parse_text("")));
}

TEST_F(SkinPageTest, ArchiveMemberIsFoundByExactName)
{
    std::string z = zip("p.zip", {{"list.xml", "<skin version=\"0.1\"><img x=\"3\"/></skin>"}});
    unzFile uf = unzOpen(z.c_str());
    ASSERT_NE(uf, nullptr);
    {
        // The parser borrows the archive handle. It stays open for the lookups below, and closing
        // it is left to the caller.
        PagePtr page(skin_parse_page(uf, "list.xml"));
        ASSERT_TRUE(page);
        ASSERT_EQ(page->element_count, 1u);
        EXPECT_EQ(page->elements[0].x, 3);
    }
    EXPECT_FALSE(PagePtr(skin_parse_page(uf, "LIST.xml")));
    EXPECT_FALSE(PagePtr(skin_parse_page(uf, "missing.xml")));
    EXPECT_EQ(unzClose(uf), UNZ_OK);
    EXPECT_FALSE(PagePtr(skin_parse_page(nullptr, path("missing.xml").c_str())));
}

}  // namespace
