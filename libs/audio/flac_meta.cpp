/* The FLAC metadata block walk of libvelk-audio (see flac_meta.h). Owns
 * nothing beyond one call; any thread. */
#include "libs/audio/flac_meta.h"

#include <sys/types.h>

int flac_meta_walk(FILE *f, int64_t at, int blocks_max, flac_meta_fn fn, void *arg)
{
  for (int n = 0; n < blocks_max; n++) {
    unsigned char head[4];
    if (fseeko(f, (off_t)at, SEEK_SET) != 0 || fread(head, 1, 4, f) != 4)
      return -1;
    flac_meta_block block;
    block.type = head[0] & 0x7f;
    block.last = (head[0] & 0x80) != 0;
    block.length = (uint32_t)head[1] << 16 | (uint32_t)head[2] << 8 | head[3];
    block.offset = at + 4;
    if (fn(arg, f, &block) != 0)
      return 0;
    if (block.last)
      return 1;
    at = block.offset + block.length;
  }
  return -1;
}
