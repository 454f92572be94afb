/* Fuzz target: bare Ogg Vorbis files through libvelk-audio's Vorbis decoder
 * (Tremor, comment header): open, read, tell, seek and the tag texts
 * (audio_fuzz.h). */
#include "tests/fuzz/audio_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  return audio_fuzz_run(&decoder_vorbis, data, size);
}
