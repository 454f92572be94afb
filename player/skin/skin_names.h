/* The names of the skin language in one place: the attributes that the
 * page parser reads (with the field each one fills), the element names,
 * gauge types, template keywords, actions and show / hide words that the
 * screens give a meaning, and the one rule by which a template keyword is
 * matched. The parser (skin_page.cpp) reads its attributes from here;
 * orvo-skin-check warns about every name that is in none of these tables.
 * Constant data only: any thread may read it. */
#ifndef ORVO_SKIN_SKIN_NAMES_H
#define ORVO_SKIN_SKIN_NAMES_H

#include <stddef.h>
#include <stdint.h>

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

#endif
