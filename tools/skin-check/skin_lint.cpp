/* Name check of one page file against the skin name tables (skin_lint.h). */
#include "tools/skin-check/skin_lint.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <expat.h>

#include "player/skin/skin_names.h"

namespace {

/* One kind of name of a screen: a member of SkinScreen. */
typedef const char *const *SkinScreen::*NameList;

/* The names of one kind that any screen knows, each once, null-ended. */
std::vector<const char *> all_names(NameList which)
{
    std::vector<const char *> names;
    for (unsigned int i = 0; i < skin_screen_count; i++) {
        for (const char *const *n = skin_screens[i].*which; *n; n++) {
            bool seen = false;
            for (const char *m : names)
                seen = seen || strcmp(m, *n) == 0;
            if (!seen)
                names.push_back(*n);
        }
    }
    names.push_back(nullptr);
    return names;
}

std::vector<const char *> attr_names(const SkinAttr *table)
{
    std::vector<const char *> names;
    for (; table->name; table++)
        names.push_back(table->name);
    names.push_back(nullptr);
    return names;
}

/* The other screen that knows a name of this kind, or none. */
const SkinScreen *screen_knowing(NameList which, const char *name)
{
    for (unsigned int i = 0; i < skin_screen_count; i++) {
        if (skin_name_in(skin_screens[i].*which, name))
            return &skin_screens[i];
    }
    return nullptr;
}

struct Lint {
    XML_Parser parser;
    const char *file;
    const SkinScreen *screen;   /* none: a part that no screen loads */
    std::vector<SkinFinding> *out;

