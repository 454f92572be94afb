/* Album cover of the now-playing screen: reads the first APIC picture of the
 * track's ID3v2 tag on a detached thread per track, and scales it for the
 * "album_cover" element shown on another detached thread per element. The
 * screen asks for both from the main thread while it draws; results of a
 * track no longer playing are dropped. State under view_play_lock. */
#include "player/playback/view_play_cover.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include "player/playback/play.h"
#include "player/playback/view_play.h"
#include "player/playback/view_play_internal.h"

image *view_play_cover;
image *view_play_cover_scaled;
const SkinElement *view_play_cover_elem;

static unsigned int view_play_cover_last_request = (unsigned int)-1;

image *tag_image_read(const char *path)
{
    try {
        TagLib::MPEG::File file(path, false, TagLib::AudioProperties::Average);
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
        TagLib::ByteVector bytes = pic->picture();
        return image_read_from_memory(type, bytes.data(), bytes.size());
    } catch (...) {
        return nullptr;
    }
}

void *view_play_cover_thread(void *arg)
{
    auto *req = (view_play_cover_request *)arg;
    image *img = tag_image_read(req->path);
    if (img != nullptr) {
        bool kept = false;
        {
            Lock guard(&view_play_lock);
            if (req->id == play_handle_id) {
                image_free(view_play_cover);
                view_play_cover = img;
                kept = true;
            }
        }
        if (kept)
            view_play_choose_page(-1);
        else
            image_free(img);
    }
    free(req);
    return nullptr;
}

void *view_play_scale_cover_thread(void *arg)
{
    auto *req = (view_play_scale_request *)arg;
    {
        Lock guard(&view_play_lock);
        /* The cover itself is compared too: the screen's exit frees it
         * without a change of track. */
        if (req->id == play_handle_id && req->element == view_play_cover_elem &&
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
                view_play->redraw = 1;
            }
        }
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
