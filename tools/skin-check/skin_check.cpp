/* orvo-skin-check: a skin author's check of a skin package with the
 * player's own parser and loader. It lists every page file with its part,
 * number and status, says why a page is rejected, names every src that no
 * file of the package matches and every picture that cannot be decoded,
 * warns with file and line about names the player does not know
 * (skin_lint.cpp), and with --render draws each page of a part with sample
 * data into DIR/PART-N.png (N counts the part's pages in their order, from
 * 0), the way the list and now-playing screens draw them. Exit status (the
 * CHECK_* values below): 0 when nothing was found, 1 when a problem was, 3
 * when only warnings were, 2 for a wrong command line or a package that
 * cannot be read. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unzip.h>

#include "libs/font/font.h"
#include "platform/fb.h"
#include "platform/file.h"
#include "platform/image.h"
#include "player/skin/skin.h"
#include "player/skin/skin_names.h"
#include "tools/skin-check/skin_lint.h"

/* The program's version, given by the build to every target. */
#ifndef ORVO_VERSION
#error "ORVO_VERSION must be defined by the build (the project version in CMakeLists.txt)"
#endif

/* Exit statuses. */
#define CHECK_OK 0         /* no problem, no warning (notes may be shown) */
#define CHECK_PROBLEMS 1   /* the player rejects a page, lacks a picture or cannot load a part */
#define CHECK_USAGE 2      /* wrong command line, unreadable package, --render cannot start */
#define CHECK_WARNINGS 3   /* no problem, but names the player does not know */

namespace {

// One src attribute as written on one element. The strings are copies, since main reports them
// long after collect_cb has freed the parsed page.
struct SrcUse {
    std::string page;
    // Counts from 0 over the elements the parser kept, in page order.
    unsigned index;
    std::string element;
    std::string src;
};

struct PageFile {
    std::string name;
    std::string part;
    int number;
    bool ok;
    // The parser's message for a rejected page; stays empty when ok is true.
    std::string why;
    unsigned elements;
    // Empty when the page has no such attribute, so main prints a condition only for a non-empty
    // one.
    std::string show, hide;
    std::vector<SkinFinding> findings;   /* names the player does not know */
};

// State shared by the two walks over the package: collect_cb fills files, pages, srcs and
// src_names, and decode_cb then reads src_names and fills undecodable. The second walk therefore
// has to come after the first one has ended.
struct Check {
    const char *only_part;  /* none: every part */
    // Holds the name of every file walked, even with only_part set, because a page may name a
    // picture that belongs to no part.
    std::set<std::string> files;
    std::vector<PageFile> pages;
    std::vector<SrcUse> srcs;
    std::set<std::string> src_names;   /* the distinct src values of srcs */
    // A set, so a bad picture is one problem however many elements name it.
    std::set<std::string> undecodable;
    int problems;
};

/* The bytes of a page file, at most SKIN_MAX_PAGE_BYTES (the parser rejects
 * a larger one); false when it cannot be read or is larger. */
bool read_page(void *archive, const char *path, std::string *bytes)
{
    char buf[4096];
    bytes->clear();
    if (archive) {
        unzFile zip = (unzFile)archive;
        if (unzOpenCurrentFile(zip) != UNZ_OK)
            return false;
        int n;
        // The size is tested after each read, so bytes can pass the limit by less than one buffer
        // before the loop stops. That excess is what makes the final test return false for a page
        // that is too large.
        while ((n = unzReadCurrentFile(zip, buf, sizeof buf)) > 0 && bytes->size() <= SKIN_MAX_PAGE_BYTES)
            bytes->append(buf, (size_t)n);
        // The close comes first in the condition so that it runs even after a failed read. It also
        // reports a checksum mismatch of a fully read member, which the reads themselves do not; a
        // negative n is a read error.
        bool ok = unzCloseCurrentFile(zip) == UNZ_OK && n >= 0;
        return ok && bytes->size() <= SKIN_MAX_PAGE_BYTES;
    }
    FILE *f = file_fopen(path, "rb");
    if (!f)
        return false;
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && bytes->size() <= SKIN_MAX_PAGE_BYTES)
        bytes->append(buf, n);
    // fread returns 0 both at the end and on an error, so ferror has to tell them apart, and it
    // must be asked before fclose ends the stream.
    bool ok = !ferror(f);
    fclose(f);
    return ok && bytes->size() <= SKIN_MAX_PAGE_BYTES;
}

