/* Where a track's cover comes from, read on the cover thread: the file's own
 * picture (the first APIC frame of an ID3v2 tag at its start; in a FLAC
 * stream a PICTURE block; in an Ogg Vorbis stream a METADATA_BLOCK_PICTURE
 * comment), else a picture file in the track's folder. Only regular files
 * are opened, and every reader is bounded (see cover_source.cpp). The
 * memory entry points serve tests and fuzzing. Any thread; no state. */
#ifndef ORVO_PLAYBACK_COVER_SOURCE_H
#define ORVO_PLAYBACK_COVER_SOURCE_H

#include <stddef.h>

#include "platform/image.h"

/* The cover of the audio file at path: its own picture, else a folder
 * picture; or none. */
image *cover_read(const char *path);

/* The first APIC picture of the file's ID3v2 tag, or none. Only a regular
 * file is opened, and only a tag of at most 4 MiB at its start is looked
 * at: its frame headers and its first picture frame are read, nothing
 * else. */
image *tag_image_read(const char *path);
/* The same over the bytes of a file's start. */
image *tag_image_read_memory(const void *bytes, size_t size);

/* The file's own picture: the APIC picture of an ID3v2 tag at its start;
 * else, after any ID3v2 tags, a FLAC stream's first PICTURE block of type
 * 3 (front cover), else its first picture; an Ogg Vorbis stream's
 * METADATA_BLOCK_PICTURE comments by the same rule. A picture whose MIME
 * type is not "image/jpeg", "image/jpg" or "image/png" (case as written)
 * is passed over. None when there is no such picture or the chosen one
 * does not decode. */
image *cover_own_read(const char *path);
/* The same over a file's bytes. */
image *cover_own_read_memory(const void *bytes, size_t size);

/* A picture file in the folder of the track at path: the names cover,
 * folder, front, albumart, albumartsmall in that order, each with .jpg,
 * .jpeg, .png in that order, matched ignoring ASCII case; the first that
 * is a regular file of at most IMAGE_MAX_FILE bytes and decodes. */
image *cover_folder_read(const char *path);

#endif
