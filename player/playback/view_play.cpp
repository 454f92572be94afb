/* Placeholder of the now-playing screen until it is built: a real view that
 * shows "Stopped" on white and takes no keys, so that the player can select
 * it and slide to it. Main thread only. */
#include "player/playback/view_play.h"

#include "libs/font/font.h"
#include "platform/fb.h"
#include "player/playback/play.h"

static int view_play_init(void);
static int view_play_exit(void);
static int view_play_input(view *v);
static int view_play_draw(view *v, framebuffer *target);

static view view_play_view = {
    view_play_init,
    view_play_exit,
    view_play_input,
    view_play_draw,
    nullptr, nullptr, 1, 0, 0, 0,
};
view *view_play = &view_play_view;

int view_play_begin(const char *path)
{
    return play_begin(path);
}

static int view_play_init(void)
{
    view_play->canvas = fb_create((int)fb_cur->width, (int)fb_cur->height);
    view_play->frame = fb_create((int)fb_cur->width, (int)fb_cur->height);
    if (view_play->canvas == nullptr || view_play->frame == nullptr)
        return -1;
    view_play->redraw = 1;
    return 0;
}

static int view_play_exit(void)
{
    fb_free(view_play->canvas);
    fb_free(view_play->frame);
    view_play->canvas = nullptr;
    view_play->frame = nullptr;
    return 0;
}

static int view_play_input(view *v)
{
    (void)v;
    return 0;
}

static int view_play_draw(view *v, framebuffer *target)
{
    (void)target;
    if (!v->redraw)
        return 0;
    fb_clear(v->canvas, 0xFFFF);
    fb_draw_text(v->canvas, "Stopped", 0, 0, (int)v->canvas->width, (int)v->canvas->height, 16, 0,
                 TEXT_ALIGN_CENTER | TEXT_ALIGN_MIDDLE);
    fb_copy(v->frame, v->canvas, 0, 0, (int)v->canvas->width, (int)v->canvas->height, 0, 0);
    v->updated = 1;
    v->redraw = 0;
    return 0;
}