// First walk, called with each file: notes the name, and for a page file of a wanted part also
// parses it, copies out what the report needs and lints it. It returns 0 in every case; a rejected
// page is recorded in its PageFile instead of being passed on as a failure.
int collect_cb(void *user, void *archive, const char *name, const char *path)
{
    Check *c = (Check *)user;
    // This has to stay ahead of the two filters below, or pictures would be reported as missing.
    c->files.insert(name);
    char part[512];
    int number;
    if (!skin_match_page_name(name, part, sizeof part, &number))
        return 0;
    if (c->only_part && strcmp(part, c->only_part) != 0)
        return 0;
    PageFile pf;
    pf.name = name;
    pf.part = part;
    pf.number = number;
    pf.elements = 0;
    SkinPage *page = skin_parse_page(archive, archive ? name : path);
    pf.ok = page != nullptr;
    if (!page) {
        // Copied at once, before parsing another page can replace the message.
        pf.why = skin_err_msg;
    } else {
        pf.elements = page->element_count;
        pf.show = page->show ? page->show : "";
        pf.hide = page->hide ? page->hide : "";
        for (uint32_t i = 0; i < page->element_count; i++) {
            const SkinElement *e = &page->elements[i];
            if (e->src) {
                // The src goes into both containers: srcs keeps each use for the missing-picture
                // report, src_names tells decode_cb which files to decode.
                c->srcs.push_back({name, i, e->name, e->src});
                c->src_names.insert(e->src);
            }
        }
        // Two steps: skin_free_page releases what the page holds, free the page structure itself.
        // Nothing may point into the page afterwards, which is why pf and srcs hold std::string
        // copies.
        skin_free_page(page);
        free(page);
    }
    /* The page once more, for the names and their lines; an archive is
     * still on this member. */
    std::string bytes;
    // Done for rejected pages too, so their author sees misspelt names along with the parser's
    // reason. A page that cannot be read again just gets no findings.
    if (read_page(archive, path, &bytes))
        skin_lint_page(name, part, bytes.data(), bytes.size(), &pf.findings);
    c->pages.push_back(pf);
    return 0;
}

int zip_read_cb(void *archive, void *buffer, unsigned int size)
{
    return unzReadCurrentFile((unzFile)archive, buffer, size);
}

// Second walk: decodes each file that some src names and records the failures. A src without a
// matching file never gets here; main reports those from the files set.
int decode_cb(void *user, void *archive, const char *name, const char *path)
{
    Check *c = (Check *)user;
    if (!c->src_names.count(name))
        return 0;
    image *img = nullptr;
    if (archive) {
        if (unzOpenCurrentFile((unzFile)archive) == UNZ_OK) {
            img = image_read_with_cb(name, zip_read_cb, archive);
            // A failed close, as after a checksum mismatch, makes the picture count as undecodable
            // even though the decoder returned an image.
            if (unzCloseCurrentFile((unzFile)archive) != UNZ_OK && img) {
                image_free(img);
                img = nullptr;
            }
        }
    } else {
        img = image_read(path);
    }
    if (!img)
        c->undecodable.insert(name);
    image_free(img);
    return 0;
}

/* { Previews: the list and now-playing screens' drawing with sample data */

