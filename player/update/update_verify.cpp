/* Signature check of update packages: the publisher's key and the ".sig"
 * file are hex text, the signature is Ed25519ph over the whole package file
 * (libsodium's multi-part signing), so the file is hashed in pieces and never
 * held in memory. Used by the update thread and by the publisher's tool
 * orvo-release; no module state, safe on any thread. */
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <sodium.h>

#include "platform/file.h"
#include "player/update/update.h"

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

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
        int hi = hex_digit(text[begin + 2 * i]);
        int lo = hex_digit(text[begin + 2 * i + 1]);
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

int update_parse_signature(const char *bytes, unsigned int count, unsigned char sig[UPDATE_SIG_BYTES])
{
    if (!bytes || !sig)
        return -1;
    return parse_hex(bytes, count, sig, UPDATE_SIG_BYTES);
}

int update_verify_file(const char *path, const unsigned char sig[UPDATE_SIG_BYTES],
                       const unsigned char key[UPDATE_KEY_BYTES])
{
    crypto_sign_state state;
    unsigned char buf[4096];
    size_t n;
    int result = -1;

    if (!path || !sig || !key || sodium_init() < 0)
        return -1;
    FILE *f = file_fopen(path, "rb");
    if (!f)
        return -1;
    crypto_sign_init(&state);
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        crypto_sign_update(&state, buf, n);
    /* A read error must not verify the part read so far. */
    if (!ferror(f) && crypto_sign_final_verify(&state, sig, key) == 0)
        result = 0;
    fclose(f);
    return result;
}
