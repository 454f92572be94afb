/* The SDL2 back-ends of libvelk, built apart as libvelk-sdl.so beside
 * libvelk.so and loaded with dlopen only when a window or the SDL sound
 * device is wanted, so that a headless process never maps SDL and the
 * libraries under it. libvelk reaches the module through the one table
 * velk_sdl_module returns (fb.cpp loads it; fb.cpp, input.cpp and sound.cpp
 * call it). The video, event and quit operations run on the main thread;
 * the audio ones on the thread that opens and closes the sound output, and
 * the fill callback on SDL's audio thread. Private to libvelk. */
#ifndef VELK_SDL_MODULE_H
#define VELK_SDL_MODULE_H

#include <stdint.h>
#include "platform/export.h"
#include "platform/fb.h"

#define VELK_SDL_MODULE_FILE "libvelk-sdl.so"
#define VELK_SDL_MODULE_ENTRY "velk_sdl_module"
/* Raised whenever the table below changes, so that a module left over from
 * another build is refused instead of called through the wrong slots. */
#define VELK_SDL_MODULE_VERSION 2

VELK_BEGIN_DECLS

/* What the window reported; only events that matter to libvelk arrive. */
enum {
    VELK_SDL_EV_QUIT = 1,      /* the window was closed */
    VELK_SDL_EV_KEY,           /* a mapped keyboard key: down, mask (no auto-repeat) */
    VELK_SDL_EV_MOUSE_DOWN,    /* left button: x, y in window pixels */
    VELK_SDL_EV_MOUSE_MOVE,    /* the pointer moved: x, y in window pixels */
    VELK_SDL_EV_MOUSE_UP,      /* left button: x, y in window pixels */
    VELK_SDL_EV_EXPOSED        /* the window's picture must be shown again */
};

typedef struct velk_sdl_event {
    int kind;        /* VELK_SDL_EV_* */
    int down;        /* VELK_SDL_EV_KEY: 1 pressed, 0 released */
    uint32_t mask;   /* VELK_SDL_EV_KEY: the key bit of input.h */
    int x, y;        /* mouse events */
} velk_sdl_event;

/* Fills bytes of stereo 16-bit audio at the device's rate; runs on SDL's
 * audio thread. */
typedef void (*velk_sdl_audio_fill)(uint8_t *stream, int bytes);

typedef struct velk_sdl_ops {
    int version;                                 /* VELK_SDL_MODULE_VERSION */
    /* Text of the last failure (SDL_GetError). */
    const char *(*error)(void);
    /* Starts SDL video on a driver that shows windows; 0 or -1. */
    int (*video_start)(void);
    /* Ends SDL video started by video_start alone (no window). */
    void (*video_stop)(void);
    /* A window of width x height screen pixels, each shown as scale x scale,
     * after video_start; 0 or -1 (then call window_close). */
    int (*window_open)(int width, int height, int scale);
    /* Destroys whatever window_open made and ends SDL video. */
    void (*window_close)(void);
    /* Shows the picture, or black when the display is off or shown is none. */
    void (*window_present)(const framebuffer *shown, int on);
    /* The next window event into *ev: 1, or 0 when none is waiting (also
     * while SDL video is not started). */
    int (*poll_event)(velk_sdl_event *ev);
    /* Waits up to ms for a window event (left for poll_event) or a wake:
     * 1 when one came, 0 after the time, -1 at once while SDL video is not
     * started. */
    int (*wait_event)(int ms);
    /* Ends a wait_event of the main thread; any thread. Nothing while SDL
     * video is not started. */
    void (*wake)(void);
    /* Starts SDL audio; 0 or -1. */
    int (*audio_start)(void);
    /* Opens the device for 16-bit stereo at rate, or at the rate it keeps
     * when it takes no other, paused, fed by fill in buffers of samples
     * frames; *frames gets the device's own buffer, *rate_got the rate it
     * plays at. 0 or -1 (then call audio_close). */
    int (*audio_open)(int rate, int samples, velk_sdl_audio_fill fill, int *frames, int *rate_got);
    /* Starts (0) or stops (1) the device's calls of fill. */
    void (*audio_pause)(int paused);
    /* Closes the device (the last call of fill has returned) and keeps SDL
     * audio for another audio_open. */
    void (*audio_device_close)(void);
    /* Closes the device, if open, and ends SDL audio. */
    void (*audio_close)(void);
    /* Ends SDL entirely once no subsystem is left running. */
    void (*quit)(void);
} velk_sdl_ops;

VELK_EXPORT const velk_sdl_ops *velk_sdl_module(void);

VELK_END_DECLS

#endif
