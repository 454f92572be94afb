/* Fuzz target: LRC bytes through the lyrics reader of the now-playing
 * screen (both passes over the file, the line shape and its bounds), then
 * the line selection at positions taken from the input: its first bytes,
 * four at a time as little-endian signed 32-bit milliseconds, and the times
 * of the lines themselves. The lyrics state is freed after each input. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "player/playback/play.h"
#include "player/playback/view_play.h"
#include "player/playback/view_play_lyrics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

void select_at(int32_t pos)
{
    play_pos = pos;
    view_play_lyrics_select();
    if (view_play_lyrics_nshown > 3 || view_play_lyrics_next > view_play_lyrics_count)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    play_pos = 0;
    unsigned int kept = view_play_lyrics_read_memory(data, size);
    if (kept != view_play_lyrics_count)
        abort();
    for (size_t k = 0; k + 4 <= size && k < 64; k += 4) {
        uint32_t v = (uint32_t)data[k] | (uint32_t)data[k + 1] << 8 | (uint32_t)data[k + 2] << 16 |
                     (uint32_t)data[k + 3] << 24;
        select_at((int32_t)v);
    }
    for (unsigned int k = 0; k < view_play_lyrics_count && k < 64; k++)
        select_at(view_play_lyrics_times[k]);
    for (unsigned int k = view_play_lyrics_count; k-- > 0 && view_play_lyrics_count - k <= 64;)
        select_at(view_play_lyrics_times[k] - 1);
    view_play_free_lyrics();
    play_pos = 0;
    return 0;
}
