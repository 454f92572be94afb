/* MD5 message digest (RFC 1321), a thin layer over the system's libmd. */
#ifndef VELK_MD5_H
#define VELK_MD5_H

#include <stdint.h>
#include "platform/export.h"

VELK_BEGIN_DECLS

typedef struct md5_state_s {
    uint64_t opaque[16];   /* large enough for libmd's MD5_CTX */
} md5_state_t;

VELK_EXPORT void md5_init(md5_state_t *state);
VELK_EXPORT void md5_append(md5_state_t *state, const uint8_t *data, int count);
VELK_EXPORT void md5_finish(md5_state_t *state, uint8_t digest[16]);

VELK_END_DECLS

#endif
