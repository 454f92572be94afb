/* Signature check of update packages. The publisher's key is hex text; the
 * signature file holds the package's version and the signature as hex. The
 * signature is Ed25519ph (libsodium's multi-part signing) over a short header
 * naming the package id and the version, followed by the whole package file,
 * so an older signed package cannot be passed off as a newer one. The file
 * is hashed in pieces and never held in memory. Used by the update thread,
 * the fuzz target and the publisher's tool orvo-release; no module state,
 * safe on any thread. */
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <sodium.h>

#include "platform/file.h"
#include "platform/text.h"
#include "player/update/update.h"

/* Exactly 2 * size hex digits, white space around allowed. */
static int parse_hex(const char *text, unsigned int count, unsigned char *out, unsigned int size)
{
    unsigned int begin = 0, end = count;

    while (begin < end && isspace((unsigned char)text[begin]))
        begin++;
    while (end > begin && isspace((unsigned char)text[end - 1]))
        end--;
    if (end - begin != 2 * size)
        return -1;
    for (unsigned int i = 0; i < size; i++) {
        int hi = str_hex_digit(text[begin + 2 * i]);
        int lo = str_hex_digit(text[begin + 2 * i + 1]);
        if (hi < 0 || lo < 0)
            return -1;
        out[i] = (unsigned char)(hi << 4 | lo);
    }
    return 0;
}

int update_parse_key(const char *hex, unsigned char key[UPDATE_KEY_BYTES])
{
    if (!hex || !key)
        return -1;
    return parse_hex(hex, (unsigned int)strlen(hex), key, UPDATE_KEY_BYTES);
}

int update_version_valid(const char *text)
{
    size_t len;

    if (!text)
        return -1;
    len = strlen(text);
    if (len == 0 || len > UPDATE_VERSION_MAX)
        return -1;
    bool digit_before = false;
    for (size_t i = 0; i < len; i++) {
        if (text[i] >= '0' && text[i] <= '9') {
            digit_before = true;
        } else if (text[i] == '.' && digit_before) {
            digit_before = false;
        } else {
            return -1;
        }
    }
    return digit_before ? 0 : -1;
}

/* The next number of a dotted version from *p, without leading zeros:
 * its first digit and its length (0 for the number 0 or when the version
 * has no more numbers). Moves *p past the number and its dot. */
static const char *next_number(const char **p, size_t *len)
{
    const char *s = *p;
    while (*s == '0')
        s++;
    const char *digits = s;
    while (*s >= '0' && *s <= '9')
        s++;
    *len = (size_t)(s - digits);
    if (*s == '.')
        s++;
    *p = s;
    return digits;
}

int update_version_compare(const char *a, const char *b)
{
    /* Numbers are compared as digit strings, so no number overflows. */
    while (*a || *b) {
        size_t la, lb;
        const char *da = next_number(&a, &la);
        const char *db = next_number(&b, &lb);
        if (la != lb)
            return la < lb ? -1 : 1;
        int c = memcmp(da, db, la);
        if (c != 0)
            return c < 0 ? -1 : 1;
    }
    return 0;
}

int update_parse_signature(const char *bytes, unsigned int count, char *version,
                           unsigned int version_size, unsigned char sig[UPDATE_SIG_BYTES])
{
    unsigned int begin = 0, end;

    if (!bytes || !version || !sig || count > UPDATE_SIG_FILE_MAX || version_size <= UPDATE_VERSION_MAX)
        return -1;
    while (begin < count && isspace((unsigned char)bytes[begin]))
        begin++;
    const char *line_end = (const char *)memchr(bytes + begin, '\n', count - begin);
    if (!line_end)
        return -1;
    end = (unsigned int)(line_end - bytes);
    while (end > begin && isspace((unsigned char)bytes[end - 1]))
        end--;
    if (end - begin > UPDATE_VERSION_MAX)
        return -1;
    char text[UPDATE_VERSION_MAX + 1];
    memcpy(text, bytes + begin, end - begin);
    text[end - begin] = '\0';
    /* A NUL inside the line shortens the text: no version then either. */
    if (strlen(text) != end - begin || update_version_valid(text) != 0)
        return -1;
    unsigned int rest = (unsigned int)(line_end + 1 - bytes);
    if (parse_hex(bytes + rest, count - rest, sig, UPDATE_SIG_BYTES) != 0)
        return -1;
    snprintf(version, version_size, "%s", text);
    return 0;
}

int update_signed_header(const char *version, char *out, unsigned int size)
{
    if (!out || update_version_valid(version) != 0)
        return -1;
    int n = snprintf(out, size, "%s\n%s\n", UPDATE_PACKAGE_ID, version);
    return n < 0 || (unsigned int)n >= size ? -1 : n;
}

int update_verify_file(const char *path, const char *version, const unsigned char sig[UPDATE_SIG_BYTES],
                       const unsigned char key[UPDATE_KEY_BYTES])
{
    crypto_sign_state state;
    unsigned char buf[4096];
    char header[sizeof UPDATE_PACKAGE_ID + UPDATE_VERSION_MAX + 3];
    size_t n;
    int result = -1;

    if (!path || !sig || !key || sodium_init() < 0)
        return -1;
    int header_len = update_signed_header(version, header, sizeof header);
    if (header_len < 0)
        return -1;
    FILE *f = file_fopen(path, "rb");
    if (!f)
        return -1;
    crypto_sign_init(&state);
    crypto_sign_update(&state, (const unsigned char *)header, (size_t)header_len);
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        crypto_sign_update(&state, buf, n);
    /* A read error must not verify the part read so far. */
    if (!ferror(f) && crypto_sign_final_verify(&state, sig, key) == 0)
        result = 0;
    fclose(f);
    return result;
}
