/* libvelk-audio: a walk over the metadata block headers of a FLAC stream
 * that reads the 4-byte headers only and steps over each block by its
 * length, so that no block is read that its caller does not ask for. The
 * FLAC decoder checks the blocks libFLAC would hold with it, the player
 * looks for pictures with it. No state between calls; any thread. */
#ifndef VELK_AUDIO_FLAC_META_H
#define VELK_AUDIO_FLAC_META_H

#include <stdint.h>
#include <stdio.h>
#include "platform/export.h"

VELK_BEGIN_DECLS

/* A metadata block as the walk meets it. */
typedef struct flac_meta_block {
  int type;        /* 0 STREAMINFO ... 6 PICTURE */
  int last;        /* the last block before the frames */
  uint32_t length; /* bytes of data behind the header */
  int64_t offset;  /* of the data in the stream */
} flac_meta_block;

/* Called for each block with the stream at its data; nonzero ends the walk. */
typedef int (*flac_meta_fn)(void *arg, FILE *f, const flac_meta_block *block);

/* Walks the blocks of f whose first header lies at offset at (behind
 * "fLaC"), at most blocks_max of them: 1 when fn was called for the last
 * block, 0 when fn ended the walk, -1 when a header could not be read or
 * blocks_max blocks came before the last. */
VELK_EXPORT int flac_meta_walk(FILE *f, int64_t at, int blocks_max, flac_meta_fn fn, void *arg);

VELK_END_DECLS

#endif
