/* Test seam of libvelk-audio: tests replace the decoders that audio_init and
 * audio_exit walk (and that audio_get_decoder searches), so that a failing
 * start of one decoder can be arranged, and reach the comment reader of the
 * Vorbis and FLAC decoders. Only in velk-audio-testing, the static build of
 * the library for its own tests; the shared library has none of it. */
#ifndef VELK_AUDIO_TEST_H
#define VELK_AUDIO_TEST_H

#include "libs/audio/audio.h"
#include "libs/audio/audio_internal.h"

VELK_BEGIN_DECLS

/* table: three decoders in registry order; null restores the real ones. */
VELK_EXPORT void audio_test_set_registry(const decoder *const *table);

/* The comment header reader of the Vorbis and FLAC decoders over count
 * comment texts: fills tag as the decoders do, with copy as for
 * decoder_vorbis_parse_tag; without copy a year cut from a DATE comment is
 * kept in year_room (AUDIO_YEAR_ROOM bytes). */
VELK_EXPORT void audio_test_read_comments(decoder_tag *tag, const char *const *comments,
                                          unsigned int count, int copy, char *year_room);

VELK_END_DECLS

#endif
