/* MD5 digests (RFC 1321) for the lyrics fingerprint, over the system's libmd.
 * The caller's md5_state_t holds libmd's context. Any thread, one state per
 * thread. */
#include <md5.h>   /* libmd; ours is "platform/md5.h" */
#include <string.h>

#include "platform/md5.h"

static_assert(sizeof(MD5_CTX) <= sizeof(md5_state_t), "md5_state_t is too small for MD5_CTX");
static_assert(alignof(MD5_CTX) <= alignof(md5_state_t), "md5_state_t is not aligned for MD5_CTX");

static MD5_CTX *md5_ctx(md5_state_t *state)
{
    return reinterpret_cast<MD5_CTX *>(state->opaque);
}

void md5_init(md5_state_t *state)
{
    if (!state)
        return;
    memset(state, 0, sizeof *state);
    MD5Init(md5_ctx(state));
}

void md5_append(md5_state_t *state, const uint8_t *data, int count)
{
    if (!state || !data || count <= 0)
        return;
    MD5Update(md5_ctx(state), data, (size_t)count);
}

void md5_finish(md5_state_t *state, uint8_t digest[16])
{
    if (!state || !digest)
        return;
    MD5Final(digest, md5_ctx(state));
}