const char *sample_items[] = {
    "01 夜明けの歌.mp3",       "02 새벽 별 (Morning Star).flac", "03 月光小夜曲.ogg",
    "04 Harbour Lights.mp3",   "05 바람의 노래.mp3",             "06 春の雨.flac",
    "07 晚风 (Evening Breeze).mp3", "08 Northern Line.ogg",      "09 하늘 정원.mp3",
    "10 星に願いを.mp3",       "11 远方的信.flac",               "12 Last Train Home.mp3",
};
const unsigned sample_count = sizeof sample_items / sizeof sample_items[0];
// Index from 0, so the fifth sample is the selected one.
const unsigned sample_sel = 4;

/* Sample text of each keyword; a keyword without one inserts nothing. */
typedef std::map<std::string, std::string> Samples;

/* Copies format, replacing "$" + the first keyword of the screen that
 * prefixes the rest by its sample; an unknown name leaves the "$". At most
 * 1023 bytes. */
std::string expand(const char *format, const char *part, const Samples &samples)
{
    // Null for a part that no screen loads; k is then -1 throughout and the format is copied
    // unchanged.
    const SkinScreen *screen = skin_screen_of(part);
    std::string out;
    for (const char *p = format; *p;) {
        if (*p != '$') {
            out += *p++;
            continue;
        }
        p++;
        // Keywords are matched as prefixes without a delimiter, so with the keyword title the
        // format "$titles" becomes the sample followed by "s".
        int k = screen ? skin_match_keyword(screen->keywords, p) : -1;
        if (k >= 0) {
            auto it = samples.find(screen->keywords[k]);
            if (it != samples.end())
                out += it->second;
            // Skips the keyword whether or not a sample was found, so one without a sample
            // vanishes from the text together with its "$".
            p += strlen(screen->keywords[k]);
        } else {
            out += '$';
        }
    }
    if (out.size() > 1023)
        out.resize(1023);
    return out;
}

/* A 64-bit position cut to the range of an int: element boxes may reach
 * past it. */
int clamp_int(int64_t v)
{
    // The template argument is spelt out because INT_MIN and INT_MAX are int while v is int64_t,
    // and std::min and std::max need both arguments of one type.
    return (int)std::max<int64_t>(INT_MIN, std::min<int64_t>(INT_MAX, v));
}

void outline(framebuffer *fb, const SkinElement *e)
{
    if (e->width == 0 || e->height == 0)
        return;
    // The corners are inclusive: x 10 and width 20 end at 29. The sum is made in 64 bits before it
    // is cut, so a large box cannot overflow int. An empty box has left above, as its end would
    // lie before its start.
    int x2 = clamp_int((int64_t)e->x + e->width - 1), y2 = clamp_int((int64_t)e->y + e->height - 1);
    fb_draw_line(fb, e->x, e->y, x2, e->y, 0xF800);
    fb_draw_line(fb, x2, e->y, x2, y2, 0xF800);
    fb_draw_line(fb, x2, y2, e->x, y2, 0xF800);
    fb_draw_line(fb, e->x, y2, e->x, e->y, 0xF800);
}

void draw_text(framebuffer *fb, const SkinElement *e, const std::string &text)
{
    fb_draw_text(fb, text.c_str(), e->x, e->y, e->width, e->height, e->font_size, e->font_color,
                 e->text_align);
}

