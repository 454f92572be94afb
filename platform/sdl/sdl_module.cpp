/* libvelk-sdl: the window (a software renderer scaling a streaming RGB565
 * texture), its keyboard and mouse events, and the SDL audio device, for
 * libvelk, which loads this module only when one of them is wanted. The
 * video and event operations run on the main thread; the audio ones on the
 * thread that opens and closes the sound output, fill on SDL's audio thread.
 *
 * Keyboard (SDL window):
 *   Up, Down, Left, Right arrows   0x1, 0x10, 0x4, 0x40
 *   Return, keypad Enter, Z        0x2000  (A: choose)
 *   X                              0x1000
 *   Y, C                           0x8000
 *   Tab                            0x4000  (switch view)
 *   Escape, M                      0x200   (menu; held: power-off modifier)
 *   Q, closing the window          0x100   (quit)
 *   Page Up, Page Down             0x400, 0x800
 *   +, =, keypad +                 0x10000 (volume up)
 *   -, keypad -                    0x20000 (volume down)
 * Mouse: the left button going down and up, and moves, in window pixels. */
#include <SDL.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "platform/input.h"
#include "platform/sdl/sdl_module.h"

static SDL_Window *sdl_window;
static SDL_Renderer *sdl_renderer;
static SDL_Texture *sdl_texture;

static SDL_AudioDeviceID sdl_device;
static velk_sdl_audio_fill sdl_fill;   /* read by SDL's audio thread */

/* {==== video */

static const char *sdl_error(void)
{
    return SDL_GetError();
}

/* SDL falls back to its invisible "offscreen" driver when no display
 * answers, which is taken only when SDL_VIDEODRIVER asks for it. */
static int sdl_video_start(void)
{
    /* Ctrl-C must still end the program instead of becoming a window event. */
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return -1;
    const char *driver = SDL_GetCurrentVideoDriver();
    const char *asked = getenv("SDL_VIDEODRIVER");
    if ((!asked || !*asked) && driver &&
        (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_SetError("no display can be reached");
        return -1;
    }
    return 0;
}

static void sdl_video_stop(void)
{
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

static int sdl_window_open(int width, int height, int scale)
{
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    sdl_window = SDL_CreateWindow("Orvo", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                  width * scale, height * scale, 0);
    /* Scaling a 320x240 picture needs no GPU; the software renderer on an
     * unaccelerated window surface keeps OpenGL drivers (and their threads
     * and allocations) out of the process. */
    if (sdl_window)
        sdl_renderer = SDL_CreateRenderer(sdl_window, -1, SDL_RENDERER_SOFTWARE);
    if (sdl_renderer)
        sdl_texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_RGB565,
                                        SDL_TEXTUREACCESS_STREAMING, width, height);
    return sdl_texture ? 0 : -1;
}

static void sdl_window_close(void)
{
    if (sdl_texture)
        SDL_DestroyTexture(sdl_texture);
    if (sdl_renderer)
        SDL_DestroyRenderer(sdl_renderer);
    if (sdl_window)
        SDL_DestroyWindow(sdl_window);
    sdl_texture = nullptr;
    sdl_renderer = nullptr;
    sdl_window = nullptr;
    sdl_video_stop();
}

static void sdl_window_present(const framebuffer *shown, int on)
{
    if (!sdl_renderer)
        return;
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    if (on && shown) {
        SDL_UpdateTexture(sdl_texture, nullptr, shown->pixels, (int)shown->width * 2);
        SDL_RenderCopy(sdl_renderer, sdl_texture, nullptr, nullptr);
    }
    SDL_RenderPresent(sdl_renderer);
}

/* }==== */

/* {==== events */

static uint32_t key_mask(SDL_Keycode k)
{
    switch (k) {
    case SDLK_UP: return KEY_UP;
    case SDLK_DOWN: return KEY_DOWN;
    case SDLK_LEFT: return KEY_LEFT;
    case SDLK_RIGHT: return KEY_RIGHT;
    case SDLK_RETURN: case SDLK_KP_ENTER: case SDLK_z: return KEY_A;
    case SDLK_x: return KEY_X;
    case SDLK_y: case SDLK_c: return KEY_Y;
    case SDLK_TAB: return KEY_SWITCH;
    case SDLK_ESCAPE: case SDLK_m: return KEY_MENU;
    case SDLK_q: return KEY_QUIT;
    case SDLK_PAGEUP: return KEY_PAGE_UP;
    case SDLK_PAGEDOWN: return KEY_PAGE_DOWN;
    case SDLK_PLUS: case SDLK_EQUALS: case SDLK_KP_PLUS: return KEY_VOL_UP;
    case SDLK_MINUS: case SDLK_KP_MINUS: return KEY_VOL_DOWN;
    default: return 0;
    }
}

/* Translates one SDL event; 0 for those libvelk does not use (SDL's own
 * key repeats among them: libvelk makes its repeats itself). */
static int translate(const SDL_Event &e, velk_sdl_event *ev)
{
    memset(ev, 0, sizeof *ev);
    switch (e.type) {
    case SDL_QUIT:
        ev->kind = VELK_SDL_EV_QUIT;
        return 1;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        if (e.key.repeat)
            return 0;
        ev->mask = key_mask(e.key.keysym.sym);
        if (!ev->mask)
            return 0;
        ev->kind = VELK_SDL_EV_KEY;
        ev->down = e.type == SDL_KEYDOWN;
        return 1;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (e.button.button != SDL_BUTTON_LEFT)
            return 0;
        ev->kind = e.type == SDL_MOUSEBUTTONDOWN ? VELK_SDL_EV_MOUSE_DOWN : VELK_SDL_EV_MOUSE_UP;
        ev->x = e.button.x;
        ev->y = e.button.y;
        return 1;
    case SDL_MOUSEMOTION:
        ev->kind = VELK_SDL_EV_MOUSE_MOVE;
        ev->x = e.motion.x;
        ev->y = e.motion.y;
        return 1;
    case SDL_WINDOWEVENT:
        if (e.window.event != SDL_WINDOWEVENT_EXPOSED)
            return 0;
        ev->kind = VELK_SDL_EV_EXPOSED;
        return 1;
    default:
        return 0;
    }
}

static int sdl_poll_event(velk_sdl_event *ev)
{
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return 0;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (translate(e, ev))
            return 1;
    }
    return 0;
}

