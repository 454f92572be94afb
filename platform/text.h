/* Text helpers. */
#ifndef VELK_TEXT_H
#define VELK_TEXT_H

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

VELK_END_DECLS

#endif
