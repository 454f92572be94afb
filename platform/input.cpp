/* Keys and touch: the SDL window's keyboard and mouse, the console's
 * buttons (input_evdev.cpp), the scripted input (input_script.cpp) and
 * events injected by tests all arrive through key_check and touch_check,
 * polled by the main thread. Auto-repeat is made here from clock_msec for
 * every source alike (SDL's and the kernel's own repeat events are
 * ignored), so a scripted or injected key repeats exactly as a held button
 * does. The window's events are pumped inside the two polls, through the
 * SDL module once it is loaded (platform/sdl holds the keyboard map); a
 * headless process never loads it.
 * Mouse: left button down, moves while held and release are touch events
 * 1, 3 and 2 at the pointer's screen pixel. */
#include <stdio.h>
#include <string.h>
#include <atomic>
#include <deque>
#include <mutex>

#include "platform/clock.h"
#include "platform/fb.h"
#include "platform/input.h"
#include "platform/internal.h"
#include "platform/sdl/sdl_module.h"
#include "platform/sys.h"
#include "platform/velk_test.h"

#define INPUT_REPEAT_DELAY 400   /* ms from going down to the first repeat */
#define INPUT_REPEAT_EVERY 100   /* ms between repeats */

namespace {

struct key_event {
    int down;
    uint32_t mask;
};

struct touch_event {
    int type, x, y;
};

}

/* Everything below belongs to the main thread, except the two queues, which
 * tests may fill from elsewhere: those are under input_lock. */
static std::mutex input_lock;
static std::deque<key_event> input_keys;       /* under input_lock */
static std::deque<touch_event> input_touches;  /* under input_lock */
/* Events are queued: set under input_lock with every change of the queues,
 * read without it, so that the polls of every main loop pass take the lock
 * only when there is something to take. */
static std::atomic<bool> input_keys_queued{false}, input_touches_queued{false};
/* The key poll pumps the window's events and moves the script on; a touch
 * poll right after it (the main loop's order) has nothing new to take. */
static bool input_key_polled;


/* After a change of the queues, under input_lock. */
static void input_queues_changed(void)
{
    input_keys_queued.store(!input_keys.empty(), std::memory_order_relaxed);
    input_touches_queued.store(!input_touches.empty(), std::memory_order_relaxed);
}

static uint32_t input_held;                    /* word 3 */
static int64_t input_repeat_at[32];            /* next repeat of each held bit */
static int input_sdl_count[32];                /* window or console keys holding each bit */
static int input_mouse_down;


/* {==== SDL events */

static int bit_index(uint32_t bit)
{
    int i = 0;
    while (bit > 1) {
        bit >>= 1;
        i++;
    }
    return i;
}

/* Several keys share a bit: it goes up when the last one does. */
void velk_input_key(uint32_t mask, int down)
{
    int *count = &input_sdl_count[bit_index(mask)];
    if (down ? (*count)++ != 0 : (*count == 0 || --*count != 0))
        return;
    std::lock_guard<std::mutex> guard(input_lock);
    input_keys.push_back(key_event{down, mask});
    input_queues_changed();
}

uint32_t velk_input_held(void)
{
    return input_held;
}

void velk_input_release(uint32_t mask)
{
    for (uint32_t m = mask; m != 0; m &= m - 1)
        input_sdl_count[__builtin_ctz(m)] = 0;
    std::lock_guard<std::mutex> guard(input_lock);
    input_keys.push_back(key_event{0, mask});
    input_queues_changed();
}

static void sdl_touch(int type, int wx, int wy)
{
    int scale = velk_video_scale();
    int w = fb_cur ? (int)fb_cur->width : 320, h = fb_cur ? (int)fb_cur->height : 240;
    int x = wx / scale, y = wy / scale;
    x = x < 0 ? 0 : x >= w ? w - 1 : x;
    y = y < 0 ? 0 : y >= h ? h - 1 : y;
    std::lock_guard<std::mutex> guard(input_lock);
    /* Moves pile up faster than the loop polls: keep only the latest. */
    if (type == TOUCH_MOVE && !input_touches.empty() && input_touches.back().type == TOUCH_MOVE) {
        input_touches.back().x = x;
        input_touches.back().y = y;
        return;
    }
    input_touches.push_back(touch_event{type, x, y});
    input_queues_changed();
}

static void sdl_pump(void)
{
    const velk_sdl_ops *sdl = velk_sdl_loaded();
    if (!sdl)
        return;
    velk_sdl_event e;
    while (sdl->poll_event(&e)) {
        switch (e.kind) {
        case VELK_SDL_EV_QUIT: {
            std::lock_guard<std::mutex> guard(input_lock);
            input_keys.push_back(key_event{1, KEY_QUIT});
            input_keys.push_back(key_event{0, KEY_QUIT});
            input_queues_changed();
            break;
        }
        case VELK_SDL_EV_KEY:
            velk_input_key(e.mask, e.down);
            break;
        case VELK_SDL_EV_MOUSE_DOWN:
            input_mouse_down = 1;
            sdl_touch(TOUCH_DOWN, e.x, e.y);
            break;
        case VELK_SDL_EV_MOUSE_MOVE:
            if (input_mouse_down)
                sdl_touch(TOUCH_MOVE, e.x, e.y);
            break;
        case VELK_SDL_EV_MOUSE_UP:
            if (input_mouse_down) {
                input_mouse_down = 0;
                sdl_touch(TOUCH_UP, e.x, e.y);
            }
            break;
        case VELK_SDL_EV_EXPOSED:
            velk_video_refresh();
            break;
        default:
            break;
        }
    }
}

