/* Helpers shared by the decoders of libvelk-audio; not exported. */
#ifndef VELK_AUDIO_INTERNAL_H
#define VELK_AUDIO_INTERNAL_H

#include "libs/audio/audio.h"

/* Configures the sound output for a stream: sound_set_format(16), then the
 * channel count, then the rate; -1 as soon as one of them refuses. */
int audio_sound_configure(int channels, int rate);

/* A new handle (reserved 0), or null when memory runs out. */
decoder_handle *audio_handle_new(void *state, int64_t length, int rate, int channels,
                                 decoder_tag *tag, int fd);

/* Releases every text of the record and the record itself (null is fine). */
void audio_tag_free(decoder_tag *tag);

/* Largest byte count one read reports (its result is an int). */
#define AUDIO_READ_MAX 0x7ffffff0u

#endif
