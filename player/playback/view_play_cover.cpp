/* Album cover of the now-playing screen. Covers are not read yet: no track
 * has one, so pages that need a cover are skipped and the cover element
 * stays empty. Main thread; state under view_play_lock. */
#include "player/playback/view_play.h"

void view_play_request_cover(void)
{
}

int view_play_cover_loaded(void)
{
    return 0;
}

void view_play_free_cover(void)
{
}

void view_play_free_scaled_cover(void)
{
}

void view_play_request_cover_scale(const SkinElement *element)
{
    (void)element;
}

const struct image *view_play_scaled_cover(void)
{
    return nullptr;
}
