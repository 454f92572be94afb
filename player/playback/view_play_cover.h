/* Album cover of the now-playing screen: the picture of the track's ID3v2
 * tag and its copy scaled for an "album_cover" element. Exposed for tests
 * and fuzzing; the screen itself uses the view_play.h functions. */
#ifndef ORVO_PLAYBACK_VIEW_PLAY_COVER_H
#define ORVO_PLAYBACK_VIEW_PLAY_COVER_H

#include <stdint.h>

#include "platform/image.h"
#include "player/skin/skin.h"

extern image *view_play_cover;
extern image *view_play_cover_scaled;
extern const SkinElement *view_play_cover_elem;

/* The first APIC picture of the file's ID3v2 tag, or none. Any thread. */
image *tag_image_read(const char *path);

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
/* Thread bodies; each frees its request. */
void *view_play_cover_thread(void *request);
void *view_play_scale_cover_thread(void *request);

#endif
