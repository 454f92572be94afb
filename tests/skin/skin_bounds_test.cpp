/* Hostile skin packages: what one package can make the player hold or do is
 * bounded (pictures shared and sized by what their files hold, elements and
 * bytes of a page, pages and pixels of a part, entries, links and depth of a
 * folder walk), extreme numbers are clamped, and the entry points that take
 * a page or a whole archive as bytes. */
#include "tests/skin/skin_fixture.h"

#include <limits.h>
#include <unistd.h>

#include <gif_lib.h>

#include "platform/fb.h"
#include "tests/common/test_util.h"

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// Write callback for giflib: UserData is the string given to EGifOpen, and the encoded bytes are
// appended to it. Returning a count other than n would make the library treat the write as failed.
int gif_to_string(GifFileType *gif, const GifByteType *data, int n)
{
    ((std::string *)gif->UserData)->append((const char *)data, (size_t)n);
    return n;
}

/* A GIF that declares a logical screen of sw x sh and draws one frame of
 * w x h pixels at (0, 0); about 35 bytes for a 1 x 1 frame. */
std::string gif(int sw, int sh, int w, int h)
{
    // Must stay alive until the encoder is closed, as closing still writes the end of the file
    // into it.
    std::string out;
    int err = 0;
    GifFileType *g = EGifOpen(&out, gif_to_string, &err);
    EXPECT_NE(g, nullptr);
    if (!g)
        return out;
    GifColorType colors[2] = {{0, 0, 0}, {255, 255, 255}};
    ColorMapObject *map = GifMakeMapObject(2, colors);
    // The encoder needs the screen before the image and the image before its lines. The chain
    // stops at the first failure, and the loop below then writes no lines.
    bool ok = EGifPutScreenDesc(g, sw, sh, 1, 0, map) == GIF_OK &&
              EGifPutImageDesc(g, 0, 0, w, h, false, nullptr) == GIF_OK;
    // One row with each pixel set to palette entry 1, written again for each line of the frame.
    std::vector<GifPixelType> row((size_t)w, 1);
    for (int y = 0; ok && y < h; y++)
        ok = EGifPutLine(g, row.data(), w) == GIF_OK;
    // The close stands before the && so that it runs even after an earlier failure and frees the
    // encoder. The bytes are complete only after it.
    ok = EGifCloseFile(g, &err) == GIF_OK && ok;
    // The encoder works with its own copy of the palette, so this one has to be freed here.
    GifFreeMapObject(map);
    EXPECT_TRUE(ok);
    return out;
}

// Joins n copies of s, giving an empty string for n of 0. Large pages come from it, and they
// compress very well inside an archive.
std::string repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

// Wraks elements in the root the parser accepts; a root with version 0.2 is refused in the last
// test.
std::string page(const std::string &body)
{
    return "<skin version=\"0.1\">" + body + "</skin>";
}

/* The bytes of a file; empty when it cannot be read. */
std::string read_bytes(const std::string &path)
{
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    // fread returns 0 both at the end and on an error, so an error gives the bytes read so far.
    // Appending with a length keeps the zero bytes that archives contain.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

// Callback for the package walk that counts entries through the user pointer. A non-zero return
// ends the walk early, so callers also check that the walk returned 0.
int count_files(void *user, void *, const char *, const char *)
{
    int *n = (int *)user;
    /* Far more than any package here holds: ends a walk that would not. */
    return ++*n >= 10000;
}

std::string be16(uint32_t v)
{
    return std::string{(char)(v >> 8 & 0xff), (char)(v & 0xff)};
}

std::string le16(uint32_t v)
{
    return std::string{(char)(v & 0xff), (char)(v >> 8 & 0xff)};
}

/* Pictures that declare w x h in a well-formed header and then hold no
 * pixel data a decoder could take: a decoder fails on each of them. */
std::string png_header(uint32_t w, uint32_t h)
{
    return std::string("\x89PNG\r\n\x1a\n", 8) + be16(0) + be16(13) + "IHDR" + be16(w >> 16) + be16(w) +
           be16(h >> 16) + be16(h) + std::string("\x08\x06\x00\x00\x00", 5) + "crc!" + "no image data";
}

std::string gif_header(uint32_t w, uint32_t h)
{
    return "GIF89a" + le16(w) + le16(h) + std::string(3, '\0') + "," + le16(0) + le16(0) + le16(w) + le16(h) +
           std::string("\x00\x02\x02\x4c\x01\x00", 6);
}

std::string jpeg_header(uint32_t w, uint32_t h)
{
    return std::string("\xFF\xD8\xFF\xC0\x00\x11\x08", 7) + be16(h) + be16(w) +
           std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10) +
           std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14) + "no scan data";
}

}  // namespace

