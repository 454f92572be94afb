/* libvelk-audio: a walk over the frames of the ID3v2 tags at the start of a
 * file that reads frame headers only, and of each frame only what its
 * caller asks for: a tag is never held in memory whole, and what is not
 * read is stepped over by offset (a tag unsynchronised whole, as versions
 * 2.2 and 2.3 allow, is read through in small pieces instead). The MP3
 * decoder takes its tag texts from it and the player its covers. No state
 * between calls; any thread. */
#ifndef VELK_AUDIO_ID3V2_H
#define VELK_AUDIO_ID3V2_H

#include <stdint.h>
#include "platform/export.h"

VELK_BEGIN_DECLS

/* Where the bytes come from: reads up to n bytes at offset into buf and
 * returns the count read, 0 at the end, -1 on an error. */
typedef struct id3v2_source {
  long (*read_at)(void *ctx, int64_t offset, void *buf, unsigned long n);
  void *ctx;
} id3v2_source;

/* A frame as the walk meets it. */
typedef struct id3v2_frame {
  char id[5];     /* four characters, three in a version 2.2 tag; NUL-ended */
  int version;    /* the major version of its tag: 2, 3 or 4 */
  int tag;        /* which tag of the run it is in, the first 0 */
  uint32_t size;  /* bytes of content at most (fewer after unsynchronisation) */
} id3v2_frame;

typedef struct id3v2_walk id3v2_walk;

/* Called for each frame that holds readable content (compressed and
 * encrypted frames are passed over); reads of it go through
 * id3v2_frame_read. Nonzero ends the walk. */
typedef int (*id3v2_frame_fn)(void *arg, id3v2_walk *walk, const id3v2_frame *frame);

/* The number that four 7-bit bytes at b give, most significant first (a
 * tag's size, and a version 2.4 frame's), or -1 when one of them has its
 * top bit set. */
VELK_EXPORT int32_t id3v2_synchsafe(const unsigned char *b);

/* Whether the 10 bytes at head begin an ID3v2 tag: "ID3", a version and
 * revision other than 0xff and a size of four 7-bit bytes. Its whole size
 * then in *size: header, body and the footer that a version 2.4 tag may
 * have. Every reader that steps over the tags at a file's start asks here,
 * so that all of them find its audio at the same offset. */
VELK_EXPORT int id3v2_tag_size(const unsigned char *head, uint32_t *size);

/* Walks the run of ID3v2 tags that begins at offset 0, each directly
 * behind the one before (a header of "ID3", a version and revision other
 * than 0xff and a size of four 7-bit bytes). When the run holds more than
 * tags_max tags or one larger than tag_max bytes, no frame is offered at
 * all and the result is -1; else the offset behind the run. A frame whose
 * header is not valid, or that reaches past its tag, ends that tag. */
VELK_EXPORT int64_t id3v2_walk_tags(const id3v2_source *source, uint32_t tag_max, int tags_max,
                                    id3v2_frame_fn fn, void *arg);

/* Reads up to n bytes of the current frame's content, unsynchronisation
 * undone: the count read, 0 at its end. */
VELK_EXPORT long id3v2_frame_read(id3v2_walk *walk, void *buf, unsigned long n);

/* Where a text of a frame's content b (n bytes) that starts at offset at
 * ends in the encoding of an encoding byte: the offset behind its
 * terminator (one NUL; two at an even distance from at in UTF-16, encodings
 * 1 and 2), or -1 when it has none. */
VELK_EXPORT long id3v2_text_end(const unsigned char *b, unsigned long n, unsigned long at,
                                int encoding);

VELK_END_DECLS

#endif
