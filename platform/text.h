/* Text helpers. */
#ifndef VELK_TEXT_H
#define VELK_TEXT_H

#include <stddef.h>
#include <stdint.h>
#include "platform/export.h"

VELK_BEGIN_DECLS

/* The value of a hexadecimal digit (0-9, a-f, A-F), or -1. */
VELK_EXPORT int str_hex_digit(char c);
/* Removes white space at both ends, in place; returns s. */
VELK_EXPORT char *str_strip(char *s);
/* New array of the code points of a UTF-8 text, ended by 0; the caller frees
 * it with free(). Invalid, overlong, surrogate and truncated sequences become
 * U+FFFD; nothing is read past the terminating NUL. None only when memory
 * runs out. */
VELK_EXPORT uint32_t *utf8_decode(const char *s);

/* strcasecmp and strncasecmp by ASCII letters only: the C library's follow
 * the locale, which the player switches (in a Turkish one "I" is not "i"),
 * while extensions, names and keywords of files are ASCII. Below, equal or
 * above zero as a compares to b, at most n bytes for the second. */
VELK_EXPORT int str_ascii_casecmp(const char *a, const char *b);
VELK_EXPORT int str_ascii_ncasecmp(const char *a, const char *b, size_t n);

VELK_END_DECLS

#endif