// Fills the rows around the selected sample. The item elements take consecutive indexes from
// first, and the one whose turn is the selection is left out; the item_sel at the same position is
// drawn in its place. Both counters start at first, so the n-th item and the n-th item_sel stand
// for the same row.
void render_list_page(framebuffer *fb, SkinPage *page)
{
    const Samples words = {
        {"program_name", "Orvo Player"}, {"program_version", ORVO_VERSION},
        {"path", "/media/music/新しいフォルダ"}, {"title", "文件 Files"},
        {"time", "12:34"}, {"battery", "100%"}, {"Time", "Time"}, {"Battery", "Battery"},
    };
    unsigned n = 0;
    for (uint32_t i = 0; i < page->element_count; i++)
        n += strcmp(page->elements[i].name, "item") == 0;
    int s = (int)sample_sel;
    // Puts the selection in the middle row, or in the upper of the two middle rows when n is even.
    // With s = 4, n = 5 gives rows 2 to 6 and n = 4 gives rows 3 to 6. With n = 0, first is 5, so
    // no item_sel is drawn.
    int first = n % 2 == 0 ? s - (int)n / 2 + 1 : s - (int)n / 2;
    int item_i = first, sel_j = first;
    fb_clear(fb, 0xFFFF);
    for (uint32_t k = 0; k < page->element_count; k++) {
        SkinElement *e = &page->elements[k];
        if (strcmp(e->name, "scroll") == 0 && e->action) {
            // The selection's place between the first and last sample in thousandths, rounded: (4
            // * 1000 + 6) / 11 = 364. It must be set before skin_common_behavior, since an element
            // handled there is not looked at again.
            if (strcmp(e->action, "list") == 0)
                e->permillage = (int)((sample_sel * 1000 + sample_count / 2) / (sample_count - 1));
            else if (strcmp(e->action, "battery") == 0)
                e->permillage = 1000;
        }
        if (skin_common_behavior(e, fb))
            continue;
        int index = -1;
        if (strcmp(e->name, "item") == 0) {
            if (item_i == s) {
                item_i++;
                continue;
            }
            index = item_i++;
        } else if (strcmp(e->name, "item_sel") == 0) {
            // Only the item_sel whose turn equals s gets past this. Once sel_j has moved beyond s,
            // the remaining ones are all passed over.
            if (sel_j != s) {
                sel_j++;
                continue;
            }
            index = sel_j++;
        } else if (strcmp(e->name, "text") == 0 && e->format) {
            draw_text(fb, e, expand(e->format, "list", words));
        }
        // Drawn before the row's text, so the text lies over the frame. Rows passed over above get
        // no frame.
        if (page->debug > 0 && strcmp(e->name, "list") != 0)
            outline(fb, e);
        // Rows before the first or after the last sample stay empty. A page with 12 items starts
        // at 4 - 6 + 1 = -1, so its top row has no text.
        if (index >= 0 && index < (int)sample_count)
            draw_text(fb, e, sample_items[index]);
    }
}

