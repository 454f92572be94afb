/* View manager and overlay messages. Keeps the selected view, hands it the
 * pass's input, lets it render into its own buffers, and is the only code
 * that copies to the screen and flips it: the selected view's frame, the
 * previous one beside it during the 200 ms slide, and the overlay messages
 * on top. The manager runs on the main thread; the overlay queue is also
 * written by the library update thread and, through program_out_of_memory,
 * by the sound output's thread and the ahead thread, and is guarded by
 * overlay_msg_lock. */
#include "player/shell/view.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include "libs/font/font.h"
#include "platform/clock.h"
#include "player/lists/list.h"
#include "player/playback/view_play.h"
#include "player/shell/program.h"

/* Length of the slide in milliseconds. */
#define VIEW_SLIDE_MS 200
/* Time between two pictures of the slide: the main loop runs again after
 * it (about 60 pictures a second, like the display). */
#define VIEW_SLIDE_FRAME_MS 16

view *view_selected;
int view_anime_started;
view *view_previous;
uint8_t view_anime_pending;

/* Every thread that adds or removes a message, under overlay_msg_lock. */
linked_list overlay_msg_queue;
/* Messages in the queue that expire (duration not 0). Changed under
 * overlay_msg_lock; read without it by the ageing of every pass, which has
 * nothing to do while it is 0. */
static std::atomic<int> overlay_msg_timed{0};
pthread_mutex_t overlay_msg_lock = PTHREAD_MUTEX_INITIALIZER;
static int overlay_msg_counter;   /* id of the next message */

static int overlay_msg_init(void);
static int overlay_msg_exit(void);
static int overlay_msg_input(view *v);
static int overlay_msg_draw(view *v, framebuffer *target);

static view overlay_msg_view = {
    overlay_msg_init,
    overlay_msg_exit,
    overlay_msg_input,
    overlay_msg_draw,
    nullptr, nullptr, 1, 0, 0, 0,
};
view *overlay_msg = &overlay_msg_view;

int view_init(void)
{
    view *const views[] = {view_list, view_play, overlay_msg};

    for (view *v : views) {
        if (v->init() != 0)
            return -1;
    }
    return 0;
}

int view_exit(void)
{
    view *const views[] = {view_list, view_play, overlay_msg};

    for (view *v : views) {
        if (v->exit() != 0)
            return -1;
    }
    return 0;
}

/* Hands the pass's input to v, ages the messages, and lets v render unless
 * its input ended the pass, it is no longer selected or a slide runs. */
static void run_view(view *v)
{
    v->key_checked = input_key_checked;
    v->touch_checked = input_touch_checked;
    input_key_checked = 0;
    input_touch_checked = 0;
    overlay_msg->input(v);
    if (v->input(v) == 0 && view_selected == v && view_anime_started == 0)
        v->draw(v, nullptr);
}

void view_run(void)
{
    if (view_selected == nullptr)
        return;
    /* A screen that runs out of memory gives up this pass, not the program:
     * the message shows and the next pass runs as usual. */
    try {
        run_view(view_selected);
        view_present();
    } catch (const std::bad_alloc &) {
        program_out_of_memory("the screen");
        if (view_selected != nullptr)
            view_set_redraw(view_selected);
    }
}

void view_select(view *v)
{
    int started;

    if (view_selected != nullptr) {
        view_previous = view_selected;
        view_anime_pending = 1;
    }
    started = view_anime_started;
    __atomic_store_n(&view_selected, v, __ATOMIC_RELEASE);
    view_anime_started = 0;
    if (v == nullptr) {
        view_anime_started = started;
        return;
    }
    run_view(v);
    view_present();
    if (view_anime_started == 0)
        view_anime_started = started;
}

static void copy_frame(const view *v, int x)
{
    if (v != nullptr && v->frame != nullptr)
        fb_copy(fb_cur, v->frame, x, 0, (int)v->frame->width, (int)v->frame->height, 0, 0);
}

void view_present(void)
{
    view *v = view_selected;
    int x = 0;

    if (v == nullptr || fb_cur == nullptr)
        return;
    if (view_anime_pending) {
        view_anime_pending = 0;
        view_anime_started = clock_msec();
    }
    if (view_anime_started != 0) {
        int w = (int)fb_cur->width;
        /* 64 bits: a slide left standing while the display was off may be
         * hours old. */
        long long elapsed = (long long)clock_msec() - view_anime_started;
        long long d = elapsed * w / VIEW_SLIDE_MS;

        if (d > w)
            d = w;
        if (d < 0)
            d = 0;
        if (view_previous == view_play && v == view_list) {
            /* Back from the now-playing screen: the lists come in from the left. */
            x = (int)d - w;
            if (x > 0)
                x = 0;
            copy_frame(view_previous, x + w);
        } else {
            x = w - (int)d;
            if (x < 0)
                x = 0;
            copy_frame(view_previous, x - w);
        }
    }
    if (v->updated || view_anime_started != 0) {
        copy_frame(v, x);
        overlay_msg->draw(v, fb_cur);
        fb_flip();
        v->updated = 0;
        if (view_anime_started != 0 && x == 0) {
            view_anime_started = 0;
            view_previous = nullptr;
        }
    }
    if (view_anime_started != 0)
        program_wake_at(clock_msec() + VIEW_SLIDE_FRAME_MS);
}

