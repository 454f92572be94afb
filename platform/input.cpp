/* Keys and touch: the SDL window's keyboard and mouse, the scripted input of
 * VELK_INPUT with its screenshots, and events injected by tests all arrive
 * through key_check and touch_check, polled by the main thread. Auto-repeat
 * is made here from clock_msec for every source alike (SDL's own repeat
 * events are ignored), so a scripted or injected key repeats exactly as a
 * held keyboard key does. The window's events are pumped inside the two
 * polls, through the SDL module once it is loaded (platform/sdl holds the
 * keyboard map); a headless process never loads it.
 * A script's "wait" lines wait for names the program notes (input_note)
 * from any thread; they shift the lines after them by what they waited.
 * Mouse: left button down, moves while held and release are touch events
 * 1, 3 and 2 at the pointer's screen pixel. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <pthread.h>
#include <time.h>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/fb.h"
#include "platform/input.h"
#include "platform/internal.h"
#include "platform/sdl/sdl_module.h"
#include "platform/sys.h"
#include "platform/text.h"
#include "platform/velk_test.h"

#define INPUT_REPEAT_DELAY 400   /* ms from going down to the first repeat */
#define INPUT_REPEAT_EVERY 100   /* ms between repeats */
#define INPUT_PRESS_MS 60        /* a scripted "press" holds the key this long */
#define INPUT_SCRIPT_MAX (16 << 20)
#define INPUT_SHOT_NAME_MAX 128
#define INPUT_POLL_MAX 9         /* the wake pipe and the console's input devices */
#define INPUT_NOTE_NAMES_MAX 16  /* distinct names a program notes for "wait" lines */