/* A made-up cover: a square of diagonal colour bands. */
image *sample_cover(int w, int h)
{
    /* A sample larger than this cannot be seen on the 320 x 240 screen. */
    int side = std::min(std::min(w, h), 1024);
    // An element with no width or height gets no cover, and the caller draws nothing.
    if (side <= 0)
        return nullptr;
    image *img = image_create((unsigned)side, (unsigned)side);
    if (!img)
        return nullptr;
    for (int y = 0; y < side; y++) {
        for (int x = 0; x < side; x++) {
            // Runs along the diagonal from 0 to at most 254, so red ends at 167, green at 194 and
            // blue at 223. Each stays below 256 and cannot spill into its neighbour when the pixel
            // is packed below.
            unsigned t = (unsigned)((x + y) * 255 / (2 * side));
            unsigned band = (unsigned)(((x + 2 * y) / 12) % 2);
            unsigned r = 40 + t / 2, g = 90 + t / 3 + band * 20, b = 160 + t / 4;
            img->pixels[y * side + x] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    }
    image_dither(img);
    return img;
}

const char *sample_lyrics[] = {"窓の外に朝が来る", "새벽 별이 빛나고", "我们一起唱到天亮"};

/* Visibility on the now-playing screen: a track is open and playing, with
 * a cover and lyrics, so that every page and element can be seen. */
bool play_word(const char *word, bool *known)
{
    *known = true;
    // Words outside this function's two lists are reported through known, and the caller then
    // leaves the element's visibility as it was.
    if (strcmp(word, "play") == 0 || strcmp(word, "album_cover") == 0 || strcmp(word, "lyrics") == 0)
        return true;
    if (strcmp(word, "pause") == 0)
        return false;
    *known = false;
    return false;
}

// Works in passes: visibility of all elements first, then the drawing, then the debug frames. The
// page is changed on the way (hidden, permillage), which is fine because render_part loads its own
// copy of the part and frees it afterwards.
void render_play_page(framebuffer *fb, SkinPage *page)
{
    // 3 minutes 7 seconds: 187000 / 60000 = 3 and 187 % 60 = 7. The padded samples "03" and "07"
    // below are written by hand and have to be changed along with it.
    const int pos_ms = 187000;
    const Samples words = {
        {"title", "夜明けの歌 (Dawn Song)"}, {"artist", "하늘 밴드 Sky Band"}, {"album", "星空 Starry Sky"},
        {"mins", std::to_string(pos_ms / 60000)}, {"secs", std::to_string(pos_ms / 1000 % 60)},
        {"02mins", "03"}, {"02secs", "07"}, {"stopped", ""}, {"标题", "标题"}, {"艺术家", "艺术家"},
        {"Album", "Album"}, {"time", "12:34"}, {"battery", "100%"}, {"Time", "Time"}, {"Battery", "Battery"},
        {"lmins", "4"}, {"lsecs", "5"}, {"02lmins", "04"}, {"02lsecs", "05"}, {"file", "01 Dawn Song"},
    };
    fb_clear(fb, 0xFFFF);
    for (uint32_t k = 0; k < page->element_count; k++) {
        SkinElement *e = &page->elements[k];
        bool known;
        // show is decided first, and hide can only take away what show left visible. An element
        // with show "play" and hide "lyrics" ends up hidden, as both words hold here.
        if (e->show) {
            bool holds = play_word(e->show, &known);
            if (known)
                e->hidden = !holds;
        }
        if (!e->hidden && e->hide) {
            bool holds = play_word(e->hide, &known);
            if (known)
                e->hidden = holds;
        }
    }
    for (uint32_t k = 0; k < page->element_count; k++) {
        SkinElement *e = &page->elements[k];
        if (e->hidden)
            continue;
        if (strcmp(e->name, "scroll") == 0 && e->action) {
            if (strcmp(e->action, "play") == 0)
                e->permillage = 400;
            else if (strcmp(e->action, "battery") == 0)
                e->permillage = 1000;
        }
        if (skin_common_behavior(e, fb))
            continue;
        if (strcmp(e->name, "lyrics") == 0) {
            // Splits the box into three lines with gaps of half the font size. For height 100 and
            // font size 20, half is 10 and band is 80, so the lines start at 0, 36 and 73 and are
            // 26 high; the last ends at 99.
            const int64_t n = 3, half = e->font_size / 2;
            int64_t band = e->height - half * (n - 1);
            for (int64_t i = 0; i < n; i++) {
                // A copy is moved and resized, so the element keeps its full box for the debug
                // frame.
                SkinElement line = *e;
                line.y = clamp_int(e->y + (i * band) / n + half * i);
                line.height = clamp_int(band / n);
                draw_text(fb, &line, sample_lyrics[i]);
            }
        } else if (strcmp(e->name, "text") == 0 && e->format) {
            draw_text(fb, e, expand(e->format, "play", words));
        } else if (strcmp(e->name, "album_cover") == 0) {
            image *cover = sample_cover(e->width, e->height);
            if (cover) {
                // Centres the square cover: in a box of 200 x 120 the cover is 120 wide and starts
                // 40 to the right. The width is widened to int64_t so that the subtraction is done
                // in signed 64-bit arithmetic.
                fb_draw_image(fb, cover, clamp_int(e->x + ((int64_t)e->width - cover->width) / 2),
                              clamp_int(e->y + ((int64_t)e->height - cover->height) / 2),
                              (int)cover->width, (int)cover->height, 0, 0, 255);
                image_free(cover);
            }
        }
    }
    // A pass of its own, so that no later element can paint over a frame.
    if (page->debug > 0) {
        for (uint32_t k = 0; k < page->element_count; k++) {
            if (!page->elements[k].hidden)
                outline(fb, &page->elements[k]);
        }
    }
}

/* Writes DIR/PART-N.png for every page of the part; the number of files
 * that could not be made. */
int render_part(const char *package, const std::string &part, const char *dir)
{
    // Loads the part anew through the player's loader, pictures included, so this can fail even
    // when single pages were accepted, for example on a bad picture.
    SkinPart *sp = skin_read_part(package, part.c_str());
    if (!sp) {
        printf("  render %s: the part does not load\n", part.c_str());
        return 1;
    }
    int failed = 0;
    // One framebuffer serves all pages; each render function clears it before drawing.
    framebuffer *fb = fb_create(320, 240);
    for (uint32_t i = 0; fb && i < sp->page_count; i++) {
        // Every part other than play is drawn as a list, including one that no screen loads.
        if (part == "play")
            render_play_page(fb, &sp->pages[i]);
        else
            render_list_page(fb, &sp->pages[i]);
        // Uses the index in the part, not the page number: pages numbered 2 and 5 become 0 and 1.
        // The line printed on success links the two.
        std::string out = std::string(dir) + "/" + part + "-" + std::to_string(i) + ".png";
        if (fb_save_png(fb, out.c_str()) != 0) {
            printf("  render %s: cannot write %s\n", part.c_str(), out.c_str());
            failed++;
        } else {
            printf("  rendered %s (page %d)\n", out.c_str(), sp->pages[i].number);
        }
    }
    if (!fb) {
        printf("  render %s: no framebuffer\n", part.c_str());
        failed++;
    }
    fb_free(fb);
    skin_free_part(sp);
    return failed;
}

/* } */

std::string default_font(void)
{
    const char *dist = getenv("ORVO_DIST");
    std::vector<std::string> tries;
    if (dist)
        tries.push_back(std::string(dist) + "/KestilAquaEJ.ttf");
    char exe[PATH_MAX];
    // readlink does not end the string, so one byte is kept back for the terminator written below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        std::string dir(exe);
        dir = dir.substr(0, dir.rfind('/'));
        tries.push_back(dir + "/../dist/KestilAquaEJ.ttf");
        tries.push_back(dir + "/KestilAquaEJ.ttf");
    }
    tries.push_back("KestilAquaEJ.ttf");
    // The first readable candidate wins: ORVO_DIST, then the dist folder beside the program's
    // folder, then the program's own folder, then the current directory.
    for (const std::string &t : tries) {
        if (access(t.c_str(), R_OK) == 0)
            return t;
    }
    // Nothing was readable; the plain name is returned so that main's error message has a font to
    // name.
    return "KestilAquaEJ.ttf";
}