/* Frees a message record and its text. */
static void free_message(overlay_message *m)
{
    free(m->text);
    free(m);
}

/* The selected view must render again so that the change shows. */
static void ask_redraw(void)
{
    view *v = __atomic_load_n(&view_selected, __ATOMIC_ACQUIRE);

    if (v != nullptr)
        view_set_redraw(v);
}

int overlay_msg_add(const char *text, int duration, int colour)
{
    overlay_message *m = (overlay_message *)calloc(1, sizeof *m);
    char *copy = strdup(text);
    int id;

    if (m == nullptr || copy == nullptr) {
        free(m);
        free(copy);
        return -1;
    }
    m->text = copy;
    m->duration = duration;
    m->start = clock_msec();
    m->colour = (uint16_t)(colour & 0xFFFF);
    m->font_size = 12;
    m->text_flags = 0;
    m->margin = 6;
    pthread_mutex_lock(&overlay_msg_lock);
    id = overlay_msg_counter;
    m->id = id;
    if (linked_add(&overlay_msg_queue, m) != 0) {
        pthread_mutex_unlock(&overlay_msg_lock);
        free_message(m);
        return -1;
    }
    overlay_msg_counter++;
    if (duration != 0)
        overlay_msg_timed++;
    pthread_mutex_unlock(&overlay_msg_lock);
    ask_redraw();
    return id;
}

int overlay_msg_remove(int id)
{
    int result = -1;

    pthread_mutex_lock(&overlay_msg_lock);
    for (linked_node *node = overlay_msg_queue.first; node != nullptr; node = node->next) {
        overlay_message *m = (overlay_message *)node->item;

        if (m->id > id)
            break;   /* ids increase along the queue */
        if (m->id == id) {
            if (m->duration != 0)
                overlay_msg_timed--;
            free_message(m);
            linked_remove(&overlay_msg_queue, node);
            result = 0;
            break;
        }
    }
    pthread_mutex_unlock(&overlay_msg_lock);
    if (result == 0)
        ask_redraw();
    return result;
}

static int overlay_msg_init(void)
{
    pthread_mutex_lock(&overlay_msg_lock);
    linked_init(&overlay_msg_queue);
    pthread_mutex_unlock(&overlay_msg_lock);
    return 0;
}

static int overlay_msg_exit(void)
{
    pthread_mutex_lock(&overlay_msg_lock);
    for (linked_node *node = overlay_msg_queue.first; node != nullptr; node = node->next)
        free_message((overlay_message *)node->item);
    linked_clear(&overlay_msg_queue);
    overlay_msg_timed = 0;
    pthread_mutex_unlock(&overlay_msg_lock);
    return 0;
}

/* Ages the messages; v is the selected view, which renders again when a
 * message went. */
static int overlay_msg_input(view *v)
{
    if (overlay_msg_timed.load(std::memory_order_relaxed) == 0)
        return 0;
    int now = clock_msec();
    int removed = 0;
    int next_expiry = 0;
    bool expiring = false;

    pthread_mutex_lock(&overlay_msg_lock);
    linked_node *node = overlay_msg_queue.first;
    while (node != nullptr) {
        linked_node *next = node->next;
        overlay_message *m = (overlay_message *)node->item;

        if (m->duration != 0 && now - m->start > m->duration) {
            overlay_msg_timed--;
            free_message(m);
            linked_remove(&overlay_msg_queue, node);
            removed = 1;
        } else if (m->duration != 0) {
            /* The first millisecond past its duration. */
            int expiry = m->start + m->duration + 1;
            if (!expiring || expiry - next_expiry < 0)
                next_expiry = expiry;
            expiring = true;
        }
        node = next;
    }
    pthread_mutex_unlock(&overlay_msg_lock);
    if (removed)
        view_set_redraw(v);
    if (expiring)
        program_wake_at(next_expiry);
    return 0;
}

/* Draws the messages on target from the bottom up, the oldest lowest, each
 * font size + margin above the one before. v is the selected view, whose
 * canvas gives the screen size. */
static int overlay_msg_draw(view *v, framebuffer *target)
{
    const framebuffer *size = v->canvas != nullptr ? v->canvas : target;
    int w = (int)size->width;
    int y = (int)size->height;

    pthread_mutex_lock(&overlay_msg_lock);
    for (linked_node *node = overlay_msg_queue.first; node != nullptr; node = node->next) {
        const overlay_message *m = (const overlay_message *)node->item;

        y -= m->font_size + m->margin;
        fb_draw_text(target, m->text, m->margin, y, w, m->font_size, m->font_size, m->colour,
                     m->text_flags);
    }
    pthread_mutex_unlock(&overlay_msg_lock);
    return 0;
}
