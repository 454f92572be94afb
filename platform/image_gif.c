/* GIF pictures over giflib: the first frame of a file held in memory, with
 * the graphics control block's transparent index as alpha 0. The picture
 * reaches from the screen's corner to the frame's far corner, cut at the
 * logical screen (transparent where the frame leaves room at the top and
 * left): it is sized by what is drawn, never by the screen a header
 * declares, which costs nothing to make huge. Records are read one at a
 * time, so the later frames of an animation are never decoded. Any thread. */
#include <gif_lib.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "platform/image.h"
#include "platform/image_internal.h"

struct gif_source {
    const unsigned char *data;
    size_t size;
    size_t pos;
};

static int gif_source_read(GifFileType *gif, GifByteType *out, int count)
{
    struct gif_source *s = gif->UserData;
    if (count <= 0)
        return 0;
    size_t n = (size_t)count;
    if (n > s->size - s->pos)
        n = s->size - s->pos;
    memcpy(out, s->data + s->pos, n);
    s->pos += n;
    return (int)n;
}

/* Skips the rest of an extension; 0 or -1. */
static int gif_skip_extension(GifFileType *gif)
{
    GifByteType *ext = NULL;
    do {
        if (DGifGetExtensionNext(gif, &ext) != GIF_OK)
            return -1;
    } while (ext);
    return 0;
}

/* Decodes the frame whose descriptor was just read onto img. */
static int gif_read_frame(GifFileType *gif, image *img, int transparent)
{
    const GifImageDesc *d = &gif->Image;
    const ColorMapObject *map = d->ColorMap ? d->ColorMap : gif->SColorMap;
    /* Every pixel of the frame is decoded, even where it is cut off, so the
     * frame itself keeps to the picture bounds as well. */
    if (!map || !map->Colors || d->Left < 0 || d->Top < 0 || !image_size_ok(d->Width, d->Height))
        return -1;
    GifPixelType *line = malloc((size_t)d->Width);
    if (!line)
        return -1;
    static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    int passes = d->Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; pass++) {
        int first = d->Interlace ? start[pass] : 0, every = d->Interlace ? step[pass] : 1;
        for (int y = first; y < d->Height; y += every) {
            if (DGifGetLine(gif, line, d->Width) != GIF_OK) {
                free(line);
                return -1;
            }
            int64_t cy = (int64_t)d->Top + y;
            if (cy >= img->height)
                continue;
            uint32_t *out = img->pixels + (size_t)cy * img->width;
            for (int x = 0; x < d->Width; x++) {
                int64_t cx = (int64_t)d->Left + x;
                if (cx >= img->width)
                    break;
                int i = line[x];
                if (i == transparent || i >= map->ColorCount)
                    out[cx] = 0;
                else
                    out[cx] = image_pixel(map->Colors[i].Red, map->Colors[i].Green,
                                          map->Colors[i].Blue, 255);
            }
        }
    }
    free(line);
    return 0;
}

/* Reads the records up to the first frame's descriptor, keeping the
 * transparent index of a graphics control block met on the way; 0 once
 * the descriptor is read, -1 when the file ends or breaks first. */
static int gif_first_frame(GifFileType *gif, int *transparent)
{
    *transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK)
            return -1;
        if (type == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType *ext = NULL;
            if (DGifGetExtension(gif, &code, &ext) != GIF_OK)
                return -1;
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK)
                    *transparent = gcb.TransparentColor;
            }
            if (ext && gif_skip_extension(gif) != 0)
                return -1;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) != GIF_OK)
            return -1;
        return 0;
    }
}

/* The picture's size for the frame just described: its extent from the
 * screen's corner, cut at the logical screen when one is given. */
static void gif_extent(const GifFileType *gif, int64_t *w, int64_t *h)
{
    *w = (int64_t)gif->Image.Left + gif->Image.Width;
    *h = (int64_t)gif->Image.Top + gif->Image.Height;
    if (gif->SWidth > 0 && gif->SHeight > 0) {
        if (*w > gif->SWidth)
            *w = gif->SWidth;
        if (*h > gif->SHeight)
            *h = gif->SHeight;
    }
}

int image_gif_size(const unsigned char *data, size_t size, uint32_t *width, uint32_t *height)
{
    struct gif_source source = {data, size, 0};
    int err = 0, transparent;
    GifFileType *gif = DGifOpen(&source, gif_source_read, &err);
    if (!gif)
        return -1;
    int64_t w = 0, h = 0;
    if (gif_first_frame(gif, &transparent) == 0)
        gif_extent(gif, &w, &h);
    DGifCloseFile(gif, &err);
    if (w <= 0 || h <= 0)
        return -1;
    *width = (uint32_t)w;
    *height = (uint32_t)h;
    return 0;
}

image *image_gif_decode(const unsigned char *data, size_t size)
{
    struct gif_source source = {data, size, 0};
    int err = 0, transparent;
    GifFileType *gif = DGifOpen(&source, gif_source_read, &err);
    if (!gif)
        return NULL;
    image *img = NULL;
    int64_t w, h;
    if (gif_first_frame(gif, &transparent) == 0) {
        gif_extent(gif, &w, &h);
        if (w > 0 && h > 0 && image_size_ok((uint64_t)w, (uint64_t)h))
            img = image_alloc((uint32_t)w, (uint32_t)h);
        if (img && gif_read_frame(gif, img, transparent) != 0) {
            image_free(img);
            img = NULL;
        }
    }
    DGifCloseFile(gif, &err);
    return img;
}