void usage(FILE *out)
{
    fprintf(out,
            "usage: orvo-skin-check [--render DIR] [--font FILE] PACKAGE [PART]\n"
            "  PACKAGE  a skin package: a ZIP archive or a folder\n"
            "  PART     check only this part (for example list or play)\n"
            "  --render DIR  also draw every page with sample data into DIR/PART-N.png\n"
            "  --font FILE   font for --render (default: KestilAquaEJ.ttf of the program folder)\n"
            "Warnings (FILE:LINE: warning: ...) name elements, attributes, template keywords,\n"
            "actions, gauge types and show/hide words that the player does not know; notes\n"
            "name those that the screen loading the part does not use.\n"
            "Exit status:\n"
            "  %d  no problem and no warning\n"
            "  %d  problems: a page the player rejects, a missing or undecodable picture,\n"
            "     a part that cannot load, a preview that cannot be written\n"
            "  %d  a wrong command line, a package that cannot be read, or --render\n"
            "     cannot create DIR or open the font\n"
            "  %d  no problem, but warnings\n",
            CHECK_OK, CHECK_PROBLEMS, CHECK_USAGE, CHECK_WARNINGS);
}

void print_finding(const SkinFinding &f)
{
    if (f.line)
        printf("  %s:%lu: %s: %s\n", f.file.c_str(), f.line, f.warning ? "warning" : "note", f.text.c_str());
    else
        printf("  %s: %s: %s\n", f.file.c_str(), f.warning ? "warning" : "note", f.text.c_str());
}