namespace {

enum { EV_DOWN, EV_UP, EV_PRESS, EV_TOUCH, EV_SHOT, EV_WAIT };

struct script_event {
    int time;            /* clock_msec, before the shift of the waits */
    int kind;            /* EV_* */
    uint32_t mask;       /* keys of EV_DOWN, EV_UP, EV_PRESS */
    int type, x, y;      /* EV_TOUCH; x is the limit in ms of EV_WAIT */
    std::string name;    /* EV_SHOT, EV_WAIT */
};

/* How often the program noted a name, and how many of those "wait" lines
 * took. */
struct note_count {
    std::string name;
    unsigned int seen, taken;
};

struct key_event {
    int down;
    uint32_t mask;
};

struct touch_event {
    int type, x, y;
};

struct pending_up {
    int time;
    uint32_t mask;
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

/* The main loop's wait (sys_wait): input_woken is set by sys_wake and by
 * every event queued from another thread, under input_wait_lock. Plain
 * POSIX objects, never destroyed: threads that nobody waits for (lyrics,
 * cover) may still wake the loop while the process ends. The condition
 * variable waits on the monotonic clock; it is made once, at the first
 * wait or wake. */
static pthread_mutex_t input_wait_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t input_wait_cv;
static pthread_once_t input_wait_once = PTHREAD_ONCE_INIT;
static bool input_woken;
/* The same wake for a wait in poll on the console's input devices: a byte
 * in this pipe. */
static int input_wake_pipe[2] = {-1, -1};

static void input_wait_init(void)
{
    if (pipe2(input_wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        input_wake_pipe[0] = input_wake_pipe[1] = -1;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&input_wait_cv, &attr);
    pthread_condattr_destroy(&attr);
}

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

static std::vector<script_event> input_script;
static size_t input_script_next;               /* first line not yet delivered */
static std::vector<pending_up> input_script_ups;   /* releases of "press" */
static std::string input_shots = ".";
/* Milliseconds by which the lines not yet reached come later than written:
 * what the "wait" lines passed so far waited. */
static int64_t input_script_shift;

/* Notes of the program (input_note, any thread) for the "wait" lines, under
 * input_note_lock; nothing is kept unless the script has a "wait" line. */
static std::mutex input_note_lock;
static std::vector<note_count> input_notes;
static std::atomic<bool> input_script_waits{false};

/* {==== the script */

static void script_error(int line, const char *what, const std::string &arg)
{
    fprintf(stderr, "VELK_INPUT:%d: %s%s%s%s\n", line, what, arg.empty() ? "" : " \"",
            arg.c_str(), arg.empty() ? "" : "\"");
}

/* A whole decimal number 0..2^31-1 (sign allowed when negative is). */
static int parse_int(const std::string &s, int allow_negative, int *out)
{
    size_t i = 0;
    int neg = 0;
    if (allow_negative && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        i = 1;
    }
    if (i >= s.size())
        return -1;
    long long v = 0;
    for (; i < s.size(); i++) {
        if (s[i] < '0' || s[i] > '9')
            return -1;
        v = v * 10 + (s[i] - '0');
        if (v > 0x7fffffff)
            return -1;
    }
    *out = (int)(neg ? -v : v);
    return 0;
}

/* A hexadecimal key mask such as 0x2000; zero is refused. */
static int parse_mask(const std::string &s, uint32_t *out)
{
    size_t i = 0;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        i = 2;
    if (i >= s.size() || s.size() - i > 8)
        return -1;
    uint32_t v = 0;
    for (; i < s.size(); i++) {
        char c = s[i];
        int d = str_hex_digit(c);
        if (d < 0)
            return -1;
        v = v << 4 | (uint32_t)d;
    }
    if (v == 0)
        return -1;
    *out = v;
    return 0;
}

/* Shot names become file names inside VELK_SHOTS: nothing that could leave
 * that folder or hide a file. */
static int shot_name_ok(const std::string &s)
{
    if (s.empty() || s.size() > INPUT_SHOT_NAME_MAX || s[0] == '.')
        return 0;
    for (char c : s) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.'))
            return 0;
    }
    return 1;
}

/* One line without its comment; 0 and *ev filled, 1 for an empty line, -1
 * (reported) for a malformed one. */
static int script_parse_line(const std::string &text, int line, script_event *ev)
{
    std::vector<std::string> w;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r'))
            i++;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r')
            i++;
        if (i > start)
            w.push_back(text.substr(start, i - start));
    }
    if (w.empty())
        return 1;
    if (parse_int(w[0], 0, &ev->time) != 0) {
        script_error(line, "bad time", w[0]);
        return -1;
    }
    if (w.size() < 2) {
        script_error(line, "missing action", "");
        return -1;
    }
    const std::string &a = w[1];
    if (a == "down" || a == "up" || a == "press") {
        ev->kind = a == "down" ? EV_DOWN : a == "up" ? EV_UP : EV_PRESS;
        if (w.size() != 3 || parse_mask(w[2], &ev->mask) != 0) {
            script_error(line, "expected a hexadecimal key mask after", a);
            return -1;
        }
        return 0;
    }
    if (a == "touch") {
        ev->kind = EV_TOUCH;
        if (w.size() != 5) {
            script_error(line, "expected touch down|move|up X Y", "");
            return -1;
        }
        if (w[2] == "down")
            ev->type = TOUCH_DOWN;
        else if (w[2] == "move")
            ev->type = TOUCH_MOVE;
        else if (w[2] == "up")
            ev->type = TOUCH_UP;
        else {
            script_error(line, "unknown touch kind", w[2]);
            return -1;
        }
        if (parse_int(w[3], 1, &ev->x) != 0 || parse_int(w[4], 1, &ev->y) != 0) {
            script_error(line, "bad touch coordinates", "");
            return -1;
        }
        return 0;
    }
    if (a == "wait") {
        ev->kind = EV_WAIT;
        if (w.size() != 4 || !shot_name_ok(w[2]) || parse_int(w[3], 0, &ev->x) != 0) {
            script_error(line, "expected wait NAME LIMIT-MS", "");
            return -1;
        }
        ev->name = w[2];
        return 0;
    }
    if (a == "shot") {
        ev->kind = EV_SHOT;
        if (w.size() != 3 || !shot_name_ok(w[2])) {
            script_error(line, "expected a shot name of letters, digits, '_', '-', '.'", "");
            return -1;
        }
        ev->name = w[2];
        return 0;
    }
    script_error(line, "unknown action", a);
    return -1;
}

/* Parses a whole script into out; returns the number of refused lines. */
static int script_parse(const char *bytes, size_t count, std::vector<script_event> &out)
{
    int bad = 0, line = 0;
    size_t pos = 0;
    while (pos < count) {
        const char *nl = (const char *)memchr(bytes + pos, '\n', count - pos);
        size_t end = nl ? (size_t)(nl - bytes) : count;
        line++;
        std::string text(bytes + pos, end - pos);
        size_t hash = text.find('#');
        if (hash != std::string::npos)
            text.resize(hash);
        script_event ev{0, 0, 0, 0, 0, 0, std::string()};
        int r = script_parse_line(text, line, &ev);
        if (r == 0) {
            if (ev.kind == EV_WAIT)
                input_script_waits = true;
            out.push_back(ev);
        }
        else if (r < 0)
            bad++;
        pos = end + 1;
    }
    return bad;
}

static void script_clear(void)
{
    input_script.clear();
    input_script_ups.clear();
    input_script_next = 0;
    input_script_shift = 0;
    input_script_waits = false;
    std::lock_guard<std::mutex> guard(input_note_lock);
    input_notes.clear();
}

void input_note(const char *name)
{
    if (!input_script_waits.load(std::memory_order_relaxed) || name == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(input_note_lock);
        note_count *n = nullptr;
        for (note_count &c : input_notes)
            if (c.name == name)
                n = &c;
        if (n == nullptr) {
            if (input_notes.size() >= INPUT_NOTE_NAMES_MAX)
                return;
            try {
                input_notes.push_back(note_count{name, 0, 0});
            } catch (...) {
                return;
            }
            n = &input_notes.back();
        }
        n->seen++;
    }
    sys_wake();
}

/* Takes one note of name that no earlier "wait" line took; false when
 * there is none. */
static bool note_take(const std::string &name)
{
    std::lock_guard<std::mutex> guard(input_note_lock);
    for (note_count &c : input_notes) {
        if (c.name == name && c.seen > c.taken) {
            c.taken++;
            return true;
        }
    }
    return false;
}

/* When a line is due: its written time plus what the waits before it took. */
static int64_t script_due(const script_event &ev)
{
    return (int64_t)ev.time + input_script_shift;
}

/* A "wait" line that has come due at now: whether it is over, because the
 * name was noted or because its limit ran out. The lines after it come as
 * much later as it waited. */
static bool script_wait_over(const script_event &ev, int now)
{
    int64_t waited = (int64_t)now - script_due(ev);
    if (!note_take(ev.name)) {
        if (waited < ev.x)
            return false;
        fprintf(stderr, "VELK_INPUT: no \"%s\" within %d ms; going on\n", ev.name.c_str(), ev.x);
    }
    input_script_shift += waited;
    return true;
}

static void shots_from_env(void)
{
    const char *env = getenv("VELK_SHOTS");
    input_shots = env && *env ? env : ".";
}

int velk_test_input_script(const char *bytes, unsigned int count)
{
    script_clear();
    shots_from_env();
    if (!bytes)
        return 0;
    return script_parse(bytes, count, input_script);
}

static void script_load(const char *path)
{
    FILE *f = fopen(path, "rbe");
    if (!f) {
        fprintf(stderr, "VELK_INPUT: cannot open %s: %s\n", path, strerror(errno));
        return;
    }
    std::string data;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && data.size() < INPUT_SCRIPT_MAX)
        data.append(buf, n);
    fclose(f);
    script_parse(data.data(), data.size(), input_script);
}

