/* The settings screen: the six settings on the top level, the values of
 * one setting while it is edited (with a live countdown of the remaining
 * automatic power-off time), storing and applying a chosen value at once;
 * after them the entry that rebuilds the media library in full (reading
 * every file, where the main menu's update reads only what changed). And
 * the readable time spans that the screen and the low-battery message of
 * the main loop show. Opened from the main menu; main thread only. */
#include "player/lists/list_cfg.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/input.h"
#include "player/lists/list_main.h"
#include "player/playback/play.h"
#include "player/playback/view_play.h"
#include "player/shell/config.h"
#include "player/shell/program.h"
#include "player/skin/skin.h"

/* Appends to buf at *len, cut to size; *len stays within the buffer. */
__attribute__((format(printf, 4, 5)))
static void append(char *buf, unsigned int size, unsigned int *len, const char *format, ...)
{
    // vsnprintf returns the length the whole text would have had, not what fitted. With size 10,
    // *len 6 and a text of 7 bytes, n is 7 and *len becomes 13, which the last test brings back to
    // 9, the place of the terminating zero. Without that cut the next call would write behind the
    // buffer.
    va_list ap;
    int n;

    if (*len + 1 >= size)
        return;
    va_start(ap, format);
    n = vsnprintf(buf + *len, size - *len, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    *len += (unsigned int)n;
    if (*len > size - 1)
        *len = size - 1;
}

// Works from the largest unit down, each step leaving the remainder to the next: 3725 gives 1 hour
// with 125 left, then 2 minutes with 5 left, then 5 seconds. A unit that comes to zero is left
// out, so 3605 has no minutes. The result is a length in bytes, not in characters.
int list_cfg_span2str(int seconds, char *buf, unsigned int size)
{
    /* Japanese writes the units without blanks between them. */
    const char *sep = strcmp(lang_selected, "ja") == 0 ? "" : " ";
    // Wider than int because a negative span is negated below, and the smallest int has no
    // positive counterpart in an int.
    long long rest = seconds;
    unsigned int len = 0;
    int written = 0;

    if (size == 0)
        return 0;
    // With a size of 1 append returns at once, so this is then the only terminator written.
    buf[0] = '\0';
    // Zero needs its own case: none of the unit steps below would write anything for it.
    if (rest == 0) {
        append(buf, size, &len, "%d 秒", 0);
        return (int)len;
    }
    if (rest < 0) {
        append(buf, size, &len, "-");
        rest = -rest;
    }
    if (rest >= 3600) {
        append(buf, size, &len, "%lld 小时", rest / 3600);
        rest %= 3600;
        written = 1;
    }
    if (rest >= 60) {
        // The separator goes in front of a unit, and only if a larger one was written, so a span
        // never starts or ends with a blank.
        append(buf, size, &len, "%s%lld 分钟", written ? sep : "", rest / 60);
        rest %= 60;
        written = 1;
    }
    if (rest > 0)
        append(buf, size, &len, "%s%lld 秒", written ? sep : "", rest);
    return (int)len;
}

// The order is the one of the SET_ values below, and the index is also the row on the top level. A
// kind 0 variable is written through an int pointer, so it has to be an int; a kind 1 variable is
// a char array whose size limits the copy.
const list_cfg_setting list_cfg_settings[6] = {
    {"播放模式", &cfg_playback_order, sizeof cfg_playback_order, 0, ""},
    {"自动关屏", &cfg_display_off_timeout, sizeof cfg_display_off_timeout, 0, ""},
    {"播放皮肤", cfg_skin_play, sizeof cfg_skin_play, 1, ""},
    {"菜单皮肤", cfg_skin_list, sizeof cfg_skin_list, 1, ""},
    {"语言", cfg_lang, sizeof cfg_lang, 1, ""},
    {"自动关机", &main_auto_off_mode, sizeof main_auto_off_mode, 0, ""},
};

enum { SET_ORDER, SET_DISPLAY_OFF, SET_SKIN_PLAY, SET_SKIN_LIST, SET_LANG, SET_AUTO_OFF };

/* The top level's last entry, after the six settings. */
static const char list_cfg_rebuild_label[] = "重建媒体库";

const list_cfg_setting *list_cfg_cur;
int list_cfg_nvalues;
int list_cfg_top_sel = -1;
int list_cfg_last_top_sel = -1;
int list_cfg_last_second = -1;

/* The values offered while editing: ints, or texts for a text setting. */
static std::vector<int> list_cfg_int_values;
static std::vector<std::string> list_cfg_text_values;

static int list_cfg_refresh(void);

// s must point into list_cfg_settings; the callers run only while a setting is edited, when
// list_cfg_cur is not null.
static int setting_index(const list_cfg_setting *s)
{
    return (int)(s - list_cfg_settings);
}

/* Fills the entries with copies of the labels; none kept on lack of memory. */
static void set_items(const std::vector<std::string> &labels)
{
    // view_list_free leaves count as it was, so it is reset here before anything can return early;
    // otherwise count would promise entries that are gone.
    view_list_free(list_cfg);
    list_cfg->count = 0;
    if (labels.empty())
        return;
    list_cfg->items = (char **)calloc(labels.size(), sizeof *list_cfg->items);
    if (list_cfg->items == nullptr)
        return;
    for (const std::string &label : labels) {
        list_cfg->items[list_cfg->count] = strdup(label.c_str());
        if (list_cfg->items[list_cfg->count] == nullptr)
            break;
        // Raised only after a copy succeeded, so count covers just valid strings even when strdup
        // fails halfway.
        list_cfg->count++;
    }
}

static std::string time_label(int seconds)
{
    char buf[100];

    // Takes in negative values too, so a countdown that has run out reads the same as a setting
    // that is off.
    if (seconds < 1)
        return "关闭";
    list_cfg_span2str(seconds, buf, sizeof buf);
    return buf;
}

static int auto_off_remaining(void)
{
    // Start plus span is the moment of power-off. With a mode of 600 started at 1000, at 1090
    // there are 510 seconds left.
    return main_auto_off_mode + main_auto_off_started - clock_sec();
}

/* Paths of the packages in "skins" that hold the part, in listing order. */
static void list_skins(const char *part)
{
    char **names = nullptr;
    char **paths = nullptr;
    struct stat *extra = nullptr;
    unsigned int count = 0;
    unsigned int dirs = 0;

    if (file_list_dir("skins", &names, &paths, &extra, &count, &dirs, skin_file_filter) != 0) {
        file_free_dir(names, paths, extra, count);
        return;
    }
    for (unsigned int i = 0; i < count; i++) {
        if (strcmp(names[i], "..") == 0)
            continue;
        if (skin_is_part_available(paths[i], part))
            list_cfg_text_values.push_back(paths[i]);
    }
    file_free_dir(names, paths, extra, count);
}

static int index_of_int(int value)
{
    for (size_t i = 0; i < list_cfg_int_values.size(); i++) {
        if (list_cfg_int_values[i] == value)
            return (int)i;
    }
    return -1;
}

static int index_of_text(const char *value)
{
    for (size_t i = 0; i < list_cfg_text_values.size(); i++) {
        if (list_cfg_text_values[i] == value)
            return (int)i;
    }
    return -1;
}

/* The values of the edited setting, their labels and the cursor. */
static void build_values(void)
{
    static const char *const orders[] = {"顺序", "重复", "随机"};   /* by CFG_ORDER_ value */
    static const int display_off[] = {0, 10, 30, 60, 300};
    static const int auto_off[] = {0, 600, 1800, 3600, 10800};
    std::vector<std::string> labels;
    int sel = 0;

    list_cfg_int_values.clear();
    list_cfg_text_values.clear();
    // Each case fills one of the two value vectors and labels in the same order, so row i of the
    // list stands for value i. store_value depends on this when it turns a row into a value.
    switch (setting_index(list_cfg_cur)) {
    case SET_ORDER:
        for (int i = CFG_ORDER_NORMAL; i <= CFG_ORDER_SHUFFLE; i++) {
            list_cfg_int_values.push_back(i);
            labels.push_back(orders[i]);
        }
        // The stored number serves directly as the row, and an unknown one falls back to the first
        // row.
        sel = cfg_playback_order >= CFG_ORDER_NORMAL && cfg_playback_order <= CFG_ORDER_SHUFFLE
                  ? cfg_playback_order : 0;
        break;
    case SET_DISPLAY_OFF:
        list_cfg_int_values.assign(display_off, display_off + 5);
        sel = index_of_int(cfg_display_off_timeout);
        // A configured time that is not in the table is offered as well, in front: 45 gives the
        // rows 45, 0, 10, 30, 60, 300 with the cursor on the first.
        if (sel < 0) {
            list_cfg_int_values.insert(list_cfg_int_values.begin(), cfg_display_off_timeout);
            sel = 0;
        }
        for (int v : list_cfg_int_values)
            labels.push_back(time_label(v));
        break;
    case SET_SKIN_PLAY:
    case SET_SKIN_LIST: {
        const bool play = list_cfg_cur == &list_cfg_settings[SET_SKIN_PLAY];
        list_skins(play ? "play" : "list");
        for (const std::string &p : list_cfg_text_values) {
            // file_basename gets a copy, so the path that will be stored stays untouched; the
            // label is copied out before this one goes away.
            std::string copy = p;
            labels.push_back(file_basename(&copy[0]));
        }
        sel = index_of_text(play ? cfg_skin_play : cfg_skin_list);
        if (sel < 0)
            sel = 0;
        break;
    }
    case SET_LANG:
        for (int i = 0; i < LANG_COUNT; i++) {
            list_cfg_text_values.push_back(lang_list[i]);
            labels.push_back(lang_get_name(lang_list[i]));
        }
        sel = index_of_text(cfg_lang);
        if (sel < 0)
            sel = 0;
        break;
    case SET_AUTO_OFF:
        // While a power-off is pending, row 0 is the time left and the five fixed choices follow
        // it. list_cfg_input rewrites this row every second, so it has to stay the first.
        if (main_auto_off_mode != 0)
            list_cfg_int_values.push_back(auto_off_remaining());
        list_cfg_int_values.insert(list_cfg_int_values.end(), auto_off, auto_off + 5);
        for (int v : list_cfg_int_values)
            labels.push_back(time_label(v));
        sel = 0;
        break;
    default:
        break;
    }
    // Counts the values, not the labels; the action checks a row against both this and the list's
    // count, as the labels may be fewer when memory runs out.
    list_cfg_nvalues = (int)(list_cfg_cur->kind == 1 ? list_cfg_text_values.size()
                                                      : list_cfg_int_values.size());
    set_items(labels);
    list_cfg->sel = sel;
}

static int list_cfg_refresh(void)
{
    view_list_free(list_cfg);
    snprintf(list_cfg->title, sizeof list_cfg->title, "%s", "设置");
    if (list_cfg_cur == nullptr) {
        std::vector<std::string> labels;

        for (const list_cfg_setting &s : list_cfg_settings)
            labels.push_back(s.label);
        labels.push_back(list_cfg_rebuild_label);
        set_items(labels);
        // The rebuild row (6) and a missing cursor (-1) have no setting behind them, so the range
        // test keeps the lookup inside the six records.
        const int sel = list_cfg->sel;
        snprintf(list_cfg->path, sizeof list_cfg->path, "%s",
                 sel >= 0 && sel < 6 ? list_cfg_settings[sel].desc : "");
        return 0;
    }
    build_values();
    snprintf(list_cfg->path, sizeof list_cfg->path, "%s", list_cfg_cur->desc);
    return 0;
}

static int list_cfg_init(void)
{
    return list_cfg_refresh();
}

static int list_cfg_exit(void)
{
    // clear alone keeps the storage, hence the request to shrink. list_cfg_cur is not reset here,
    // and a later refresh builds the values again for whatever it points to.
    list_cfg_int_values.clear();
    list_cfg_int_values.shrink_to_fit();
    list_cfg_text_values.clear();
    list_cfg_text_values.shrink_to_fit();
    list_cfg_nvalues = 0;
    return 0;
}

static int list_cfg_input(view *v, list *l)
{
    if (v->key_checked) {
        if (input_key[0] & KEY_MENU) {
            // The list shown has changed, so the nonzero result ends the pass.
            view_list_select(list_main);
            return -1;
        }
        // The path describes the selected setting, so a moved cursor needs a refresh. Remembering
        // the row keeps this from rebuilding the list on each pass.
        if (list_cfg_cur == nullptr && l->sel != list_cfg_last_top_sel) {
            list_cfg_last_top_sel = l->sel;
            l->refresh();
            view_set_redraw(v);
        }
    }
    /* The remaining power-off time counts down on screen. */
    if (list_cfg_cur == &list_cfg_settings[SET_AUTO_OFF] && main_auto_off_mode != 0 &&
        !list_cfg_int_values.empty() && l->items != nullptr && l->count > 0) {
        const int now = clock_sec();
        if (now != list_cfg_last_second) {
            list_cfg_last_second = now;
            // Only the first entry is replaced. A full refresh would go through build_values,
            // which puts the cursor back on row 0, and the user could not move to another value
            // for longer than a second.
            list_cfg_int_values[0] = auto_off_remaining();
            char *text = strdup(time_label(list_cfg_int_values[0]).c_str());
            // The old text is freed only once its replacement exists; without memory the old one
            // stays on screen.
            if (text != nullptr) {
                free(l->items[0]);
                l->items[0] = text;
                view_set_redraw(v);
            }
        }
    }
    return 0;
}

/* Stores the value at index into the edited setting and applies it. */
static void store_value(int index)
{
    const list_cfg_setting *s = list_cfg_cur;

    if (s->kind == 1) {
        snprintf((char *)s->var, s->size, "%s", list_cfg_text_values[(size_t)index].c_str());
    } else {
        /* The playback order is read by the engine's threads under the lock. */
        Lock guard(&play_lock);
        *(int *)s->var = list_cfg_int_values[(size_t)index];
    }
    // The lock ended with the block above, so the steps below run without it. They come after the
    // store because they are given the variables just written.
    cfg_modified = 1;
    switch (setting_index(s)) {
    case SET_ORDER:
        play_forget_next();
        break;
    case SET_SKIN_PLAY:
        view_play_load_skin(cfg_skin_play);
        break;
    case SET_SKIN_LIST:
        view_list_load_skin(cfg_skin_list);
        break;
    case SET_LANG:
        lang_select(cfg_lang);
        break;
    case SET_AUTO_OFF:
        // The span counts from now. Choosing the remaining time in row 0 therefore keeps the
        // moment of power-off: 510 left at 1090 still ends at 1600.
        main_auto_off_started = clock_sec();
        break;
    default:
        break;
    }
}

// Choosing and opening do the same here. Going back leaves the values for the top level, or the
// top level for the main menu; choosing a value also returns to the top level, with the cursor on
// the setting it belongs to.
static int list_cfg_action(view *v, list *l, int index, int code)
{
    if (code == LIST_ACTION_X || code == LIST_ACTION_Y)
        return 0;
    if (index == -1) {
        if (list_cfg_cur == nullptr) {
            view_list_select(list_main);
            return -1;
        }
        list_cfg_cur = nullptr;
        l->sel = list_cfg_top_sel;
    } else {
        if (index < 0 || (unsigned int)index >= l->count)
            return 0;
        // Has to come before the lookup below: the row is inside the list, but list_cfg_settings
        // has no record for it.
        if (list_cfg_cur == nullptr && index == LIST_CFG_REBUILD) {
            /* The rebuild runs on its own thread; the screen stays. */
            list_main_on_rebuild_library();
            view_set_redraw(v);
            return 0;
        }
        if (list_cfg_cur == nullptr) {
            list_cfg_cur = &list_cfg_settings[index];
            list_cfg_top_sel = index;
            // No clock value matches -1, so the countdown is brought up to date on the next pass.
            list_cfg_last_second = -1;
        } else {
            if (index >= list_cfg_nvalues)
                return 0;
            // store_value reads list_cfg_cur, so it runs before that is cleared.
            store_value(index);
            list_cfg_cur = nullptr;
            l->sel = list_cfg_top_sel;
        }
    }
    // Runs after list_cfg_cur and the cursor are set, since the first decides which level is built
    // and the second which description goes into the path.
    l->refresh();
    view_set_redraw(v);
    return 0;
}

static list list_cfg_record = {
    list_cfg_init, list_cfg_exit, list_cfg_input, list_cfg_action, list_cfg_refresh,
    0, nullptr, 0, "", "",
};
list *list_cfg = &list_cfg_record;