/* A 35-byte GIF declaring an 8192 x 8192 screen, named by many elements of
 * two pages: one picture of its one drawn pixel, shared by all of them. */
TEST_F(SkinTest, HostilePictureDecodedOnceAndSizedByWhatIsDrawn)
{
    std::string tiny = gif(8192, 8192, 1, 1);
    EXPECT_LT(tiny.size(), 64u);
    // Thirty pairs make sixty elements naming the same picture, so decoding for each use would
    // show up as sixty pictures.
    std::string many = repeat("<img src=\"p.gif\"/><button src=\"p.gif\"/>", 30);
    // The same members are read once from an archive and once from a folder, because sharing must
    // work for both kinds of package.
    for (bool as_zip : {true, false}) {
        Members files = {{"p.gif", tiny}, {"play.xml", page(many)}, {"play-1.xml", page("<scroll src=\"p.gif\"/>")}};
        std::string pkg;
        if (as_zip) {
            pkg = zip("p.zip", files);
        } else {
            for (const auto &f : files)
                write("p/" + f.first, f.second);
            pkg = path("p");
        }
        PartPtr part(skin_read_part(pkg.c_str(), "play"));
        ASSERT_TRUE(part) << pkg;
        ASSERT_EQ(part->page_count, 2u);
        // The pointer of the first element is the reference; comparing addresses proves that the
        // picture is shared, where equal sizes would not.
        const image *shared = part->pages[0].elements[0].image;
        ASSERT_NE(shared, nullptr);
        // The declared screen would be 8192 * 8192, about 67 million pixels, but the frame draws
        // one. Sizing by the declaration would let a few bytes claim a huge amount of memory.
        EXPECT_EQ(shared->width, 1u);
        EXPECT_EQ(shared->height, 1u);
        for (uint32_t p = 0; p < part->page_count; p++) {
            for (uint32_t i = 0; i < part->pages[p].element_count; i++)
                EXPECT_EQ(part->pages[p].elements[i].image, shared) << p << "/" << i;
        }
        EXPECT_EQ(part->image_count, 1u);
        // The scroll element gives no width, so it takes that of the picture.
        EXPECT_EQ(part->pages[1].elements[0].width, 1);
    }
}

