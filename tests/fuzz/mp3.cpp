/* Fuzz target: bare MP3 files through libvelk-audio's MP3 decoder
 * (libmpg123, ID3v2 and ID3v1 tags): open, read, tell, seek and the tag
 * texts (audio_fuzz.h). The APIC cover reader belongs to the player, not to
 * libvelk-audio: the target cover reaches it. */
#include "tests/fuzz/audio_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  return audio_fuzz_run(&decoder_mp3, data, size);
}
