/* Album cover of the now-playing screen: reads the first APIC picture of the
 * track's ID3v2 tag on a detached thread per track, scales it for the
 * "album_cover" element shown on another detached thread per element, and
 * draws the scaled picture centred in the element. The screen asks for both
 * from the main thread while it draws; results of a track no longer playing
 * are dropped. State under view_play_lock. */
#include "player/playback/view_play_cover.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <vector>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>

#include "platform/fb.h"
#include "platform/file.h"
#include "player/playback/play.h"
#include "player/playback/view_play.h"
#include "player/playback/view_play_internal.h"

image *view_play_cover;
image *view_play_cover_scaled;
const SkinElement *view_play_cover_elem;

static unsigned int view_play_cover_last_request = (unsigned int)-1;

/* Bytes of the ID3v2 tag (header and footer included) handed to TagLib,
 * which holds the tag and a copy of the picture in memory. A real cover is
 * at most a few hundred KB, a large one a few MB; a larger tag shows no
 * cover rather than take the console's 32 MB. */
static const uint32_t COVER_TAG_MAX = 4u << 20;

image *tag_image_read_memory(const void *bytes, size_t size)
{
    if (size > COVER_TAG_MAX)
        return nullptr;
    try {
        TagLib::ByteVectorStream stream(
            TagLib::ByteVector((const char *)bytes, (unsigned int)size));
        TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false,
                                TagLib::AudioProperties::Average);
        if (!file.isOpen())
            return nullptr;
        TagLib::ID3v2::Tag *tag = file.ID3v2Tag(false);
        if (tag == nullptr)
            return nullptr;
        const TagLib::ID3v2::FrameList &frames = tag->frameListMap()["APIC"];
        if (frames.isEmpty())
            return nullptr;
        auto *pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frames.front());
        if (pic == nullptr)
            return nullptr;
        const TagLib::String mime = pic->mimeType();
        const char *type;
        if (mime == "image/jpeg" || mime == "image/jpg")
            type = ".jpg";
        else if (mime == "image/png")
            type = ".png";
        else
            return nullptr;
        TagLib::ByteVector picture = pic->picture();
        return image_read_from_memory(type, picture.data(), picture.size());
    } catch (...) {
        return nullptr;
    }
}

image *tag_image_read(const char *path)
{
    /* Regular files only: a FIFO or device would block the thread. Only the
     * tag at the start of the file is read, and TagLib gets it from memory:
     * it never opens the path itself, and never sees more than the bound. */
    int fd = file_open_regular(path);
    if (fd < 0)
        return nullptr;
    unsigned char head[10];
    if (read(fd, head, sizeof head) != (ssize_t)sizeof head || memcmp(head, "ID3", 3) != 0) {
        close(fd);
        return nullptr;
    }
    uint32_t size = ((uint32_t)(head[6] & 0x7f) << 21) | ((uint32_t)(head[7] & 0x7f) << 14) |
                    ((uint32_t)(head[8] & 0x7f) << 7) | (uint32_t)(head[9] & 0x7f);
    size += 10 + ((head[5] & 0x10) ? 10 : 0);
    if (size > COVER_TAG_MAX) {
        close(fd);
        return nullptr;
    }
    image *img = nullptr;
    try {
        std::vector<char> tag(size);
        memcpy(tag.data(), head, sizeof head);
        size_t have = sizeof head;
        while (have < size) {
            ssize_t n = read(fd, tag.data() + have, size - have);
            if (n <= 0)
                break;
            have += (size_t)n;
        }
        img = tag_image_read_memory(tag.data(), have);
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "cover: out of memory\n");
    }
    close(fd);
    return img;
}

void *view_play_cover_thread(void *arg)
{
    auto *req = (view_play_cover_request *)arg;
    /* A failed allocation leaves the track without cover; the guard keeps
     * it from ending the program. */
    try {
        image *img = tag_image_read(req->path);
        if (img != nullptr) {
            bool kept = false;
            {
                Lock guard(&view_play_lock);
                if (req->id == __atomic_load_n(&play_handle_id, __ATOMIC_ACQUIRE)) {
                    image_free(view_play_cover);
                    view_play_cover = img;
                    kept = true;
                }
            }
            /* The screen draws only on a change: the cover must show
             * while the track is paused too. */
            if (kept) {
                view_play_choose_page(-1);
                view_set_redraw(view_play);
            } else {
                image_free(img);
            }
        }
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "cover: out of memory\n");
    }
    free(req);
    return nullptr;
}

