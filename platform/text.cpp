/* Text helpers: white-space stripping, the truncating copy and the cut that
 * keeps UTF-8 characters whole, and UTF-8 decoding into code points.
 * The decoder follows the Unicode recommendation for ill-formed input: each
 * maximal invalid subpart becomes one U+FFFD, so a broken tag or file name
 * still shows the valid text around the damage. Any thread. */
#include <stdlib.h>
#include <string.h>

#include "platform/text.h"

#define TEXT_REPLACEMENT 0xFFFDu

/* isspace of the C locale, whatever locale the player has set. */
static int is_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int str_hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

char *str_strip(char *s)
{
    if (!s)
        return NULL;
    size_t start = 0, end = strlen(s);
    while (start < end && is_space((unsigned char)s[start]))
        start++;
    while (end > start && is_space((unsigned char)s[end - 1]))
        end--;
    memmove(s, s + start, end - start);
    s[end - start] = '\0';
    return s;
}

/* Copies the first n bytes of src into dst and ends them there. */
static void copy_cut(char *dst, const char *src, size_t n)
{
    memmove(dst, src, n);
    dst[n] = '\0';
}

size_t str_copy(char *dst, size_t size, const char *src)
{
    size_t len = strlen(src);
    if (size == 0)
        return len;
    copy_cut(dst, src, len < size - 1 ? len : size - 1);
    return len;
}

/* A byte that continues a UTF-8 character. */
static int is_continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

/* The bytes of the character that lead byte c begins; 1 for any other. */
static size_t utf8_length(unsigned char c)
{
    return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
}

size_t utf8_cut(const char *s, size_t n)
{
    const unsigned char *p = (const unsigned char *)s;
    if (!is_continuation(p[n]))
        return n;
    /* Back over at most three continuation bytes to the lead byte. */
    size_t lead = n;
    while (lead > 0 && n - lead < 3 && is_continuation(p[lead]))
        lead--;
    if (is_continuation(p[lead]) || lead + utf8_length(p[lead]) <= n)
        return n;
    return lead;
}

size_t utf8_copy(char *dst, size_t size, const char *src)
{
    size_t len = strlen(src);
    if (size == 0)
        return len;
    copy_cut(dst, src, len < size - 1 ? len : utf8_cut(src, size - 1));
    return len;
}

uint32_t *utf8_decode(const char *s)
{
    if (!s)
        s = "";
    const unsigned char *p = (const unsigned char *)s;
    /* No sequence gives more than one code point per byte. */
    uint32_t *out = (uint32_t *)malloc((strlen(s) + 1) * sizeof(uint32_t));
    if (!out)
        return NULL;
    size_t n = 0;
    while (*p) {
        unsigned char c = *p;
        if (c < 0x80) {
            out[n++] = c;
            p++;
            continue;
        }
        int more;             /* continuation bytes */
        uint32_t cp;
        unsigned char lo = 0x80, hi = 0xBF;   /* range of the second byte */
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            cp = c & 0x0F;
            if (c == 0xE0)
                lo = 0xA0;    /* overlong below U+0800 */
            else if (c == 0xED)
                hi = 0x9F;    /* surrogates U+D800..U+DFFF */
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            cp = c & 0x07;
            if (c == 0xF0)
                lo = 0x90;    /* overlong below U+10000 */
            else if (c == 0xF4)
                hi = 0x8F;    /* beyond U+10FFFF */
        } else {
            out[n++] = TEXT_REPLACEMENT;
            p++;
            continue;
        }
        p++;
        int i;
        /* The terminating NUL fails every range, so the loop stops on it. */
        for (i = 0; i < more; i++, p++) {
            unsigned char b = *p;
            if (b < (i == 0 ? lo : 0x80) || b > (i == 0 ? hi : 0xBF))
                break;
            cp = (cp << 6) | (b & 0x3F);
        }
        out[n++] = i == more ? cp : TEXT_REPLACEMENT;
    }
    out[n] = 0;
    return out;
}

static int str_ascii_lower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

int str_ascii_ncasecmp(const char *a, const char *b, size_t n)
{
    for (size_t k = 0; k < n; k++) {
        int ca = str_ascii_lower((unsigned char)a[k]);
        int cb = str_ascii_lower((unsigned char)b[k]);
        if (ca != cb || ca == 0)
            return ca - cb;
    }
    return 0;
}

int str_ascii_casecmp(const char *a, const char *b)
{
    return str_ascii_ncasecmp(a, b, SIZE_MAX);
}
