/* Fuzz target: bare FLAC files through libvelk-audio's FLAC decoder
 * (libFLAC, metadata blocks and VORBIS_COMMENT tags): open, read, tell,
 * seek and the tag texts (audio_fuzz.h). */
#include "tests/fuzz/audio_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  return audio_fuzz_run(&decoder_flac, data, size);
}
