/* Album cover of the now-playing screen: reads the track's cover (its own
 * picture or one beside it, cover_source.cpp) on a detached thread per
 * track, scales it for the "album_cover" element shown on another detached
 * thread per element, and draws the scaled picture centred in the element.
 * The screen asks for both from the main thread while it draws; results of
 * a track no longer playing are dropped. State under view_play_lock. */
#include "player/playback/view_play_cover.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "platform/fb.h"
#include "player/playback/cover_source.h"
#include "player/playback/play.h"
#include "player/playback/view_play.h"
#include "player/playback/view_play_internal.h"

image *view_play_cover;
image *view_play_cover_scaled;
const SkinElement *view_play_cover_elem;

static unsigned int view_play_cover_last_request = (unsigned int)-1;

void *view_play_cover_thread(void *arg)
{
    auto *req = (view_play_cover_request *)arg;
    /* A failed allocation leaves the track without cover; the guard keeps
     * it from ending the program. */
    try {
        image *img = cover_read(req->path);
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
    fb_draw_image(fb, img, skin_clamp_int(x), skin_clamp_int(y), (int)img->width, (int)img->height,
                  0, 0, 255);
}
