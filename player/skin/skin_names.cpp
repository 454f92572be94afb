/* The tables of skin_names.h: attributes with the fields they fill, element
 * names, gauge types, template keywords, actions and show / hide words of
 * the list and now-playing screens, and the expansion of a format that both
 * screens use. To teach a screen a new keyword, add it
 * to that screen's keyword table in the place where it is to be tried. */
#include "player/skin/skin_names.h"

#include <stdio.h>
#include <string.h>

#include "platform/text.h"
#include "player/skin/skin.h"

// Describes what each screen accepts in a skin as constant tables, and fills text templates from
// them into a buffer of fixed size. skin_screen_of picks the row of a part, whose name lists suit
// skin_name_in and whose keyword list suits skin_expand. That expander copies literal text, finds
// each keyword after a dollar sign and calls the screen's insert callback, which appends through
// the skin_text functions. They all share one SkinText, whose cut flag ends the expansion once the
// buffer is full. Nothing here changes after start-up; the only state is the caller's.
const SkinAttr skin_element_attrs[] = {
    {"x", SKIN_ATTR_INT, offsetof(SkinElement, x), SKIN_MAX_COORD},
    {"y", SKIN_ATTR_INT, offsetof(SkinElement, y), SKIN_MAX_COORD},
    {"width", SKIN_ATTR_INT, offsetof(SkinElement, width), SKIN_MAX_COORD},
    {"height", SKIN_ATTR_INT, offsetof(SkinElement, height), SKIN_MAX_COORD},
    {"src", SKIN_ATTR_TEXT, offsetof(SkinElement, src), 0},
    {"type", SKIN_ATTR_TEXT, offsetof(SkinElement, type), 0},
    {"font_size", SKIN_ATTR_INT, offsetof(SkinElement, font_size), SKIN_MAX_FONT_SIZE},
    {"font_color", SKIN_ATTR_COLOR, offsetof(SkinElement, font_color), 0},
    {"font_color_2", SKIN_ATTR_COLOR, offsetof(SkinElement, font_color_2), 0},
    {"origin_x", SKIN_ATTR_INT, offsetof(SkinElement, origin_x), SKIN_MAX_COORD},
    {"origin_y", SKIN_ATTR_INT, offsetof(SkinElement, origin_y), SKIN_MAX_COORD},
    {"format", SKIN_ATTR_TEXT, offsetof(SkinElement, format), 0},
    {"show", SKIN_ATTR_TEXT, offsetof(SkinElement, show), 0},
    {"hide", SKIN_ATTR_TEXT, offsetof(SkinElement, hide), 0},
    {"text_align", SKIN_ATTR_ALIGN, offsetof(SkinElement, text_align), 0},
    {"color", SKIN_ATTR_COLOR, offsetof(SkinElement, color), 0},
    {"action", SKIN_ATTR_TEXT, offsetof(SkinElement, action), 0},
    {nullptr, 0, 0, 0},
};

// The offsets count from SkinPage, so this table fits that record only: show and hide are also
// element attributes, but lie elsewhere there. version has a kind of its own because its field is
// a ten-byte array inside the record, not an owned pointer.
const SkinAttr skin_page_attrs[] = {
    {"version", SKIN_ATTR_VERSION, offsetof(SkinPage, version), 0},
    {"debug", SKIN_ATTR_INT, offsetof(SkinPage, debug), 0},
    {"show", SKIN_ATTR_TEXT, offsetof(SkinPage, show), 0},
    {"hide", SKIN_ATTR_TEXT, offsetof(SkinPage, hide), 0},
    {nullptr, 0, 0, 0},
};

// The same twelve names stand in gauge_types of skin_draw.cpp, which finds them by exact
// comparison; a name added only here would draw nothing.
const char *const skin_gauge_types[] = {
    "fill-x", "fill-x-rev", "fill-y", "fill-y-rev",
    "move-x", "move-x-rev", "move-y", "move-y-rev",
    "part-x", "part-x-rev", "part-y", "part-y-rev",
    nullptr,
};

// An empty list still needs its terminator: skin_name_in reads the first entry without testing the
// list pointer.
static const char *const none[] = {nullptr};

static const char *const list_elements[] = {
    "list", "item", "item_sel", "text", "button", "img", "scroll", "rect", nullptr,
};

/* In the order of the SKIN_LIST_ indices. */
static const char *const list_keywords[] = {
    "program_name", "program_version", "path", "title", "time", "battery", "Time", "Battery", nullptr,
};
// The extra one is the closing nullptr. Only the count is compared, so two swapped keywords would
// still compile and hand insert the wrong index.
static_assert(sizeof list_keywords / sizeof list_keywords[0] == SKIN_LIST_KEYWORDS + 1,
              "one SKIN_LIST_ index per list keyword");

static const char *const list_gauge_actions[] = {"list", "battery", nullptr};

// skin_common_behavior draws button, img, scroll and rect; for text, lyrics and album_cover it
// returns 0 without drawing.
static const char *const play_elements[] = {
    "text", "lyrics", "album_cover", "button", "img", "scroll", "rect", nullptr,
};

