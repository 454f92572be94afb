/* Album cover of the now-playing screen: the picture of the track's ID3v2
 * tag and its copy scaled for an "album_cover" element. Exposed for tests
 * and fuzzing; the screen itself uses the view_play.h functions. */
#ifndef ORVO_PLAYBACK_VIEW_PLAY_COVER_H
#define ORVO_PLAYBACK_VIEW_PLAY_COVER_H

#include <stddef.h>
#include <stdint.h>

#include "platform/image.h"
#include "player/skin/skin.h"

extern image *view_play_cover;
extern image *view_play_cover_scaled;
extern const SkinElement *view_play_cover_elem;

/* The first APIC picture of the file's ID3v2 tag, or none. Only a regular
 * file is opened, and only a tag of at most 4 MiB at its start is read.
 * Any thread. */
image *tag_image_read(const char *path);
/* The same over the bytes of a file's start (the fuzzing entry point). */
image *tag_image_read_memory(const void *bytes, size_t size);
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
/* Thread bodies; each frees its request. */
void *view_play_cover_thread(void *request);
void *view_play_scale_cover_thread(void *request);

#endif