/* Names of the player's screens' parts, "list and play". */
std::string screen_parts(void)
{
    std::string s;
    for (unsigned int i = 0; i < skin_screen_count; i++) {
        // The last name is joined with "and", the others with commas: three parts would read "a, b
        // and c".
        if (i)
            s += i + 1 == skin_screen_count ? " and " : ", ";
        s += skin_screens[i].part;
    }
    return s;
}

/* What the command line asks for. */
struct Args {
    const char *render_dir = nullptr, *package = nullptr, *part = nullptr;
    std::string font;
};

/* Reads the command line into a; false when the program ends at once with
 * the status in *status (a usage asked for or a wrong command line). */
bool parse_args(int argc, char **argv, Args &a, int *status)
{
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--render") == 0 && i + 1 < argc) {
            a.render_dir = argv[++i];
        } else if (strcmp(argv[i], "--font") == 0 && i + 1 < argc) {
            a.font = argv[++i];
        } else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            *status = CHECK_OK;
            return false;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            usage(stderr);
            *status = CHECK_USAGE;
            return false;
        } else if (!a.package) {
            a.package = argv[i];
        } else if (!a.part) {
            a.part = argv[i];
        } else {
            usage(stderr);
            *status = CHECK_USAGE;
            return false;
        }
    }
    if (!a.package) {
        usage(stderr);
        *status = CHECK_USAGE;
        return false;
    }
    return true;
}

/* Lists the page files in part and number order with their status, and
 * counts as problems a rejected page, no page at all and a part whose every
 * page is rejected. The number of pages accepted by part. */
std::map<std::string, int> report_pages(Check &c)
{
    std::stable_sort(c.pages.begin(), c.pages.end(), [](const PageFile &a, const PageFile &b) {
        return a.part != b.part ? a.part < b.part : a.number < b.number;
    });
    std::map<std::string, int> accepted;
    for (const PageFile &p : c.pages) {
        accepted[p.part] += p.ok;
        if (p.ok) {
            std::string cond;
            if (!p.show.empty())
                cond += ", show \"" + p.show + "\"";
            if (!p.hide.empty())
                cond += ", hide \"" + p.hide + "\"";
            printf("  page %-20s part %s, number %d: ok, %u elements%s\n", p.name.c_str(), p.part.c_str(),
                   p.number, p.elements, cond.c_str());
        } else {
            printf("  page %-20s part %s, number %d: REJECTED: %s\n", p.name.c_str(), p.part.c_str(),
                   p.number, p.why.c_str());
            c.problems++;
        }
    }
    if (c.pages.empty()) {
        printf("  no page file%s%s\n", c.only_part ? " of part " : "", c.only_part ? c.only_part : "");
        c.problems++;
    }
    for (const auto &a : accepted) {
        if (a.second == 0) {
            printf("  part %s: every page is rejected, the player cannot load it\n", a.first.c_str());
            c.problems++;
        }
    }
    return accepted;
}

/* Prints each page's findings, with those about the page as a whole first:
 * a part no screen loads, a list page never shown. The number of
 * warnings. */
