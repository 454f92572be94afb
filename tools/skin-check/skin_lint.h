/* The name check of orvo-skin-check: reads one page file again with expat,
 * keeping each start tag's line, and compares every element name,
 * attribute name, template keyword, action, gauge type and show / hide word
 * with the tables of player/skin/skin_names.h, which the player's parser
 * and screens know. A name that no table holds is a warning (the player
 * ignores it or shows it as it stands: most often a typo); a name known to
 * the player but not to the screen that loads this part is a note. */
#ifndef ORVO_TOOLS_SKIN_LINT_H
#define ORVO_TOOLS_SKIN_LINT_H

#include <stddef.h>

#include <string>
#include <vector>

struct SkinFinding {
    std::string file;     /* page file, relative to the package root */
    unsigned long line;   /* line of the start tag; 0: the file as a whole */
    bool warning;         /* a warning, else a note */
    std::string text;
};

/* Checks the page file's names for the part it belongs to and appends what
 * it finds to out. A page that is not well-formed XML is checked up to its
 * error (the parser's rejection reports the error itself). */
void skin_lint_page(const char *file, const char *part, const char *bytes, size_t size,
                    std::vector<SkinFinding> *out);

/* The closest name of a null-ended list to a misspelt one (at most two
 * letters apart, counting two swapped neighbours as one), or none. */
const char *skin_lint_suggest(const char *const *names, const char *wrong);

#endif