    void add(bool warning, const std::string &text)
    {
        out->push_back({file, (unsigned long)XML_GetCurrentLineNumber(parser), warning, text});
    }
    void warn(const std::string &text, const char *const *names, const char *wrong, const char *quote_l,
              const char *quote_r)
    {
        const char *near = skin_lint_suggest(names, wrong);
        add(true, near ? text + " (did you mean " + quote_l + near + quote_r + "?)" : text);
    }
};

std::string quoted(const char *s)
{
    return std::string("\"") + s + "\"";
}

/* A word of the kind that the screen's list holds: known there, known only
 * to another screen (a note), or known to none (a warning). The finding
 * reads: label "word" where is ... */
void check_word(Lint *l, NameList which, const char *word, const std::string &label, const std::string &where)
{
    if (!l->screen || skin_name_in(l->screen->*which, word))
        return;
    std::string what = label + " " + quoted(word) + where;
    if (screen_knowing(which, word)) {
        l->add(false, what + " is not used by the " + l->screen->label + ": it has no effect there");
        return;
    }
    std::vector<const char *> names = all_names(which);
    l->warn(what + " is not known: it has no effect", names.data(), word, "\"", "\"");
}

bool name_byte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/* The name written behind a "$" that matched no keyword: a run of ASCII
 * letters, digits and "_" with a letter in it, or a run of other
 * characters than ASCII (keywords such as 标题 are written in those);
 * empty when neither follows: a "$" meant as it stands, as in "$5". */
std::string written_name(const char *p)
{
    const unsigned char *s = (const unsigned char *)p;
    size_t n = 0;
    bool letter = false;
    if (name_byte(s[0])) {
        for (; name_byte(s[n]); n++)
            letter = letter || (s[n] != '_' && !(s[n] >= '0' && s[n] <= '9'));
    } else {
        for (; s[n] >= 0x80; n++)
            letter = true;
    }
    return std::string(p, letter ? n : 0);
}

/* Walks a format the way the screen expands it: behind each "$" the first
 * keyword in table order that prefixes the rest is taken whole; when none
 * does, the "$" stands as it is and the scan goes on right behind it. */
void check_format(Lint *l, const char *format)
{
    if (!l->screen)
        return;
    const char *const *keywords = l->screen->keywords;
    for (const char *p = strchr(format, '$'); p; p = strchr(p, '$')) {
        p++;
        int k = skin_match_keyword(keywords, p);
        if (k >= 0) {
            p += strlen(keywords[k]);
            continue;
        }
        std::string name = written_name(p);
        if (name.empty())
            continue;
        std::string text = "keyword $" + name + " is not known on the " + l->screen->label +
                           ": it shows as it stands";
        const SkinScreen *other = nullptr;
        for (unsigned int i = 0; i < skin_screen_count && !other; i++) {
            if (skin_match_keyword(skin_screens[i].keywords, p) >= 0)
                other = &skin_screens[i];
        }
        if (other)
            l->add(true, text + " (only the " + other->label + " knows it)");
        else
            l->warn(text, keywords, name.c_str(), "$", "");
    }
}

void check_root(Lint *l, const XML_Char **attrs)
{
    static const std::vector<const char *> names = attr_names(skin_page_attrs);
    for (int i = 0; attrs[i]; i += 2) {
        const char *key = attrs[i], *val = attrs[i + 1];
        const SkinAttr *a = skin_find_attr(skin_page_attrs, key);
        if (!a) {
            l->warn("attribute " + std::string(key) + "= of <" SKIN_ROOT_NAME "> is not known: the player ignores it",
                    names.data(), key, "", "=");
        } else if (strcmp(key, "show") == 0 || strcmp(key, "hide") == 0) {
            check_word(l, &SkinScreen::page_words, val, std::string(key) + " word", " of the page");
        }
    }
}

void check_element(Lint *l, const char *tag, const XML_Char **attrs)
{
    static const std::vector<const char *> elements = all_names(&SkinScreen::elements);
    static const std::vector<const char *> names = attr_names(skin_element_attrs);
    std::string el = std::string("<") + tag + ">";
    if (!skin_name_in(elements.data(), tag)) {
        l->warn("element " + el + " is not known: the player ignores it", elements.data(), tag, "<", ">");
    } else if (l->screen && !skin_name_in(l->screen->elements, tag)) {
        l->add(false, std::string("element ") + el + " is not used by the " + l->screen->label +
                          ": nothing of it is drawn");
    }
    bool gauge = strcmp(tag, "scroll") == 0;
    for (int i = 0; attrs[i]; i += 2) {
        const char *key = attrs[i], *val = attrs[i + 1];
        if (!skin_find_attr(skin_element_attrs, key)) {
            l->warn("attribute " + std::string(key) + "= of " + el + " is not known: the player ignores it",
                    names.data(), key, "", "=");
        } else if (strcmp(key, "action") == 0) {
            check_word(l, gauge ? &SkinScreen::gauge_actions : &SkinScreen::press_actions, val, "action",
                       " of " + el);
        } else if (strcmp(key, "type") == 0 && gauge) {
            if (!skin_name_in(skin_gauge_types, val))
                l->warn("gauge type " + quoted(val) + " is not known: the gauge draws nothing", skin_gauge_types, val,
                        "\"", "\"");
        } else if (strcmp(key, "show") == 0 || strcmp(key, "hide") == 0) {
            check_word(l, &SkinScreen::element_words, val, std::string(key) + " word", " of " + el);
        } else if (strcmp(key, "format") == 0) {
            check_format(l, val);
        }
    }
}

void XMLCALL on_start(void *user, const XML_Char *tag, const XML_Char **attrs)
{
    Lint *l = (Lint *)user;
    if (strcmp(tag, SKIN_ROOT_NAME) == 0)
        check_root(l, attrs);
    else
        check_element(l, tag, attrs);
}

/* Letters to change, insert or delete, or neighbours to swap, to turn a
 * into b (optimal string alignment distance). */
size_t distance(const char *a, const char *b)
{
    size_t n = strlen(a), m = strlen(b);
    std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
    for (size_t i = 0; i <= n; i++)
        d[i][0] = i;
    for (size_t j = 0; j <= m; j++)
        d[0][j] = j;
    for (size_t i = 1; i <= n; i++) {
        for (size_t j = 1; j <= m; j++) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

}  // namespace

/* Names longer than this are not typos of a known name; they are not
 * compared (the distance table grows with the square of the length). */
#define SKIN_LINT_MAX_SUGGEST 64

const char *skin_lint_suggest(const char *const *names, const char *wrong)
{
    size_t len = strlen(wrong);
    if (len == 0 || len > SKIN_LINT_MAX_SUGGEST)
        return nullptr;
    const char *best = nullptr;
    size_t best_d = 3;
    for (; *names; names++) {
        size_t d = distance(wrong, *names);
        if (d < best_d && d < len) {
            best = *names;
            best_d = d;
        }
    }
    return best;
}

void skin_lint_page(const char *file, const char *part, const char *bytes, size_t size,
                    std::vector<SkinFinding> *out)
{
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser)
        return;
    Lint l = {parser, file, skin_screen_of(part), out};
    XML_SetUserData(parser, &l);
    XML_SetStartElementHandler(parser, on_start);
    XML_Parse(parser, bytes, (int)size, 1);
    XML_ParserFree(parser);
}
