/* The view manager and the overlay messages.
 * A view is a full-screen screen of the player (the list view, the
 * now-playing view) that renders into buffers of its own; the manager hands
 * it each pass's input, lets it draw, and presents its finished frame on the
 * screen, sliding old and new frame for 200 ms when the selection changes.
 * The overlay queue draws short coloured messages over whatever is shown.
 * The manager runs on the main thread only; overlay_msg_add and
 * overlay_msg_remove may also be called from the library update thread,
 * and overlay_msg_add, through program_out_of_memory, from the sound
 * output's thread and the engine's ahead thread (docs/threads.md). */
#ifndef ORVO_SHELL_VIEW_H
#define ORVO_SHELL_VIEW_H

#include <pthread.h>
#include <stdint.h>
#include "platform/container.h"
#include "platform/fb.h"
#include "player/shell/program.h"

/* A full-screen view. Operations come first, in slot order. Views draw into
 * canvas and never on the screen; draw's target is the screen only for the
 * overlay view (views receive none and ignore it). For overlay_msg, the view
 * argument of input and draw is the selected view, not overlay_msg. */
typedef struct view {
    int (*init)(void);                                  /* 0: buffers made, skin loaded */
    int (*exit)(void);                                  /* frees what init made */
    int (*input)(struct view *v);                       /* nonzero: pass ends, no draw */
    int (*draw)(struct view *v, framebuffer *target);   /* renders when redraw is set */
    framebuffer *canvas;    /* screen-size buffer the view renders into */
    framebuffer *frame;     /* last finished image, presented and slid */
    uint8_t redraw;         /* must render at the next draw; set by anyone */
    uint8_t updated;        /* frame not yet presented */
    uint8_t key_checked;    /* a key event is handed over in this pass */
    uint8_t touch_checked;  /* a touch event is handed over in this pass */
} view;

/* The redraw byte is also set by other threads (the overlay messages of the
 * library update, the lyrics and cover loaders of the now-playing screen):
 * every access to it is an atomic access of the byte, and a request from
 * another thread ends the main loop's wait. */
static inline void view_set_redraw(view *v)
{
    if (__atomic_exchange_n(&v->redraw, (uint8_t)1, __ATOMIC_ACQ_REL) == 0)
        program_wake();
}
static inline int view_get_redraw(const view *v)
{
    return __atomic_load_n(&v->redraw, __ATOMIC_ACQUIRE);
}
/* Clears the flag and tells whether it was set; a request made while the
 * view renders stays for its next draw. */
static inline int view_take_redraw(view *v)
{
    return __atomic_exchange_n(&v->redraw, (uint8_t)0, __ATOMIC_ACQ_REL);
}

/* Written on the main thread only (atomically: the library update thread
 * reads it to ask the selected view for a redraw). */
extern view *view_selected;          /* selected view; none before the first */
extern int view_anime_started;       /* clock_msec of the slide's start; 0: none */
extern view *view_previous;          /* view being slid out */
extern uint8_t view_anime_pending;   /* slide armed, starts at the next present */

/* init / exit of view_list, view_play and overlay_msg in this order; -1 at
 * the first failure (the rest are not called), else 0. */
int view_init(void);
int view_exit(void);
/* Selects v (may be none), lets it render its first image and arms a slide
 * from the view selected before. */
void view_select(view *v);
/* One pass of the selected view: input, draw, present. */
void view_run(void);
/* Puts the selected view's frame (and during a slide the previous one) on
 * the screen with the overlay messages, when there is something new. */
void view_present(void);

/* One overlay message. The queue owns the record and its text. */
typedef struct overlay_message {
    int id;              /* 0 for the first message of the run, then +1 */
    char *text;          /* UTF-8, owned copy */
    int duration;        /* milliseconds; 0: until removed */
    int start;           /* clock_msec at creation */
    uint16_t colour;     /* RGB565 */
    int font_size;       /* 12 */
    int text_flags;      /* 0: left, top */
    int margin;          /* 6 */
} overlay_message;

/* The overlay view: input ages the messages, draw puts them on the target.
 * It is never selected and has no buffers. */
extern view *overlay_msg;
/* Messages in order of creation (ids increase along the list), and the lock
 * that guards the list and the id counter; every thread that adds or
 * removes a message (see the head of this file). */
extern linked_list overlay_msg_queue;
extern pthread_mutex_t overlay_msg_lock;

/* The colours the player itself draws and writes in, RGB565 (the skins
 * give their own). */
enum { COLOUR_BLACK = 0x0000, COLOUR_BLUE = 0x001F, COLOUR_RED = 0xF800, COLOUR_WHITE = 0xFFFF };

/* Appends a message for duration ms (0: until removed) in an RGB565 colour;
 * its id, or -1 when memory runs out. */
int overlay_msg_add(const char *text, int duration, int colour);
/* Removes the message with that id; 0, or -1 when it is not in the queue. */
int overlay_msg_remove(int id);

#endif