int report_findings(Check &c)
{
    int warnings = 0;
    std::string first_list_page;
    for (PageFile &p : c.pages) {
        const SkinScreen *screen = skin_screen_of(p.part.c_str());
        if (!screen)
            p.findings.insert(p.findings.begin(),
                              {p.name, 0, true,
                               "part \"" + p.part + "\" is loaded by no screen: the player loads the parts " +
                                   screen_parts()});
        /* The list view shows the first page of its part (the lowest number) only. */
        if (p.ok && p.part == "list") {
            if (first_list_page.empty())
                first_list_page = p.name;
            else
                p.findings.insert(p.findings.begin(),
                                  {p.name, 0, false,
                                   "the list screen shows only the first page of its part (" + first_list_page +
                                       "): this page is never shown"});
        }
        for (const SkinFinding &f : p.findings) {
            print_finding(f);
            warnings += f.warning;
        }
    }
    return warnings;
}

/* Counts as problems every src naming no file of the package and every
 * picture that cannot be decoded. */
void check_pictures(Check &c, const char *package)
{
    for (const SrcUse &s : c.srcs) {
        if (!c.files.count(s.src)) {
            printf("  missing picture: %s, element %u <%s>: src \"%s\" names no file of the package\n",
                   s.page.c_str(), s.index, s.element.c_str(), s.src.c_str());
            c.problems++;
        }
    }
    if (!c.srcs.empty() && skin_walk_package(package, 1, decode_cb, &c) != 0) {
        printf("  the pictures cannot be read\n");
        c.problems++;
    }
    for (const std::string &name : c.undecodable) {
        printf("  bad picture: %s cannot be decoded, the part naming it does not load\n", name.c_str());
        c.problems++;
    }
}

/* Draws the pages of every part with an accepted page into a.render_dir;
 * a preview not written counts as a problem. -1 when the folder cannot be
 * made or the font opened. */
int render_previews(Check &c, Args &a, const std::map<std::string, int> &accepted)
{
    if (a.font.empty())
        a.font = default_font();
    if (file_mkdir(a.render_dir) != 0) {
        fprintf(stderr, "orvo-skin-check: cannot create %s\n", a.render_dir);
        return -1;
    }
    if (font_open(a.font.c_str()) != 0) {
        fprintf(stderr, "orvo-skin-check: cannot open the font %s (use --font FILE)\n", a.font.c_str());
        return -1;
    }
    for (const auto &p : accepted) {
        if (p.second > 0)
            c.problems += render_part(a.package, p.first, a.render_dir);
    }
    font_close();
    return 0;
}

void print_summary(int problems, int warnings)
{
    std::string warned;
    if (warnings)
        warned = ", " + std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
    if (problems)
        printf("%d problem%s found%s\n", problems, problems == 1 ? "" : "s", warned.c_str());
    else
        printf("no problems found%s\n", warned.c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    Args a;
    int status;
    if (!parse_args(argc, argv, a, &status))
        return status;
    if (skin_init() != 0) {
        fprintf(stderr, "orvo-skin-check: cannot compile the page-name pattern\n");
        return CHECK_USAGE;
    }

    Check c;
    c.only_part = a.part;
    c.problems = 0;
    unzFile zip = unzOpen(a.package);
    bool is_zip = zip != nullptr;
    if (zip)
        unzClose(zip);
    if (skin_walk_package(a.package, 1, collect_cb, &c) != 0) {
        fprintf(stderr, "orvo-skin-check: %s is neither a readable ZIP archive nor a folder\n", a.package);
        skin_exit();
        return CHECK_USAGE;
    }
    printf("package %s: %s, %zu files\n", a.package, is_zip ? "ZIP archive" : "folder", c.files.size());

    std::map<std::string, int> accepted = report_pages(c);
    int warnings = report_findings(c);
    check_pictures(c, a.package);
    if (a.render_dir && render_previews(c, a, accepted) != 0) {
        skin_exit();
        return CHECK_USAGE;
    }
    print_summary(c.problems, warnings);
    skin_exit();
    return c.problems ? CHECK_PROBLEMS : warnings ? CHECK_WARNINGS : CHECK_OK;
}