TEST_F(SkinTest, ElementsOfAPageBoundedWithGeneratedRows)
{
    /* 500 lists of one-pixel rows in a few hundred bytes of archive. */
    std::string lists = page(repeat("<list height=\"32767\" font_size=\"1\"/>", 500));
    // The repeated markup packs to under 2000 bytes, so the size of an archive says nothing about
    // how many elements it produces.
    std::string pkg = zip("lists.zip", {{"list.xml", lists}});
    EXPECT_LT(read_bytes(pkg).size(), 2000u);
    // The three cases reach the limit by many lists, by the rows of a single list and by plain
    // elements. The names of the first and last kept elements show that the surplus is cut from
    // the end.
    struct {
        const char *what;
        std::string xml;
        const char *first, *last;   /* names of the first and last element kept */
    } cases[] = {
        {"lists", lists, "list", "list"},
        {"one tall list", page("<img x=\"1\"/><list height=\"32767\" font_size=\"1\"/><img x=\"2\"/>"), "img",
         "item_sel"},
        {"plain elements", page("<text/>" + repeat("<img/>", SKIN_MAX_ELEMENTS + 500) + "<rect/>"), "text", "img"},
    };
    for (const auto &c : cases) {
        // Going over the limit is not a parse error: the page is still returned and a warning goes
        // to stderr, which is captured to check it.
        testing::internal::CaptureStderr();
        PagePtr p(skin_parse_page(nullptr, write("page.xml", c.xml).c_str()));
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(p) << c.what << ": " << skin_err_msg;
        EXPECT_LE(p->element_count, (uint32_t)SKIN_MAX_ELEMENTS) << c.what;
        // A list row adds item and item_sel as a pair, so the count may end slightly below the
        // limit. For the tall list, the img, the list and 511 pairs make 2 + 1022 = 1024, which
        // leaves no place for the second img.
        EXPECT_GE(p->element_count, (uint32_t)SKIN_MAX_ELEMENTS - 2) << c.what;
        EXPECT_NE(err.find("more than 1024 elements"), std::string::npos) << c.what << ": " << err;
        /* The first elements are kept, in document order. */
        EXPECT_STREQ(p->elements[0].name, c.first) << c.what;
        EXPECT_STREQ(p->elements[p->element_count - 1].name, c.last) << c.what;
    }
    // Parses the tall list again to check how it begins: the element before it, the list itself
    // and then its first pair of rows.
    PagePtr tall(skin_parse_page(nullptr, write("tall.xml", cases[1].xml).c_str()));
    ASSERT_TRUE(tall);
    EXPECT_EQ(tall->elements[0].x, 1);
    EXPECT_STREQ(tall->elements[1].name, "list");
    EXPECT_STREQ(tall->elements[2].name, "item");
    EXPECT_STREQ(tall->elements[3].name, "item_sel");

    // Reading through a package must keep the same limit as parsing a single page file.
    PartPtr part(skin_read_part(pkg.c_str(), "list"));
    ASSERT_TRUE(part);
    EXPECT_LE(part->pages[0].element_count, (uint32_t)SKIN_MAX_ELEMENTS);
}

TEST_F(SkinTest, PageFileSizeBounded)
{
    std::string head = "<skin version=\"0.1\"><img x=\"3\"/><!--";
    std::string tail = "--></skin>";
    // The limit is inclusive: a page of exactly that many bytes is accepted and one byte more is
    // refused.
    for (size_t size : {(size_t)SKIN_MAX_PAGE_BYTES, (size_t)SKIN_MAX_PAGE_BYTES + 1}) {
        // The filler sits in an XML comment and brings the text to the exact size. Both pages are
        // therefore equally well formed, and the length alone decides.
        std::string xml = head + std::string(size - head.size() - tail.size(), 'x') + tail;
        ASSERT_EQ(xml.size(), size);
        PagePtr p(skin_parse_page(nullptr, write("big.xml", xml).c_str()));
        EXPECT_EQ((bool)p, size <= SKIN_MAX_PAGE_BYTES) << size;
        if (!p) {
            EXPECT_NE(strstr(skin_err_msg, "larger than"), nullptr) << skin_err_msg;
        }
    }
}

TEST_F(SkinTest, ExtremeNumbersClampedWhenParsed)
{
    // Offsets let one loop check different fields. Each entry must name an int32_t field, since
    // the value is read back as one. The extremes must come out at the limit with their sign kept,
    // while ordinary values such as -320, 32767 and 200 must pass unchanged.
    struct {
        const char *attr;
        const char *value;
        size_t offset;
        int32_t want;
    } cases[] = {
        {"x", "2147483647", offsetof(SkinElement, x), SKIN_MAX_COORD},
        {"x", "-2147483648", offsetof(SkinElement, x), -SKIN_MAX_COORD},
        {"x", "-320", offsetof(SkinElement, x), -320},
        {"y", "-2147483648", offsetof(SkinElement, y), -SKIN_MAX_COORD},
        {"width", "2147483647", offsetof(SkinElement, width), SKIN_MAX_COORD},
        {"width", "32767", offsetof(SkinElement, width), 32767},
        {"height", "-2147483648", offsetof(SkinElement, height), -SKIN_MAX_COORD},
        {"origin_x", "2147483647", offsetof(SkinElement, origin_x), SKIN_MAX_COORD},
        {"origin_y", "-2147483648", offsetof(SkinElement, origin_y), -SKIN_MAX_COORD},
        {"font_size", "2147483647", offsetof(SkinElement, font_size), SKIN_MAX_FONT_SIZE},
        {"font_size", "-2147483648", offsetof(SkinElement, font_size), -SKIN_MAX_FONT_SIZE},
        {"font_size", "200", offsetof(SkinElement, font_size), 200},
    };
    for (const auto &c : cases) {
        std::string xml = page(std::string("<text ") + c.attr + "=\"" + c.value + "\"/>");
        PagePtr p(skin_parse_page(nullptr, write("n.xml", xml).c_str()));
        ASSERT_TRUE(p) << c.attr << "=" << c.value;
        ASSERT_EQ(p->element_count, 1u);
        // Reaches the field by its byte offset from the start of the element.
        EXPECT_EQ(*(const int32_t *)((const char *)&p->elements[0] + c.offset), c.want)
            << c.attr << "=" << c.value;
    }
}

