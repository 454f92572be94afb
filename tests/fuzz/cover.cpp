/* Fuzz target: a file's bytes through the player's cover readers
 * (cover_own_read_memory): the APIC picture of an ID3v2 tag at the start,
 * then, behind any ID3v2 tags, the picture blocks of a FLAC stream or the
 * METADATA_BLOCK_PICTURE comments of an Ogg Vorbis stream's comment header
 * gathered from its pages, base64 decoded and parsed. A picture that comes
 * out must keep to the image library's bounds. */
#include <stdint.h>
#include <stdlib.h>

#include "platform/image.h"
#include "player/playback/cover_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

/* Side and pixel bounds of libvelk-image (image.h). */
const uint32_t kMaxSide = 8192;
const uint64_t kMaxPixels = 1u << 21;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    image *img = cover_own_read_memory(data, size);
    if (img != nullptr && (img->width == 0 || img->height == 0 || img->width > kMaxSide ||
                           img->height > kMaxSide || (uint64_t)img->width * img->height > kMaxPixels))
        abort();
    image_free(img);
    return 0;
}
