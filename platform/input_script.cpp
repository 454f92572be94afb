/* The scripted input of VELK_INPUT: its lines parsed, their key and touch
 * events handed to the input queues (input.cpp) at their time, its
 * screenshots written into VELK_SHOTS, and the names the program notes
 * (input_note, any thread) that its "wait" lines wait for; a wait shifts
 * the lines after it by what it waited. Main thread, but for input_note. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/input.h"
#include "platform/internal.h"
#include "platform/script.h"
#include "platform/sys.h"
#include "platform/text.h"
#include "platform/velk_test.h"

#define INPUT_PRESS_MS 60        /* a scripted "press" holds the key this long */
#define INPUT_SCRIPT_MAX (16 << 20)
#define INPUT_SHOT_NAME_MAX 128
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

struct pending_up {
    int time;
    uint32_t mask;
};

}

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

void velk_script_clear(void)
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

#ifdef VELK_TEST_SEAM
int velk_test_input_script(const char *bytes, unsigned int count)
{
    velk_script_clear();
    shots_from_env();
    if (!bytes)
        return 0;
    return script_parse(bytes, count, input_script);
}
#endif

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
void velk_script_advance(int now)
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
            velk_input_push_key(0, input_script_ups[up].mask);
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
            velk_input_push_key(ev->kind != EV_UP, ev->mask);
            if (ev->kind == EV_PRESS) {
                int t = due > 0x7fffffff - INPUT_PRESS_MS ? 0x7fffffff : (int)due + INPUT_PRESS_MS;
                input_script_ups.push_back(pending_up{t, ev->mask});
            }
            break;
        }
        case EV_TOUCH:
            velk_input_push_touch(ev->type, ev->x, ev->y);
            break;
        case EV_SHOT:
            shot_write(ev->name);
            break;
        case EV_WAIT:
            break;
        }
    }
}

/* }==== */

/* {==== with the input and the wait */

void velk_script_start(void)
{
    velk_script_clear();
    shots_from_env();
    const char *path = getenv("VELK_INPUT");
    if (path && *path)
        script_load(path);
}

void velk_script_release(void)
{
    velk_script_clear();
    input_script.shrink_to_fit();
    input_script_ups.shrink_to_fit();
}

int64_t velk_script_next_at(int now)
{
    int64_t at = -1;
    auto take = [&](int64_t t) {
        if (at < 0 || t < at)
            at = t;
    };
    if (input_script_next < input_script.size()) {
        /* A wait that has come due ends by a note, which wakes the loop,
         * or at its limit. */
        const script_event &ev = input_script[input_script_next];
        int64_t due = script_due(ev);
        take(ev.kind == EV_WAIT && due <= now ? due + ev.x : due);
    }
    for (const pending_up &up : input_script_ups)
        take(up.time);
    return at;
}

/* }==== */