/* Every element kind of the common drawing and every gauge type, with the
 * extremes a record can hold (the screens may set fields themselves) and
 * the extremes of a gauge value: drawn and touched without overflow (the
 * sanitizer build aborts on one). */
TEST_F(SkinTest, ExtremeGeometryDrawsAndTouches)
{
    // One scroll element is made for each type, so each way of drawing and touching a gauge meets
    // the extreme values below.
    static const char *const types[] = {"fill-x", "fill-x-rev", "fill-y", "fill-y-rev", "move-x", "move-x-rev",
                                        "move-y", "move-y-rev", "part-x", "part-x-rev", "part-y", "part-y-rev"};
    std::string body;
    for (const char *t : types)
        body += std::string("<scroll src=\"p.png\" type=\"") + t + "\"/>";
    body += "<button src=\"p.png\"/><img src=\"p.png\"/><rect/>";
    std::string pkg = zip("x.zip", {{"p.png", png(3, 2)}, {"play.xml", page(body)}});
    PartPtr part(skin_read_part(pkg.c_str(), "play"));
    ASSERT_TRUE(part);
    framebuffer *fb = fb_create(320, 240);
    ASSERT_NE(fb, nullptr);
    // A changeable reference, because the loop writes extremes straight into the parsed elements.
    // That goes around the clamping of the parser, so drawing has to cope with these numbers by
    // itself.
    SkinPage &pg = part->pages[0];
    static const int32_t values[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, 2, 319, INT32_MAX - 1, INT32_MAX};
    // Counts touches that gave a value. Without it, a function that returned -1 for everything
    // would pass.
    int answered = 0;
    for (uint32_t i = 0; i < pg.element_count; i++) {
        SkinElement *e = &pg.elements[i];
        for (int32_t a : values) {
            for (int32_t b : values) {
                e->x = e->y = a;
                e->width = e->height = b;
                // The negation is done in unsigned arithmetic, as negating INT32_MIN as a signed
                // number would overflow in the test itself. It wraps back to INT32_MIN, while
                // INT32_MAX becomes -2147483647. A b of 0 keeps a instead, so origins equal to the
                // position are tried too.
                e->origin_x = e->origin_y = b == 0 ? a : (int32_t)(0u - (uint32_t)a);
                // The ordinary range is 0 to 1000, so -1 and 1001 lie just outside it and the two
                // extremes far outside.
                for (int v : {INT32_MIN, -1, 0, 500, 1000, 1001, INT32_MAX}) {
                    e->permillage = v;
                    skin_common_behavior(e, fb);
                }
                for (int t : {INT32_MIN, -1, 0, 1, 160, INT32_MAX - 1, INT32_MAX}) {
                    int p = skin_get_scroll_permillage(e, t, t);
                    // -1 means that the touch gave no value; nothing lower may come back.
                    EXPECT_GE(p, -1);
                    answered += p != -1;
                }
            }
        }
    }
    EXPECT_GT(answered, 0);
    fb_free(fb);
}

/* Two links to the folder they lie in: each real folder is walked once
 * (without that, the walk doubles at every level). */
