/* The whole of an audio file decoded through the decoder the player would
 * choose for it (libvelk-audio), as interleaved 16-bit samples; empty when
 * no decoder takes it or it cannot be opened. Needs velk-audio. */
#ifndef ORVO_TEST_DECODE_H
#define ORVO_TEST_DECODE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "libs/audio/audio.h"

namespace orvo_test {

inline std::vector<int16_t> decode_file(const std::string &path)
{
    std::vector<int16_t> out;
    const decoder *d = audio_get_decoder(path.c_str());
    decoder_handle *h = d != nullptr ? d->open(path.c_str()) : nullptr;
    if (h == nullptr)
        return out;
    std::vector<int16_t> buf(4096);
    int r;
    while ((r = d->read(h, buf.data(), (unsigned int)(buf.size() * 2))) > 0)
        out.insert(out.end(), buf.begin(), buf.begin() + r / 2);
    d->close(h);
    return out;
}

}  // namespace orvo_test

#endif