/* SDL's own wait sleeps on the window system's connection until an event
 * or a pushed event arrives. */
static int sdl_wait_event(int ms)
{
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return -1;
    return SDL_WaitEventTimeout(nullptr, ms) ? 1 : 0;
}

/* An event of no kind libvelk reads: it only ends the wait, and poll_event
 * drops it. */
static void sdl_wake(void)
{
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return;
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_USEREVENT;
    SDL_PushEvent(&e);
}

/* }==== */

/* {==== audio */

static void sdl_audio_cb(void *, Uint8 *stream, int len)
{
    sdl_fill(stream, len);
}

/* ALSA's library writes lines of its own to standard error when SDL looks
 * for a device on a machine without a sound card ("ALSA lib
 * confmisc.c:855:(parse_card) cannot find card '0'" and seven more); SDL
 * has no switch for them, and its own error, which the sound output
 * reports in one line, says the same. They are quieted while SDL starts
 * its audio and opens a device, through the library SDL loads itself
 * (libasound.so.2: one instance in the process); what ALSA says while a
 * device plays (an underrun) still shows. Without the library there is
 * nothing to quiet. */
typedef void (*alsa_error_handler)(const char *file, int line, const char *function, int err,
                                   const char *fmt, ...);
typedef int (*alsa_set_error_handler)(alsa_error_handler handler);

static void alsa_quiet(const char *, int, const char *, int, const char *, ...)
{
}

class AlsaQuiet {
public:
    AlsaQuiet()
    {
        lib_ = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
        if (lib_)
            set_ = (alsa_set_error_handler)dlsym(lib_, "snd_lib_error_set_handler");
        if (set_)
            set_(alsa_quiet);
    }
    ~AlsaQuiet()
    {
        /* Back to ALSA's own handler, which writes to standard error. */
        if (set_)
            set_(nullptr);
        if (lib_)
            dlclose(lib_);
    }
    AlsaQuiet(const AlsaQuiet &) = delete;
    AlsaQuiet &operator=(const AlsaQuiet &) = delete;

private:
    void *lib_ = nullptr;
    alsa_set_error_handler set_ = nullptr;
};

static int sdl_audio_start(void)
{
    AlsaQuiet quiet;
    return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 ? 0 : -1;
}

/* The rate may change: a device that keeps a rate of its own says so, and
 * libvelk converts to it, instead of SDL converting behind its back. */
static int sdl_audio_open(int rate, int samples, velk_sdl_audio_fill fill, int *frames, int *rate_got)
{
    SDL_AudioSpec want, have;
    memset(&want, 0, sizeof want);
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = (Uint16)samples;
    want.callback = sdl_audio_cb;
    sdl_fill = fill;
    AlsaQuiet quiet;
    sdl_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (sdl_device == 0)
        return -1;
    *frames = have.samples;
    *rate_got = have.freq;
    return 0;
}

static void sdl_audio_pause(int paused)
{
    if (sdl_device)
        SDL_PauseAudioDevice(sdl_device, paused);
}

static void sdl_audio_device_close(void)
{
    if (sdl_device)
        SDL_CloseAudioDevice(sdl_device);
    sdl_device = 0;
}

static void sdl_audio_close(void)
{
    sdl_audio_device_close();
    sdl_fill = nullptr;
    if (SDL_WasInit(SDL_INIT_AUDIO))
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

/* }==== */

static void sdl_quit(void)
{
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0)
        SDL_Quit();
}

static const velk_sdl_ops sdl_ops = {
    VELK_SDL_MODULE_VERSION,
    sdl_error,
    sdl_video_start,
    sdl_video_stop,
    sdl_window_open,
    sdl_window_close,
    sdl_window_present,
    sdl_poll_event,
    sdl_wait_event,
    sdl_wake,
    sdl_audio_start,
    sdl_audio_open,
    sdl_audio_pause,
    sdl_audio_device_close,
    sdl_audio_close,
    sdl_quit,
};

const velk_sdl_ops *velk_sdl_module(void)
{
    return &sdl_ops;
}