/* In the order of the SKIN_PLAY_ indices. */
static const char *const play_keywords[] = {
    "title", "artist", "album", "mins", "secs", "02mins", "02secs", "stopped",
    "标题", "艺术家", "Album", "time", "battery", "Time", "Battery",
    /* Extensions, after every older keyword so that none of those matches
     * differently: the track's length and its file name. */
    "lmins", "lsecs", "02lmins", "02lsecs", "file",
    nullptr,
};
static_assert(sizeof play_keywords / sizeof play_keywords[0] == SKIN_PLAY_KEYWORDS + 1,
              "one SKIN_PLAY_ index per now-playing keyword");

static const char *const play_gauge_actions[] = {"play", "battery", nullptr};

static const char *const play_press_actions[] = {"play", "pause", "stop", "prev", "next", "list", nullptr};

static const char *const play_element_words[] = {"play", "pause", "album_cover", "lyrics", nullptr};

static const char *const play_page_words[] = {"album_cover", "lyrics", nullptr};

/* The list view draws only the first page of its part, and neither its
 * show and hide words nor a touch on a non-gauge element do anything. */
const SkinScreen skin_screens[] = {
    {"list", "list screen", list_elements, list_keywords, list_gauge_actions, none, none, none},
    {"play", "now-playing screen", play_elements, play_keywords, play_gauge_actions, play_press_actions,
     play_element_words, play_page_words},
};

// skin_screens has no closing empty row, unlike the other tables, so loops over it need this
// count.
const unsigned int skin_screen_count = sizeof skin_screens / sizeof skin_screens[0];

const SkinScreen *skin_screen_of(const char *part)
{
    for (unsigned int i = 0; i < skin_screen_count; i++) {
        if (strcmp(skin_screens[i].part, part) == 0)
            return &skin_screens[i];
    }
    return nullptr;
}

int skin_name_in(const char *const *list, const char *name)
{
    for (; *list; list++) {
        if (strcmp(*list, name) == 0)
            return 1;
    }
    return 0;
}

const SkinAttr *skin_find_attr(const SkinAttr *table, const char *name)
{
    for (; table->name; table++) {
        if (strcmp(table->name, name) == 0)
            return table;
    }
    return nullptr;
}

// The first keyword that text begins with wins, so table order decides when one is a prefix of
// another. What follows need not be a word end: "timer" matches "time" and leaves the "r" as
// literal text.
int skin_match_keyword(const char *const *keywords, const char *text)
{
    for (int i = 0; keywords[i]; i++) {
        if (strncmp(text, keywords[i], strlen(keywords[i])) == 0)
            return i;
    }
    return -1;
}

void skin_text_put(SkinText *out, const char *text, size_t n)
{
    if (out->cut)
        return;
    // len never passes limit, so the unsigned difference cannot wrap. With limit 7 and len 5, a
    // 4-byte piece is shortened to at most 2 bytes and sets cut; otherwise a later, shorter piece
    // could still land behind the gap.
    if (n > out->limit - out->len) {
        n = utf8_cut(text, out->limit - out->len);
        out->cut = 1;
    }
    memcpy(out->buf + out->len, text, n);
    out->len += (unsigned int)n;
}

void skin_text_puts(SkinText *out, const char *text)
{
    skin_text_put(out, text, strlen(text));
}

void skin_text_clock(SkinText *out, time_t now)
{
    struct tm tm_now;
    char text[32];
    localtime_r(&now, &tm_now);
    snprintf(text, sizeof text, "%02d:%02d", tm_now.tm_hour, tm_now.tm_min);
    skin_text_puts(out, text);
}

void skin_text_percent(SkinText *out, int level)
{
    char text[32];
    snprintf(text, sizeof text, "%d%%", level);
    skin_text_puts(out, text);
}

unsigned int skin_expand(const char *const *keywords, const char *format, char *out, unsigned int size,
                         SkinInsert insert, void *screen)
{
    if (size == 0)
        return 0;
    // One byte is held back for the terminator, which skin_text_put never writes.
    SkinText text = {out, size - 1, 0, 0};
    const char *p = format;
    while (*p != '\0' && !text.cut) {
        const char *dollar = strchr(p, '$');
        if (dollar == nullptr) {
            skin_text_puts(&text, p);
            break;
        }
        skin_text_put(&text, p, (size_t)(dollar - p));
        p = dollar + 1;
        int k = skin_match_keyword(keywords, p);
        if (k < 0) {
            // An unmatched dollar sign stays as text and scanning resumes right behind it, so
            // "$$title" gives a dollar sign followed by the title.
            skin_text_put(&text, "$", 1);
            continue;
        }
        // k is the position in the keyword table. Inserted text goes straight to the output and is
        // not scanned again, so a dollar sign in a song title expands nothing.
        insert(&text, k, screen);
        p += strlen(keywords[k]);
    }
    out[text.len] = '\0';
    return text.len;
}