TEST_F(SkinTest, FolderLinksToItselfWalkedOnce)
{
    write("loop/p.png", png(2, 2));
    write("loop/img/q.png", png(2, 2));
    write("loop/play.xml", page("<img src=\"p.png\"/><img src=\"img/q.png\"/><img src=\"a/p.png\"/>"));
    // A link target is resolved from the folder that holds the link, so "." makes a and b lead
    // back to loop itself, and ".." does the same for up inside img.
    ASSERT_EQ(symlink(".", path("loop/a").c_str()), 0);
    ASSERT_EQ(symlink(".", path("loop/b").c_str()), 0);
    ASSERT_EQ(symlink("..", path("loop/img/up").c_str()), 0);
    int n = 0;
    ASSERT_EQ(skin_walk_package(path("loop").c_str(), 1, count_files, &n), 0);
    // The three are p.png, img/q.png and play.xml. Following a link into a folder already walked
    // would raise the number.
    ASSERT_EQ(n, 3);
    PartPtr part(skin_read_part(path("loop").c_str(), "play"));
    ASSERT_TRUE(part);
    EXPECT_NE(part->pages[0].elements[0].image, nullptr);
    EXPECT_NE(part->pages[0].elements[1].image, nullptr);
    // The picture is not found by the path through the link, so this element stays without one,
    // though the same file loads as p.png.
    EXPECT_EQ(part->pages[0].elements[2].image, nullptr);
}

TEST_F(SkinTest, FolderDepthBounded)
{
    std::string deep;
    // Goes one level past the limit and puts a picture in each folder, so the two paths below
    // differ in depth alone.
    for (int i = 1; i <= SKIN_MAX_DEPTH + 1; i++) {
        deep += "d" + std::to_string(i) + "/";
        write("deep/" + deep + "p.png", png(1, 1));
    }
    // Cuts the last folder off the path: with three levels, "d1/d2/d3/" would become "d1/d2/" and
    // then "d1/d2/p.png". The result lies exactly at the depth limit, and the next path one level
    // deeper.
    std::string ok = deep.substr(0, deep.rfind("d")) + "p.png";
    std::string too_deep = deep + "p.png";
    write("deep/list.xml", page("<img src=\"" + ok + "\"/><img src=\"" + too_deep + "\"/>"));
    PartPtr part(skin_read_part(path("deep").c_str(), "list"));
    ASSERT_TRUE(part);
    EXPECT_NE(part->pages[0].elements[0].image, nullptr) << ok;
    EXPECT_EQ(part->pages[0].elements[1].image, nullptr) << too_deep;
}

