/* Album cover of the now-playing screen: reads the track's cover (its own
 * picture or one beside it, cover_source.cpp) on a detached thread per
 * track, scales it for the "album_cover" element shown on another detached
 * thread per element, and draws the scaled picture centred in the element.
 * The screen asks for the cover at the change of track and for its scaling
 * while it draws, both from the main thread (view_play_job.cpp runs the
 * jobs); results of a track no longer playing are dropped. State under view_play_lock, which
 * the scaling itself does not hold: on the console a large cover takes tens
 * of milliseconds, a stall of the main loop's drawing. The job pins the
 * cover it reads; a pinned cover dropped meanwhile is freed by its last
 * job. */
#include "player/playback/view_play_cover.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "platform/fb.h"
#include "player/playback/cover_source.h"
#include "player/playback/play.h"
#include "player/playback/view_play.h"
#include "player/playback/view_play_internal.h"

image *view_play_cover;
image *view_play_cover_scaled;
const SkinElement *view_play_cover_elem;

/* The track the cover was last asked for: main thread, under play_lock
 * (view_play_job_request), not view_play_lock. */
static uint32_t view_play_cover_last_request = (uint32_t)-1;

void (*view_play_cover_test_scaling)(void);

/* A cover that scaling jobs read outside the lock: the number of them, and
 * whether the screen has dropped it meanwhile. */
struct view_play_cover_pin {
    const image *img;
    unsigned int jobs;
    bool dropped;
};
static std::vector<view_play_cover_pin> view_play_cover_pins;

/* Frees a cover the screen no longer holds, or leaves it to the last job
 * still scaling it. Under view_play_lock. */
static void cover_drop(image *img)
{
    for (view_play_cover_pin &pin : view_play_cover_pins)
        if (pin.img == img) {
            pin.dropped = true;
            return;
        }
    image_free(img);
}

/* May throw bad_alloc, with nothing pinned. Under view_play_lock. */
static void cover_pin(const image *img)
{
    for (view_play_cover_pin &pin : view_play_cover_pins)
        if (pin.img == img) {
            pin.jobs++;
            return;
        }
    view_play_cover_pins.push_back({img, 1, false});
}

/* Ends a job's pin; true when the cover was dropped and no other job reads
 * it, so that the caller frees it. Under view_play_lock. */
static bool cover_unpin(const image *img)
{
    for (size_t k = 0; k < view_play_cover_pins.size(); k++) {
        view_play_cover_pin &pin = view_play_cover_pins[k];
        if (pin.img != img)
            continue;
        if (--pin.jobs > 0)
            return false;
        bool dropped = pin.dropped;
        view_play_cover_pins.erase(view_play_cover_pins.begin() + (long)k);
        return dropped;
    }
    return false;
}

/* The request is still what the screen wants. The cover itself is compared
 * too: the screen's exit frees it without a change of track (a pinned cover
 * is not freed, so its address is not taken by another). Under
 * view_play_lock. */
static bool scale_wanted(const view_play_scale_request *req)
{
    return view_play_job_current(req->id) && req->element == view_play_cover_elem &&
           req->cover == view_play_cover && view_play_cover != nullptr;
}

/* The cover scaled to fit width x height and dithered, or null. No lock:
 * the cover is pinned and never written once loaded. */
static image *scale(const image *cover, unsigned int width, unsigned int height)
{
    unsigned int w = cover->width, h = cover->height;
    if (image_resize_ratio(&w, &h, width, height) != 0)
        return nullptr;
    image *scaled = image_create(w, h);
    if (scaled == nullptr)
        return nullptr;
    if (view_play_cover_test_scaling != nullptr)
        view_play_cover_test_scaling();
    image_copy_resampled(scaled, cover, 0, 0, (int)w, (int)h, 0, 0, (int)cover->width,
                         (int)cover->height);
    image_dither(scaled);
    return scaled;
}

static void cover_load(void *arg)
{
    auto *req = (view_play_cover_request *)arg;
    image *img = cover_read(req->path);
    if (img == nullptr)
        return;
    bool kept = false;
    {
        Lock guard(&view_play_lock);
        if (view_play_job_current(req->id)) {
            cover_drop(view_play_cover);
            view_play_cover = img;
            kept = true;
        }
    }
    /* The screen draws only on a change: the cover must show while the
     * track is paused too. */
    if (kept) {
        view_play_choose_page(-1);
        view_set_redraw(view_play);
    } else {
        image_free(img);
    }
}

void *view_play_cover_thread(void *arg)
{
    /* A failed allocation leaves the track without cover. */
    return view_play_job_run(arg, cover_load, "cover");
}

static void scale_load(void *arg)
{
    auto *req = (view_play_scale_request *)arg;
    image *cover;
    {
        Lock guard(&view_play_lock);
        if (!scale_wanted(req))
            return;
        cover = view_play_cover;
        cover_pin(cover);
    }
    image *scaled = scale(cover, req->width, req->height);
    Lock guard(&view_play_lock);
    if (scaled != nullptr && scale_wanted(req)) {
        image_free(view_play_cover_scaled);
        view_play_cover_scaled = scaled;
        view_set_redraw(view_play);
    } else {
        image_free(scaled);
    }
    if (cover_unpin(cover))
        image_free(cover);
}

void *view_play_scale_cover_thread(void *arg)
{
    /* The image library is C and reports a failed allocation as none; the
     * pin is the one C++ allocation (with nothing pinned when it fails). */
    return view_play_job_run(arg, scale_load, "cover");
}

static void cover_fill(void *arg, uint32_t id, const char *path)
{
    auto *req = (view_play_cover_request *)arg;
    req->id = id;
    snprintf(req->path, sizeof req->path, "%s", path);
}

void view_play_request_cover(void)
{
    view_play_job_request(&view_play_cover_last_request, sizeof(view_play_cover_request), cover_fill,
                          view_play_cover_thread);
}
int view_play_cover_loaded(void)
{
    Lock guard(&view_play_lock);
    return view_play_cover != nullptr;
}

void view_play_free_cover(void)
{
    Lock guard(&view_play_lock);
    cover_drop(view_play_cover);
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
    req->id = __atomic_load_n(&play_handle_id, __ATOMIC_ACQUIRE);
    req->cover = view_play_cover;
    req->element = element;
    req->width = element->width > 0 ? (unsigned int)element->width : 0;
    req->height = element->height > 0 ? (unsigned int)element->height : 0;
    view_play_job_start(view_play_scale_cover_thread, req);
}

const image *view_play_scaled_cover(void)
{
    Lock guard(&view_play_lock);
    return view_play_cover_scaled;
}

void view_play_cover_draw(framebuffer *fb, const SkinElement *e)
{
    Lock guard(&view_play_lock);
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