/* }==== */

static void input_reset(void)
{
    {
        std::lock_guard<std::mutex> guard(input_lock);
        input_keys.clear();
        input_touches.clear();
        input_queues_changed();
    }
    input_held = 0;
    memset(input_repeat_at, 0, sizeof input_repeat_at);
    memset(input_sdl_count, 0, sizeof input_sdl_count);
    input_mouse_down = 0;
    input_key_polled = false;
    velk_script_clear();
    velk_wait_reset();
}

void velk_input_sys_init(void)
{
    input_reset();
    velk_script_start();
}

void velk_input_sys_exit(void)
{
    velk_evdev_close();
    input_reset();
    velk_script_release();
}

int key_open(void)
{
    if (velk_fault_hit("key_open"))
        return -1;
    return velk_evdev_open();
}

int key_close(void)
{
    if (velk_fault_hit("key_close"))
        return -1;
    velk_evdev_close();
    return 0;
}

int touch_open(void)
{
    return velk_fault_hit("touch_open") ? -1 : 0;
}

int touch_close(void)
{
    return velk_fault_hit("touch_close") ? -1 : 0;
}

int key_check(uint32_t keys[4])
{
    int now = clock_msec();
    sdl_pump();
    velk_evdev_pump(now);
    velk_script_advance(now);
    input_key_polled = true;
    uint32_t went_down = 0, went_up = 0, repeat = 0;
    if (input_keys_queued.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> guard(input_lock);
        for (const key_event &k : input_keys) {
            if (k.down) {
                uint32_t fresh = k.mask & ~input_held;
                went_down |= fresh;
                input_held |= fresh;
                for (uint32_t m = fresh; m != 0; m &= m - 1)
                    input_repeat_at[__builtin_ctz(m)] = (int64_t)now + INPUT_REPEAT_DELAY;
            } else {
                went_up |= k.mask & input_held;
                input_held &= ~k.mask;
            }
        }
        input_keys.clear();
        input_queues_changed();
    }
    /* Only keys held since an earlier pass repeat. */
    for (uint32_t m = input_held & ~went_down; m != 0; m &= m - 1) {
        int b = __builtin_ctz(m);
        if (now - input_repeat_at[b] < 0)
            continue;
        repeat |= 1u << b;
        input_repeat_at[b] += INPUT_REPEAT_EVERY;
        /* A loop that polls rarely gets one repeat, not a burst. */
        if (now - input_repeat_at[b] >= 0)
            input_repeat_at[b] = (int64_t)now + INPUT_REPEAT_EVERY;
    }
    if (keys) {
        keys[0] = went_down;
        keys[1] = went_up;
        keys[2] = went_down | repeat;
        keys[3] = input_held;
    }
    return (went_down | went_up | repeat) != 0;
}

int touch_check(int *x, int *y, int *type)
{
    if (!input_key_polled) {
        int now = clock_msec();
        sdl_pump();
        velk_evdev_pump(now);
        velk_script_advance(now);
    }
    input_key_polled = false;
    if (!input_touches_queued.load(std::memory_order_relaxed))
        return 0;
    std::lock_guard<std::mutex> guard(input_lock);
    if (input_touches.empty())
        return 0;
    touch_event t = input_touches.front();
    input_touches.pop_front();
    input_queues_changed();
    if (x)
        *x = t.x;
    if (y)
        *y = t.y;
    if (type)
        *type = t.type;
    return 1;
}

#ifdef VELK_TEST_SEAM
void velk_test_key_down(uint32_t mask)
{
    {
        std::lock_guard<std::mutex> guard(input_lock);
        input_keys.push_back(key_event{1, mask});
        input_queues_changed();
    }
    sys_wake();
}

void velk_test_key_up(uint32_t mask)
{
    {
        std::lock_guard<std::mutex> guard(input_lock);
        input_keys.push_back(key_event{0, mask});
        input_queues_changed();
    }
    sys_wake();
}

void velk_test_touch(int type, int x, int y)
{
    {
        std::lock_guard<std::mutex> guard(input_lock);
        input_touches.push_back(touch_event{type, x, y});
        input_queues_changed();
    }
    sys_wake();
}
#endif


/* {==== for the script and the wait */

void velk_input_push_key(int down, uint32_t mask)
{
    std::lock_guard<std::mutex> guard(input_lock);
    input_keys.push_back(key_event{down, mask});
    input_queues_changed();
}

void velk_input_push_touch(int type, int x, int y)
{
    std::lock_guard<std::mutex> guard(input_lock);
    input_touches.push_back(touch_event{type, x, y});
    input_queues_changed();
}

int velk_input_queued(void)
{
    return input_keys_queued.load(std::memory_order_relaxed) ||
           input_touches_queued.load(std::memory_order_relaxed);
}

int64_t velk_input_next_repeat_at(void)
{
    int64_t at = -1;
    for (uint32_t m = input_held; m != 0; m &= m - 1) {
        int64_t t = input_repeat_at[__builtin_ctz(m)];
        if (at < 0 || t < at)
            at = t;
    }
    return at;
}

/* }==== */
