/* The names of the skin language in one place: the attributes that the
 * page parser reads (with the field each one fills), the element names,
 * gauge types, template keywords, actions and show / hide words that the
 * screens give a meaning, and the one rule by which a template keyword is
 * matched and a format expanded. The parser (skin_page.cpp) reads its attributes from here;
 * orvo-skin-check warns about every name that is in none of these tables.
 * Constant data and pure functions only: any thread may use them. */
#ifndef ORVO_SKIN_SKIN_NAMES_H
#define ORVO_SKIN_SKIN_NAMES_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

/* How the parser reads an attribute's value. */
enum {
    SKIN_ATTR_INT,      /* base-10 integer, clamped to -limit .. limit (limit 0: not clamped) */
    SKIN_ATTR_COLOR,    /* "#RRGGBB" stored as RGB565 */
    SKIN_ATTR_TEXT,     /* copied as it stands into an owned string */
    SKIN_ATTR_ALIGN,    /* alignment words or-ed into TEXT_ALIGN_* flags */
    SKIN_ATTR_VERSION   /* the page's version text (at most 9 characters) */
};

typedef struct SkinAttr {
    const char *name;
    int kind;           /* SKIN_ATTR_* */
    size_t offset;      /* of the field in SkinElement, or in SkinPage for the root */
    int32_t limit;      /* SKIN_ATTR_INT only */
} SkinAttr;

/* Attributes of every element but the root; a null name ends the table. */
extern const SkinAttr skin_element_attrs[];
/* Attributes of the root element skin; a null name ends the table. */
extern const SkinAttr skin_page_attrs[];

/* The root element of a page file. */
#define SKIN_ROOT_NAME "skin"

/* The twelve gauge types of a scroll element; null-ended. */
extern const char *const skin_gauge_types[];

/* What one screen makes of the part it loads. Every list is null-ended. */
typedef struct SkinScreen {
    const char *part;                   /* "list" or "play" */
    const char *label;                  /* "list screen", in messages */
    const char *const *elements;        /* element names it draws or uses */
    const char *const *keywords;        /* after "$" in a format, in match order */
    const char *const *gauge_actions;   /* action of a scroll element */
    const char *const *press_actions;   /* action of any other element, on touch release */
    const char *const *element_words;   /* show / hide words of an element */
    const char *const *page_words;      /* show / hide words of the root */
} SkinScreen;

/* Indices of the list screen's keywords in its table
 * (skin_screen_of("list")->keywords), in match order. */
enum {
    SKIN_LIST_PROGRAM_NAME, SKIN_LIST_PROGRAM_VERSION, SKIN_LIST_PATH, SKIN_LIST_TITLE,
    SKIN_LIST_TIME, SKIN_LIST_BATTERY,
    SKIN_LIST_TIME_LABEL, SKIN_LIST_BATTERY_LABEL,   /* insert themselves */
    SKIN_LIST_KEYWORDS   /* their number */
};

/* Indices of the now-playing screen's keywords in its table
 * (skin_screen_of("play")->keywords), which is in match order: the screen
 * dispatches on the index that skin_match_keyword gives. */
enum {
    SKIN_PLAY_TITLE, SKIN_PLAY_ARTIST, SKIN_PLAY_ALBUM,
    SKIN_PLAY_MINS, SKIN_PLAY_SECS, SKIN_PLAY_02MINS, SKIN_PLAY_02SECS,
    SKIN_PLAY_STOPPED,
    SKIN_PLAY_TITLE_LABEL, SKIN_PLAY_ARTIST_LABEL, SKIN_PLAY_ALBUM_LABEL,   /* insert themselves */
    SKIN_PLAY_TIME, SKIN_PLAY_BATTERY,
    SKIN_PLAY_TIME_LABEL, SKIN_PLAY_BATTERY_LABEL,                        /* insert themselves */
    SKIN_PLAY_LMINS, SKIN_PLAY_LSECS, SKIN_PLAY_02LMINS, SKIN_PLAY_02LSECS,
    SKIN_PLAY_FILE,
    SKIN_PLAY_KEYWORDS   /* their number */
};

/* The screens, list view first; skin_screen_count entries. */
extern const SkinScreen skin_screens[];
extern const unsigned int skin_screen_count;

/* The screen that loads the part, or none. */
const SkinScreen *skin_screen_of(const char *part);

/* 1 when name is in the null-ended list, else 0. */
int skin_name_in(const char *const *list, const char *name);

/* The attribute of a table with that name, or none. */
const SkinAttr *skin_find_attr(const SkinAttr *table, const char *name);

/* The keyword of the null-ended table that the text behind a "$" begins
 * with: the first one in table order that prefixes text, so "titles"
 * matches "title". Its index, or -1 when none does (the "$" then stands
 * as it is). */
int skin_match_keyword(const char *const *keywords, const char *text);

/* The text a format is expanded into: at most limit bytes and a zero. */
typedef struct SkinText {
    char *buf;
    unsigned int limit;
    unsigned int len;
    int cut;            /* a piece did not fit: nothing more is added */
} SkinText;

/* Adds n bytes of text (n + 1 readable, as in a zero-terminated text).
 * A piece that does not fit is cut at the limit, a UTF-8 character that
 * the limit falls into dropped whole, and the text ends there. */
void skin_text_put(SkinText *out, const char *text, size_t n);
void skin_text_puts(SkinText *out, const char *text);

/* The clock keyword's text: the local time now as "%02d:%02d". */
void skin_text_clock(SkinText *out, time_t now);
/* The battery keyword's text: level as "%d%%". */
void skin_text_percent(SkinText *out, int level);

/* What keyword k of the table inserts for the screen, into out. */
typedef void (*SkinInsert)(SkinText *out, int k, void *screen);

/* Expands format into out (size bytes: at most size - 1 of text and a
 * zero): the text up to each "$" is copied, after it the keyword that
 * skin_match_keyword finds in the table is replaced by what insert adds
 * and the scan goes on behind it; where none matches, the "$" stands and
 * the scan goes on behind it. The length of the text. */
unsigned int skin_expand(const char *const *keywords, const char *format, char *out, unsigned int size,
                         SkinInsert insert, void *screen);

#endif
