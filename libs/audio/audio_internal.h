/* Helpers shared by the decoders of libvelk-audio; not exported. */
#ifndef VELK_AUDIO_INTERNAL_H
#define VELK_AUDIO_INTERNAL_H

#include "libs/audio/audio.h"

/* Whether the sound output plays a stream of channels and rate: 0, or -1
 * when it refuses the format. The output itself is left alone: opening a
 * stream (the library scan does, on its own thread) never changes what
 * plays; the player gives each buffer the format of the stream it comes
 * from. */
int audio_sound_check(int channels, int rate);

/* A new handle (reserved 0), or null when memory runs out. */
decoder_handle *audio_handle_new(void *state, int64_t length, int rate, int channels,
                                 decoder_tag *tag, int fd);

/* Releases every text of the record and the record itself (null is fine). */
void audio_tag_free(decoder_tag *tag);

/* Bytes of a year cut from a DATE comment: four digits and the NUL. */
#define AUDIO_YEAR_ROOM 5

/* Fills tag from the count comments of one comment header (at gives the
 * text of comment i, or null), in order, with decoder_vorbis_parse_tag
 * (copy as there). When no YEAR comment set the year, the last DATE comment
 * gives it: its first four characters when they are digits and more
 * follows, else its whole value. Without copy the values point into the
 * comments, but a year cut from a date goes into year_room
 * (AUDIO_YEAR_ROOM bytes); with copy year_room is not used. */
void audio_vorbis_read_comments(decoder_tag *tag, const void *comments, uint32_t count,
                                const char *(*at)(const void *comments, uint32_t i), int copy,
                                char *year_room);

/* Largest byte count one read reports (its result is an int). */
#define AUDIO_READ_MAX 0x7ffffff0u

#endif