void *view_play_scale_cover_thread(void *arg)
{
    auto *req = (view_play_scale_request *)arg;
    /* The image library is C and reports a failed allocation as none; the
     * guard keeps any C++ allocation failure from ending the program. */
    try {
        Lock guard(&view_play_lock);
        /* The cover itself is compared too: the screen's exit frees it
         * without a change of track. */
        if (req->id == __atomic_load_n(&play_handle_id, __ATOMIC_ACQUIRE) &&
            req->element == view_play_cover_elem &&
            req->cover == view_play_cover && view_play_cover != nullptr) {
            unsigned int w = view_play_cover->width, h = view_play_cover->height;
            image *scaled = nullptr;
            if (image_resize_ratio(&w, &h, req->width, req->height) == 0)
                scaled = image_create(w, h);
            if (scaled != nullptr) {
                image_copy_resampled(scaled, view_play_cover, 0, 0, (int)w, (int)h, 0, 0,
                                     (int)view_play_cover->width, (int)view_play_cover->height);
                image_dither(scaled);
                image_free(view_play_cover_scaled);
                view_play_cover_scaled = scaled;
                view_set_redraw(view_play);
            }
        }
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "cover: out of memory\n");
    }
    free(req);
    return nullptr;
}

void view_play_request_cover(void)
{
    view_play_cover_request *req;
    {
        Lock guard(&play_lock);
        if (play_handle_id == view_play_cover_last_request)
            return;
        view_play_cover_last_request = play_handle_id;
        if (play_handle == nullptr)
            return;
        req = (view_play_cover_request *)calloc(1, sizeof *req);
        if (req == nullptr)
            return;
        req->id = play_handle_id;
        snprintf(req->path, sizeof req->path, "%s", play_fpath);
    }
    if (view_play_start_thread(view_play_cover_thread, req) != 0)
        free(req);
}

int view_play_cover_loaded(void)
{
    Lock guard(&view_play_lock);
    return view_play_cover != nullptr;
}

void view_play_free_cover(void)
{
    Lock guard(&view_play_lock);
    image_free(view_play_cover);
    view_play_cover = nullptr;
}

void view_play_free_scaled_cover(void)
{
    Lock guard(&view_play_lock);
    image_free(view_play_cover_scaled);
    view_play_cover_scaled = nullptr;
    view_play_cover_elem = nullptr;
}

void view_play_request_cover_scale(const SkinElement *element)
{
    Lock guard(&view_play_lock);
    if (view_play_cover == nullptr || view_play_cover_scaled != nullptr ||
        view_play_cover_elem == element)
        return;
    view_play_cover_elem = element;
    auto *req = (view_play_scale_request *)calloc(1, sizeof(view_play_scale_request));
    if (req == nullptr)
        return;
    pthread_mutex_lock(&play_lock);
    req->id = play_handle_id;
    pthread_mutex_unlock(&play_lock);
    req->cover = view_play_cover;
    req->element = element;
    req->width = element->width > 0 ? (unsigned int)element->width : 0;
    req->height = element->height > 0 ? (unsigned int)element->height : 0;
    if (view_play_start_thread(view_play_scale_cover_thread, req) != 0)
        free(req);
}

const image *view_play_scaled_cover(void)
{
    Lock guard(&view_play_lock);
    return view_play_cover_scaled;
}

void view_play_cover_draw(framebuffer *fb, const SkinElement *e)
{
    Lock guard(&view_play_lock);
    view_play_request_cover();
    if (view_play_cover_loaded() && view_play_scaled_cover() == nullptr)
        view_play_request_cover_scale(e);
    const image *img = view_play_scaled_cover();
    if (img == nullptr)
        return;
    /* Centred in the box. Skins may hold any 32-bit geometry: worked out in
     * 64 bits and cut back to int (fb_draw_image clips what is left). */
    int64_t x = (int64_t)e->x + ((int64_t)e->width - (int64_t)img->width) / 2;
    int64_t y = (int64_t)e->y + ((int64_t)e->height - (int64_t)img->height) / 2;
    auto cut = [](int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int)v; };
    fb_draw_image(fb, img, cut(x), cut(y), (int)img->width, (int)img->height, 0, 0, 255);
}