static void shot_write(const std::string &name)
{
    if (mkdir(input_shots.c_str(), 0755) != 0 && errno != EEXIST)
        fprintf(stderr, "VELK_SHOTS: cannot create %s: %s\n", input_shots.c_str(),
                strerror(errno));
    std::string path = input_shots + "/" + name + ".png";
    if (velk_video_shot(path.c_str()) != 0)
        fprintf(stderr, "VELK_SHOTS: cannot write %s\n", path.c_str());
}

/* Hands every script event whose time has come to the queues, in file order;
 * the releases of "press" lines run beside the file order at their own
 * time, before a line of the same time. Shots are written here. */
static void script_advance(int now)
{
    /* Nearly every poll: no key to lift and the next event not yet due. */
    if (input_script_ups.empty() &&
        (input_script_next >= input_script.size() || script_due(input_script[input_script_next]) > now))
        return;
    for (;;) {
        size_t up = input_script_ups.size();
        for (size_t i = 0; i < input_script_ups.size(); i++) {
            if (input_script_ups[i].time <= now &&
                (up == input_script_ups.size() || input_script_ups[i].time < input_script_ups[up].time))
                up = i;
        }
        const script_event *ev = input_script_next < input_script.size() &&
                                         script_due(input_script[input_script_next]) <= now
                                     ? &input_script[input_script_next]
                                     : nullptr;
        /* A wait still waiting holds back the lines after it, not the
         * releases of earlier presses. */
        bool held = ev != nullptr && ev->kind == EV_WAIT && !script_wait_over(*ev, now);
        if (held)
            ev = nullptr;
        if (up < input_script_ups.size() && (!ev || input_script_ups[up].time <= script_due(*ev))) {
            std::lock_guard<std::mutex> guard(input_lock);
            input_keys.push_back(key_event{0, input_script_ups[up].mask});
            input_queues_changed();
            input_script_ups.erase(input_script_ups.begin() + (long)up);
            continue;
        }
        if (!ev)
            return;
        int64_t due = script_due(*ev);
        input_script_next++;
        switch (ev->kind) {
        case EV_DOWN:
        case EV_UP:
        case EV_PRESS: {
            std::lock_guard<std::mutex> guard(input_lock);
            input_keys.push_back(key_event{ev->kind != EV_UP, ev->mask});
            input_queues_changed();
            if (ev->kind == EV_PRESS) {
                int t = due > 0x7fffffff - INPUT_PRESS_MS ? 0x7fffffff : (int)due + INPUT_PRESS_MS;
                input_script_ups.push_back(pending_up{t, ev->mask});
            }
            break;
        }
        case EV_TOUCH: {
            std::lock_guard<std::mutex> guard(input_lock);
            input_touches.push_back(touch_event{ev->type, ev->x, ev->y});
            input_queues_changed();
            break;
        }
        case EV_SHOT:
            shot_write(ev->name);
            break;
        case EV_WAIT:
            break;
        }
    }
}

