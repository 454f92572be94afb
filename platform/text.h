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
/* Copies src into dst of size bytes, cut to size - 1 bytes and ended by a
 * zero (nothing is written when size is 0); src and dst may overlap. The
 * length of src, so a result of size or more tells that it was cut. */
VELK_EXPORT size_t str_copy(char *dst, size_t size, const char *src);
/* Where to cut the text s to at most n bytes without leaving part of a
 * UTF-8 character: n, or the start of the character that byte n lies in
 * when that character began before n. s holds at least n + 1 bytes (a
 * zero-terminated text longer than n does). Ill-formed bytes are cut where
 * they stand. */
VELK_EXPORT size_t utf8_cut(const char *s, size_t n);
/* str_copy whose cut leaves no part of a UTF-8 character (utf8_cut). */
VELK_EXPORT size_t utf8_copy(char *dst, size_t size, const char *src);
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
