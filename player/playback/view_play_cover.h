/* Album cover of the now-playing screen: the track's cover (read by
 * cover_source.h) and its copy scaled for an "album_cover" element. Exposed
 * for tests; the screen itself uses the view_play.h functions. */
#ifndef ORVO_PLAYBACK_VIEW_PLAY_COVER_H
#define ORVO_PLAYBACK_VIEW_PLAY_COVER_H

#include <stddef.h>
#include <stdint.h>

#include "platform/image.h"
#include "player/skin/skin.h"

extern image *view_play_cover;
extern image *view_play_cover_scaled;
extern const SkinElement *view_play_cover_elem;

/* Draws the scaled cover centred in the element (asking for the cover and
 * its scaling first); any element geometry is safe. Main thread; takes
 * view_play_lock. */
void view_play_cover_draw(struct framebuffer *fb, const SkinElement *e);

struct view_play_cover_request {
    uint32_t id;
    char path[512];
};
struct view_play_scale_request {
    uint32_t id;
    const image *cover;
    const SkinElement *element;
    unsigned int width;
    unsigned int height;
};
/* Test seam: called by a scaling job once it has its picture and before
 * it scales; null (the default) calls nothing. Not used by the player. */
extern void (*view_play_cover_test_scaling)(void);
/* Thread bodies; each frees its request. */
void *view_play_cover_thread(void *request);
void *view_play_scale_cover_thread(void *request);

#endif