/* }==== */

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
    script_clear();
    pthread_mutex_lock(&input_wait_lock);
    input_woken = false;
    pthread_mutex_unlock(&input_wait_lock);
}

void velk_input_sys_init(void)
{
    input_reset();
    shots_from_env();
    const char *path = getenv("VELK_INPUT");
    if (path && *path)
        script_load(path);
}

void velk_input_sys_exit(void)
{
    velk_evdev_close();
    input_reset();
    input_script.shrink_to_fit();
    input_script_ups.shrink_to_fit();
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
    script_advance(now);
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
        script_advance(now);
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

/* {==== the main loop's wait */

/* Milliseconds from now until the next input that comes by itself: a
 * scripted event or the release of a scripted press, or the repeat of a
 * held key; -1 when none is to come. */
static int input_next_due(int now)
{
    int64_t due = -1;
    auto take = [&](int64_t at) {
        int64_t d = at - now < 0 ? 0 : at - now;
        if (due < 0 || d < due)
            due = d;
    };
    if (input_script_next < input_script.size()) {
        /* A wait that has come due ends by a note, which wakes the loop,
         * or at its limit. */
        const script_event &ev = input_script[input_script_next];
        int64_t at = script_due(ev);
        take(ev.kind == EV_WAIT && at <= now ? at + ev.x : at);
    }
    for (const pending_up &up : input_script_ups)
        take(up.time);
    for (uint32_t m = input_held; m != 0; m &= m - 1)
        take(input_repeat_at[__builtin_ctz(m)]);
    return due > 0x7fffffff ? 0x7fffffff : (int)due;
}

/* Takes the wake flag: whether a wake was asked since it was last taken. */
static bool take_woken(void)
{
    pthread_mutex_lock(&input_wait_lock);
    bool woken = input_woken;
    input_woken = false;
    pthread_mutex_unlock(&input_wait_lock);
    return woken;
}

/* Waits on the console's input devices and the wake pipe; 1 when one of
 * them has something, 0 after the time, -1 when poll fails. */
static int evdev_wait(int timeout_ms)
{
    struct pollfd fds[INPUT_POLL_MAX];
    fds[0].fd = input_wake_pipe[0];
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    int n = 1 + velk_evdev_poll_fds(fds + 1, INPUT_POLL_MAX - 1);
    int r;
    do
        r = poll(fds, (nfds_t)n, timeout_ms);
    while (r < 0 && errno == EINTR);
    char drain[64];
    while (read(input_wake_pipe[0], drain, sizeof drain) > 0) {
    }
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int sys_wait(int timeout_ms)
{
    pthread_once(&input_wait_once, input_wait_init);
    /* A wake asked before this wait, or an event already queued (whose wake
     * this wait takes too): the next pass has work. */
    if (take_woken() || input_keys_queued.load(std::memory_order_relaxed) ||
        input_touches_queued.load(std::memory_order_relaxed))
        return 1;
    int due = input_next_due(clock_msec());
    bool input_due = due >= 0 && due < timeout_ms;
    if (input_due)
        timeout_ms = due;
    if (timeout_ms <= 0)
        return input_due ? 1 : 0;
    if (velk_clock_is_fake()) {
        velk_test_clock_advance(timeout_ms);
        return input_due ? 1 : 0;
    }
    /* A window's events arrive through SDL's own wait, which sys_wake
     * also ends; without a window the wait is this one. */
    const velk_sdl_ops *sdl = velk_sdl_loaded();
    int r = sdl ? sdl->wait_event(timeout_ms) : -1;
    if (r < 0 && velk_evdev_count() > 0 && input_wake_pipe[0] >= 0)
        r = evdev_wait(timeout_ms);
    if (r < 0) {
        struct timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += timeout_ms / 1000;
        until.tv_nsec += (long)(timeout_ms % 1000) * 1000000;
        if (until.tv_nsec >= 1000000000) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000;
        }
        pthread_mutex_lock(&input_wait_lock);
        int err = 0;
        while (!input_woken && err != ETIMEDOUT)
            err = pthread_cond_timedwait(&input_wait_cv, &input_wait_lock, &until);
        r = input_woken ? 1 : 0;
        pthread_mutex_unlock(&input_wait_lock);
    }
    take_woken();
    return r > 0 || input_due ? 1 : 0;
}

void sys_wake(void)
{
    pthread_once(&input_wait_once, input_wait_init);
    pthread_mutex_lock(&input_wait_lock);
    input_woken = true;
    pthread_cond_broadcast(&input_wait_cv);
    pthread_mutex_unlock(&input_wait_lock);
    if (input_wake_pipe[1] >= 0) {
        char one = 1;
        ssize_t w = write(input_wake_pipe[1], &one, 1);
        (void)w;   /* a full pipe is already a wake */
    }
    const velk_sdl_ops *sdl = velk_sdl_loaded();
    if (sdl)
        sdl->wake();
}

/* }==== */
