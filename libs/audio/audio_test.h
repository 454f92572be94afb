/* Test seam of libvelk-audio: tests replace the decoders that audio_init and
 * audio_exit walk (and that audio_get_decoder searches), so that a failing
 * start of one decoder can be arranged. Not used by the player. */
#ifndef VELK_AUDIO_TEST_H
#define VELK_AUDIO_TEST_H

#include "libs/audio/audio.h"

VELK_BEGIN_DECLS

/* table: three decoders in registry order; null restores the real ones. */
VELK_EXPORT void audio_test_set_registry(const decoder *const *table);

VELK_END_DECLS

#endif
