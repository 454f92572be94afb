/* libvelk-audio: decoders that turn MP3, Ogg Vorbis and FLAC files into
 * signed 16-bit interleaved PCM for the sound output, and read their tags.
 * The player starts the library with audio_init, picks a decoder with
 * audio_get_decoder and drives the stream through the decoder's operations.
 * A handle is used by one thread at a time; handles are independent, except
 * for the MP3 tag-text converters, which the library guards itself.
 * A handle's rate and channels tell the format of what its next read
 * delivers; one read never delivers two formats. Only the streams of a
 * chained Ogg Vorbis file change them, between two reads; every other
 * handle keeps one format from open to close. open refuses a stream the
 * sound output cannot play, but never changes the output: the player gives
 * the sound output each buffer's format itself.
 * open takes regular files only (a FIFO or device is refused at once
 * instead of blocking), and bounds what a file's tags and headers may make
 * it hold in memory (see each decoder). */
#ifndef VELK_AUDIO_H
#define VELK_AUDIO_H

#include <stddef.h>
#include <stdint.h>
#include "platform/export.h"

VELK_BEGIN_DECLS

/* Texts are NUL-terminated UTF-8, null when absent; they belong to the
 * handle and stay valid until close. */
typedef struct decoder_tag {
  char *title;
  char *artist;
  char *album;
  char *year;
  char *genre;
  char *description;
} decoder_tag;
VELK_STATIC_ASSERT(offsetof(decoder_tag, title) == 0 && VELK_FOLLOWS(decoder_tag, title, artist) &&
                       VELK_FOLLOWS(decoder_tag, artist, album) && VELK_FOLLOWS(decoder_tag, album, year) &&
                       VELK_FOLLOWS(decoder_tag, year, genre) && VELK_FOLLOWS(decoder_tag, genre, description),
                   "the fields of decoder_tag in order");
VELK_RECORD_SIZE(decoder_tag, 24, 48);

typedef struct decoder_handle {
  void *state;       /* the format library's stream state */
  uint32_t reserved; /* always 0 */
  int64_t length;    /* sample frames; negative when unknown */
  int32_t rate;      /* Hz of the PCM that read delivers */
  int32_t channels;  /* channels of the PCM that read delivers */
  decoder_tag *tag;  /* null when the file has no tags */
  int32_t fd;        /* descriptor the decoder opened itself, or -1 */
} decoder_handle;
VELK_STATIC_ASSERT(offsetof(decoder_handle, state) == 0 && VELK_FOLLOWS(decoder_handle, state, reserved) &&
                       VELK_FOLLOWS(decoder_handle, reserved, length) && VELK_FOLLOWS(decoder_handle, length, rate) &&
                       VELK_FOLLOWS(decoder_handle, rate, channels) && VELK_FOLLOWS(decoder_handle, channels, tag) &&
                       VELK_FOLLOWS(decoder_handle, tag, fd),
                   "the fields of decoder_handle in order");
VELK_STATIC_ASSERT(offsetof(decoder_handle, length) % 8 == 0, "the length of decoder_handle on an 8-byte boundary");
VELK_RECORD_SIZE(decoder_handle, 32, 48);

typedef struct decoder {
  const char **exts;  /* extensions with their dot, NULL-terminated */
  uint32_t ext_count; /* entries of exts that audio_get_decoder compares */
  int (*init)(void);
  int (*exit)(void);
  decoder_handle *(*open)(const char *path);
  int (*close)(decoder_handle *handle);
  /* Bytes written (1..size), 0 at the end of the stream, -1 on an error. */
  int (*read)(decoder_handle *handle, void *buffer, unsigned int size);
  /* Position in sample frames; 0, or -1 when refused or failed. */
  int (*seek)(decoder_handle *handle, int64_t frame);
  int64_t (*tell)(decoder_handle *handle);
} decoder;
VELK_STATIC_ASSERT(offsetof(decoder, exts) == 0 && VELK_FOLLOWS(decoder, exts, ext_count) &&
                       VELK_FOLLOWS(decoder, ext_count, init),
                   "the extensions of decoder before its operations");
VELK_STATIC_ASSERT(VELK_FOLLOWS(decoder, init, exit) && VELK_FOLLOWS(decoder, exit, open) &&
                       VELK_FOLLOWS(decoder, open, close) && VELK_FOLLOWS(decoder, close, read) &&
                       VELK_FOLLOWS(decoder, read, seek) && VELK_FOLLOWS(decoder, seek, tell),
                   "the operations of decoder in slot order");
VELK_RECORD_SIZE(decoder, 36, 72);

VELK_EXPORT extern const decoder decoder_mp3;
VELK_EXPORT extern const decoder decoder_vorbis;
VELK_EXPORT extern const decoder decoder_flac;

/* Starts every decoder (MP3, Vorbis, FLAC); when one fails, ends those
 * already started and returns -1. */
VELK_EXPORT int audio_init(void);
/* Ends every decoder in the same order; -1 at the first failure. */
VELK_EXPORT int audio_exit(void);
/* The decoder for the path's extension (ASCII case ignored), or null. */
VELK_EXPORT const decoder *audio_get_decoder(const char *path);

/* Native encoding of MP3 tag texts: ISO-8859-1 texts of ID3v2 and the fields
 * of ID3v1 are re-decoded from it into UTF-8 when they are valid text of it,
 * else read as ISO-8859-1. Name of an iconv encoding, or null to clear; -1
 * leaves the previous setting in force. */
VELK_EXPORT int decoder_mp3_set_tag_native_encoding(const char *name);
/* The current native encoding, "" when none (at most 29 characters). */
VELK_EXPORT extern char decoder_mp3_tag_native_encoding[30];
/* Non-zero: MP3 open reads the whole file for an exact length. */
VELK_EXPORT extern unsigned char decoder_mp3_use_scan;

/* Stores the value of a comment "KEY=value" into the tag field of a known
 * key (TITLE, ARTIST, ALBUM, YEAR, GENRE, DESCRIPTION; the key compared
 * ignoring ASCII case, as Vorbis comment field names are). A DATE comment
 * is no known key here: the decoders take the year from it when a file has
 * no YEAR comment.
 * With copy (lowest byte non-zero) the field gets a new copy and the value it
 * held before is released, so every value of such a record must be a copy;
 * without copy the field points into comment. Returns the stored value, or
 * null for an unknown key (or a copy that could not be made). */
VELK_EXPORT char *decoder_vorbis_parse_tag(const char *comment, decoder_tag *tag, int copy);

/* The length of "KEY=" when the len bytes of a Vorbis comment begin with
 * key (written in capitals) and "=", the field name compared ignoring ASCII
 * case as Vorbis comment field names are (oggenc writes title=, metaflac
 * keeps the case it is given); else 0. A NUL-ended comment may give
 * SIZE_MAX for len: the compare stops at its NUL. */
VELK_EXPORT size_t decoder_vorbis_comment_key(const char *comment, size_t len, const char *key);

VELK_END_DECLS

#endif