TEST_F(SkinTest, EntriesTakenFromAPackageBounded)
{
    // The page and the first picture lead the archive, so they fall within the limit. The empty
    // files after them use up the rest, which puts last.png beyond it.
    Members files = {{"list.xml", page("<img src=\"first.png\"/><img src=\"last.png\"/>")}, {"first.png", png(1, 1)}};
    for (int i = 0; i < SKIN_MAX_FILES; i++)
        files.push_back({"f/" + std::to_string(i), ""});
    files.push_back({"last.png", png(1, 1)});
    std::string pkg = zip("many.zip", files);
    testing::internal::CaptureStderr();
    int n = 0;
    // Reaching the limit ends the walk without an error: it returns 0 after handing over exactly
    // SKIN_MAX_FILES entries.
    EXPECT_EQ(skin_walk_package(pkg.c_str(), 1, count_files, &n), 0);
    PartPtr part(skin_read_part(pkg.c_str(), "list"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(n, SKIN_MAX_FILES);
    ASSERT_TRUE(part);
    EXPECT_NE(part->pages[0].elements[0].image, nullptr);
    // The picture past the limit is treated as absent, and the part still loads with the others.
    EXPECT_EQ(part->pages[0].elements[1].image, nullptr);
    EXPECT_NE(err.find("the rest are ignored"), std::string::npos) << err;
}

TEST_F(SkinTest, PagesOfAPartBounded)
{
    Members files;
    // Four pages more than the limit, each with its own number in the file name.
    for (int i = 0; i < SKIN_MAX_PAGES + 4; i++)
        files.push_back({"list-" + std::to_string(i) + ".xml", page("<img x=\"" + std::to_string(i) + "\"/>")});
    testing::internal::CaptureStderr();
    PartPtr part(skin_read_part(zip("pages.zip", files).c_str(), "list"));
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(part);
    ASSERT_EQ(part->page_count, (uint32_t)SKIN_MAX_PAGES);
    // The pages kept are the lowest numbers, in order and without gaps; the surplus is dropped
    // with a warning.
    for (uint32_t i = 0; i < part->page_count; i++)
        EXPECT_EQ(part->pages[i].number, (int)i);
    EXPECT_NE(err.find("pages"), std::string::npos) << err;
}

TEST_F(SkinTest, PicturesOfAPartBoundedInPixels)
{
    /* Two pictures 1024 wide fill the budget exactly; one more row is past
     * it. */
    const uint32_t rows = SKIN_MAX_PART_PIXELS / 2 / 1024;
    std::string a = png(1024, rows, 0xFF102030), b = png(1024, rows, 0xFF405060);
    std::string b_taller = png(1024, rows + 1, 0xFF405060);
    std::string xml = page("<img src=\"a.png\"/><img src=\"b.png\"/>");
    PartPtr fits(skin_read_part(zip("fits.zip", {{"a.png", a}, {"b.png", b}, {"list.xml", xml}}).c_str(), "list"));
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->image_count, 2u);
    testing::internal::CaptureStderr();
    PartPtr over(skin_read_part(zip("over.zip", {{"a.png", a}, {"b.png", b_taller}, {"list.xml", xml}}).c_str(), "list"));
    std::string err = testing::internal::GetCapturedStderr();
    // Too many pixels refuse the whole part, unlike surplus elements, pages or entries, which are
    // dropped while the rest is kept.
    EXPECT_FALSE(over);
    EXPECT_NE(err.find("pixels"), std::string::npos) << err;
}

/* The budget is checked from the size a picture declares, before a pixel
 * is decoded: a picture that declares too much is refused with the budget
 * message although its data could not even be decoded (a decoder that ran
 * first would fail it as damaged), alone or with the pictures before it.
 * One that declares a size within the budget but is damaged fails as
 * damaged. */
TEST_F(SkinTest, PictureBudgetCheckedFromTheDeclaredSizeBeforeDecoding)
{
    const uint32_t rows = SKIN_MAX_PART_PIXELS / 2 / 1024;
    struct Case {
        const char *what;
        std::string first;    /* a.png, or none */
        std::string second;   /* b.png */
        const char *message;
    };
    const Case cases[] = {
        {"PNG of 4000 x 4000", "", png_header(4000, 4000), "pixels"},
        {"GIF frame of 2000 x 2000", "", gif_header(2000, 2000), "pixels"},
        {"JPEG of 1200 x 1200", "", jpeg_header(1200, 1200), "pixels"},
        {"one row past the budget with the first", png(1024, rows), png_header(1024, rows + 1), "pixels"},
        {"within the budget, damaged", png(1024, rows), png_header(1024, rows), "cannot be decoded"},
    };
    for (const Case &c : cases) {
        for (bool folder : {false, true}) {
            /* a.png comes first in the walk. */
            Members files;
            if (!c.first.empty())
                files.push_back({"a.png", c.first});
            files.push_back({"b.png", c.second});
            files.push_back({"list.xml", page("<img src=\"a.png\"/><img src=\"b.png\"/>")});
            std::string pkg;
            if (folder) {
                for (const auto &f : files)
                    write("folder-pkg/" + f.first, f.second);
                pkg = path("folder-pkg");
            } else {
                pkg = zip("pkg.zip", files);
            }
            testing::internal::CaptureStderr();
            PartPtr part(skin_read_part(pkg.c_str(), "list"));
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_FALSE(part) << c.what;
            EXPECT_NE(err.find(c.message), std::string::npos) << c.what << (folder ? " (folder)" : "") << ": " << err;
            EXPECT_EQ(err.find("cannot be decoded") != std::string::npos,
                      strcmp(c.message, "cannot be decoded") == 0)
                << c.what << (folder ? " (folder)" : "") << ": " << err;
            file_remove(pkg.c_str());
        }
    }
}

/* A FIFO named as a picture of a folder package blocks nothing: the part
 * fails like one with a picture that cannot be read. */
TEST_F(SkinTest, FifoPictureBlocksNothing)
{
    write("pkg/list.xml", page("<img src=\"pipe.png\"/>"));
    std::string fifo = path("pkg/pipe.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    bool loaded = true;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(orvo_test::blocks_on_fifo(fifo, [&] {
        PartPtr part(skin_read_part(path("pkg").c_str(), "list"));
        loaded = (bool)part;
    }));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(loaded);
    EXPECT_NE(err.find("pipe.png cannot be decoded"), std::string::npos) << err;
}

