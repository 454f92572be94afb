/* Fuzz target: picture bytes through libvelk-image. The same bytes go
 * through image_read_from_memory under each name a caller gives (the bytes'
 * signature decides where it knows one) and through image_read_with_cb in
 * pieces whose sizes the first byte picks; a picture that comes out is
 * dithered, fitted into the screen and resampled into a new picture, as the
 * cover and the skin loader do. A picture must keep to the size bounds.
 * The size read from the same bytes' header alone (as the skin loader
 * checks its budget before decoding) must be the size of every picture
 * that comes out of them. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "platform/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

/* Side and pixel bounds of libvelk-image (image.h). */
const uint32_t kMaxSide = 8192;
const uint64_t kMaxPixels = 1u << 21;

struct Pieces {
    const uint8_t *data;
    size_t size;
    size_t pos;
    unsigned step;   /* 1 .. 64 bytes per call, growing */
};

int read_pieces(void *user, void *buffer, unsigned int size)
{
    Pieces *p = static_cast<Pieces *>(user);
    size_t n = p->size - p->pos;
    size_t want = p->step;
    p->step = p->step % 64 + 1;
    if (n > want)
        n = want;
    if (n > size)
        n = size;
    memcpy(buffer, p->data + p->pos, n);
    p->pos += n;
    return (int)n;
}

/* The header's size of the bytes under type, when a picture came out. */
void same_size(const char *type, const uint8_t *data, size_t size, const image *img)
{
    unsigned int w = 0, h = 0;
    int r = image_read_size_from_memory(type, data, (unsigned int)size, &w, &h);
    if (img && (r != 0 || w != img->width || h != img->height))
        abort();
}

void use(image *img)
{
    if (!img)
        return;
    if (img->width == 0 || img->height == 0 || img->width > kMaxSide || img->height > kMaxSide ||
        (uint64_t)img->width * img->height > kMaxPixels)
        abort();
    image_dither(img);
    unsigned int w = img->width, h = img->height;
    if (image_resize_ratio(&w, &h, 320, 240) == 0) {
        image *fit = image_create(w, h);
        if (fit) {
            image_copy_resampled(fit, img, 0, 0, (int)w, (int)h, 0, 0, (int)img->width, (int)img->height);
            image_dither(fit);
            image_free(fit);
        }
    }
    image_free(img);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (const char *type : {".png", ".jpg", ".gif", (const char *)nullptr}) {
        image *img = image_read_from_memory(type, data, (unsigned int)size);
        same_size(type, data, size, img);
        use(img);
    }
    Pieces p = {data, size, 0, size ? (unsigned)(data[0] % 64) + 1 : 1};
    use(image_read_with_cb("picture.png", read_pieces, &p));
    return 0;
}
