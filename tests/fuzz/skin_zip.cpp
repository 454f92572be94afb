/* Fuzz target: a skin package as ZIP bytes. The "list" and "play" parts are
 * loaded from memory (pages found, parsed and ordered, pictures decoded and
 * shared), checked against the package bounds, and every page is drawn and
 * touched as the screens do. */
#include <stdint.h>
#include <stdlib.h>

#include <initializer_list>

#include "platform/fb.h"
#include "platform/image.h"
#include "player/skin/skin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

void check_and_draw(SkinPart *part, framebuffer *fb)
{
    if (part->page_count == 0 || part->page_count > SKIN_MAX_PAGES)
        abort();
    uint64_t pixels = 0;
    for (uint32_t i = 0; i < part->image_count; i++)
        pixels += (uint64_t)part->images[i]->width * part->images[i]->height;
    if (pixels > SKIN_MAX_PART_PIXELS)
        abort();
    for (uint32_t p = 0; p < part->page_count; p++) {
        SkinPage *page = &part->pages[p];
        if (page->element_count > SKIN_MAX_ELEMENTS)
            abort();
        for (uint32_t i = 0; i < page->element_count; i++) {
            SkinElement *e = &page->elements[i];
            for (int v : {0, 333, 1000}) {
                e->permillage = v;
                if (fb)
                    skin_common_behavior(e, fb);
            }
            skin_get_scroll_permillage(e, 160, 120);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int ready = skin_init() == 0;
    static framebuffer *fb = fb_create(320, 240);
    if (!ready)
        return 0;
    for (const char *name : {"list", "play"}) {
        SkinPart *part = skin_read_part_memory(data, size, name);
        if (part) {
            check_and_draw(part, fb);
            skin_free_part(part);
        }
    }
    return 0;
}