/* A FIFO named as a page file of a folder package blocks nothing either:
 * the page is rejected with its line, and the part loads with its other
 * page. */
TEST_F(SkinTest, FifoPageBlocksNothing)
{
    write("pkg/list-1.xml", page("<img x=\"3\"/>"));
    std::string fifo = path("pkg/list.xml");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    uint32_t pages = 0;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(orvo_test::blocks_on_fifo(fifo, [&] {
        PartPtr part(skin_read_part(path("pkg").c_str(), "list"));
        pages = part ? part->page_count : 0;
    }));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(pages, 1u);
    EXPECT_NE(err.find("page list.xml is rejected: cannot open"), std::string::npos) << err;
}

TEST_F(SkinTest, PageAndArchiveFromMemory)
{
    std::string xml = page("<text x=\"4\" font_color=\"#FF0000\"/><list y=\"0\" height=\"30\" font_size=\"10\"/>");
    PagePtr p(skin_parse_page_memory(xml.data(), xml.size()));
    ASSERT_TRUE(p);
    // The same text is parsed from a file too, as both ways in must give the same number of
    // elements, generated list rows included.
    PagePtr f(skin_parse_page(nullptr, write("m.xml", xml).c_str()));
    ASSERT_TRUE(f);
    ASSERT_EQ(p->element_count, f->element_count);
    EXPECT_EQ(p->elements[0].x, 4);
    // The 24-bit colour in the page is stored in 16 bits, where full red is 0xF800.
    EXPECT_EQ(p->elements[0].font_color, 0xF800);
    // No bytes at all, a version that is not accepted, and a page cut after 30 bytes, which is
    // inside its first text element.
    for (const std::string &bad : {std::string(), std::string("<skin version=\"0.2\"/>"), xml.substr(0, 30)})
        EXPECT_FALSE(PagePtr(skin_parse_page_memory(bad.data(), bad.size()))) << bad;
    EXPECT_FALSE(PagePtr(skin_parse_page_memory(nullptr, 0)));

    std::string pkg = zip("mem.zip", {{"img/a.png", png(5, 3)}, {"play.xml", page("<img src=\"img/a.png\"/>")}});
    std::string bytes = read_bytes(pkg);
    ASSERT_FALSE(bytes.empty());
    PartPtr part(skin_read_part_memory(bytes.data(), bytes.size(), "play"));
    ASSERT_TRUE(part);
    ASSERT_NE(part->pages[0].elements[0].image, nullptr);
    // The element gives no width, so the 5 comes from the picture and shows that it was decoded
    // from the archive in memory.
    EXPECT_EQ(part->pages[0].elements[0].width, 5);
    // The archive is sound but has no page for this part, which must also give no part.
    EXPECT_FALSE(PartPtr(skin_read_part_memory(bytes.data(), bytes.size(), "list")));
    /* Every cut of the archive: no fault, and never a part with a picture
     * that is not whole. */
    for (size_t n = 0; n < bytes.size(); n += 7) {
        // The lengths tried are multiples of 7 from 0 up to less than the whole archive. A refusal
        // is a fine answer here, so the width is checked only when a part with a picture comes
        // back.
        PartPtr cut(skin_read_part_memory(bytes.data(), n, "play"));
        if (cut && cut->pages[0].elements[0].image) {
            EXPECT_EQ(cut->pages[0].elements[0].image->width, 5u);
        }
    }
    // A null pointer with length 0 must be refused like any other input that is not an archive.
    EXPECT_FALSE(PartPtr(skin_read_part_memory(nullptr, 0, "play")));
}
