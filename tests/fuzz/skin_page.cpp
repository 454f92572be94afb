/* Fuzz target: one skin page file's bytes through the page parser. An
 * accepted page is drawn element by element on a screen-sized surface and
 * touched at a few points, as the list and now-playing screens do, and its
 * bounds are checked: element count, coordinates and font sizes. */
#include <stdint.h>
#include <stdlib.h>

#include <initializer_list>

#include "platform/fb.h"
#include "player/skin/skin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

void check_and_draw(SkinPage *page, framebuffer *fb)
{
    if (page->element_count > SKIN_MAX_ELEMENTS)
        abort();
    static const int points[][2] = {{0, 0}, {160, 120}, {319, 239}, {-5, 400}};
    for (uint32_t i = 0; i < page->element_count; i++) {
        SkinElement *e = &page->elements[i];
        if (e->x < -SKIN_MAX_COORD || e->x > SKIN_MAX_COORD || e->width < -SKIN_MAX_COORD ||
            e->width > SKIN_MAX_COORD || e->font_size < -SKIN_MAX_FONT_SIZE || e->font_size > SKIN_MAX_FONT_SIZE)
            abort();
        for (int v : {0, 500, 1000, 1001}) {
            e->permillage = v;
            if (fb)
                skin_common_behavior(e, fb);
        }
        for (const auto &pt : points)
            skin_get_scroll_permillage(e, pt[0], pt[1]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static framebuffer *fb = fb_create(320, 240);
    SkinPage *page = skin_parse_page_memory(data, size);
    if (page) {
        check_and_draw(page, fb);
        skin_free_page(page);
        free(page);
    }
    return 0;
}
