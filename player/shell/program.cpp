/* The player program: command line, the start-up steps in their fixed
 * order, the main loop pass (input, display off, automatic power-off, low
 * battery, global keys, the selected view) with the wait between passes,
 * and the shutdown steps, which always run in full whatever the start-up
 * reached. A self-update ends the loop with program_restarting set, and
 * the program then starts its own executable again. Main thread only,
 * except program_wake (the map of the threads: docs/threads.md). */
#include "player/shell/program.h"

#include <getopt.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <vector>

#include "libs/audio/audio.h"
#include "libs/font/font.h"
#include "platform/clock.h"
#include "platform/fb.h"
#include "platform/file.h"
#include "platform/input.h"
#include "platform/net.h"
#include "platform/sound.h"
#include "platform/sys.h"
#include "player/library/library.h"
#include "player/lists/list.h"
#include "player/lists/list_cfg.h"
#include "player/lists/list_cur_playlist.h"
#include "player/lists/list_main.h"
#include "player/playback/play.h"
#include "player/playback/view_play.h"
#include "player/shell/config.h"
#include "player/shell/resume.h"
#include "player/shell/view.h"
#include "player/skin/skin.h"
#include "player/update/update.h"

uint8_t program_running = 1;
uint8_t program_restarting = 0;

int main_auto_off_mode = 0;
int main_auto_off_started = 0;
int main_last_input = 0;
int main_last_battery = -1;
int main_volume_msg = -1;
const char *main_cfg_path = "config.txt";

uint32_t input_key[4];
uint8_t input_key_checked;
int input_touch_x = -1;
int input_touch_y = -1;
int input_touch_type = -1;
uint8_t input_touch_checked;

/* The earliest time a pass asked to run again (program_wake_at); main
 * thread. */
static int main_wake_at;
static bool main_wake_asked;
/* The thread of the main loop, once a pass ran: its own wishes need no
 * wake. */
static pthread_t main_thread;
static std::atomic<uint8_t> main_thread_known{0};

/* Below this battery level the automatic power-off is cut to five minutes. */
#define MAIN_LOW_BATTERY 6
#define MAIN_LOW_BATTERY_DELAY 300

int program_init(void)
{
    return 0;
}

int program_exit(void)
{
    return 0;
}

void program_power_off(void)
{
    __atomic_store_n(&program_running, (uint8_t)0, __ATOMIC_SEQ_CST);
}

int program_change_volume(int delta)
{
    char text[20];

    if (sound_get_volume(&cfg_vol, &cfg_vol) != 0)
        return -1;
    cfg_vol += delta;
    if (sound_set_volume(&cfg_vol, &cfg_vol) != 0)
        return -1;
    cfg_modified = 1;
    snprintf(text, sizeof text, "Volume: %d", cfg_vol);
    /* Replace the message shown before, so held keys never stack them. */
    if (main_volume_msg != -1)
        overlay_msg_remove(main_volume_msg);
    main_volume_msg = overlay_msg_add(text, 2000, COLOUR_BLUE);
    return 0;
}

int program_host_valid(const char *host)
{
    if (host == nullptr || *host == '\0')
        return 0;
    for (const char *p = host; *p; p++) {
        char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == ':' || c == '[' || c == ']'))
            return 0;
    }
    return 1;
}

void program_perror(const char *text)
{
    fprintf(stderr, "%s\n", text);
}

void program_out_of_memory(const char *where)
{
    fprintf(stderr, "out of memory: %s\n", where);
    overlay_msg_add("Out of memory.", 3000, COLOUR_RED);
}

int program_get_battery_level(void)
{
    return sys_get_battery_level();
}

void program_wake_at(int msec)
{
    if (!main_wake_asked || msec - main_wake_at < 0)
        main_wake_at = msec;
    main_wake_asked = true;
}

void program_wake(void)
{
    /* The loop's own thread is awake already: what it asks for during a
     * pass is seen by the pass. */
    if (main_thread_known.load(std::memory_order_acquire) &&
        pthread_equal(pthread_self(), main_thread))
        return;
    sys_wake();
}

int main_loop_timeout(void)
{
    int now = clock_msec();
    /* The next second of clock_sec: the battery is looked at once a
     * second, and the display-off and power-off timers count seconds. */
    int wait = 1000 - now % 1000;
    if (main_wake_asked && main_wake_at - now < wait)
        wait = main_wake_at - now;
    return wait < 0 ? 0 : wait;
}

void main_loop_wait(void)
{
    sys_wait(main_loop_timeout());
}

void input_check(void)
{
    input_key_checked = key_check(input_key) != 0;
    input_touch_checked = touch_check(&input_touch_x, &input_touch_y, &input_touch_type) != 0;
}

/* Options: -c FILE or --config FILE; the last one wins. 0, or -1 for an
 * unknown option or a missing argument. */
static int parse_options(int argc, char **argv)
{
    static const struct option longopts[] = {
        {"config", required_argument, nullptr, 'c'},
        {nullptr, 0, nullptr, 0},
    };
    int c;

    optind = 0;   /* full rescan, so a second run in one process parses anew */
    while ((c = getopt_long(argc, argv, "c:", longopts, nullptr)) != -1) {
        if (c == 'c')
            main_cfg_path = optarg;
        else if (c == '?')
            return -1;
    }
    return 0;
}

/* The state a run starts from; one process may run the program more than
 * once (the tests do). */
static void reset_state(void)
{
    __atomic_store_n(&program_running, (uint8_t)1, __ATOMIC_SEQ_CST);
    __atomic_store_n(&program_restarting, (uint8_t)0, __ATOMIC_SEQ_CST);
    main_auto_off_mode = 0;
    main_auto_off_started = 0;
    main_last_input = 0;
    main_last_battery = -1;
    main_volume_msg = -1;
    main_cfg_path = "config.txt";
    input_key_checked = 0;
    input_touch_checked = 0;
    input_touch_x = input_touch_y = input_touch_type = -1;
    main_wake_asked = false;
}

/* A start-up step's result; nonzero after its message when it failed. */
static int start_failed(int result, const char *message)
{
    if (result != 0)
        program_perror(message);
    return result != 0;
}

/* The configured font, else the program folder's own with a line on
 * standard error: a font setting that cannot be opened (a file gone, a
 * folder, a device, no font at all) must not keep the player from starting
 * on a console where config.txt cannot be mended. The setting stays as
 * written. -1 when neither opens. */
static int open_font(void)
{
    if (font_open(cfg_font) == 0)
        return 0;
    if (strcmp(cfg_font, CFG_DEFAULT_FONT) == 0)
        return -1;
    fprintf(stderr, "font \"%s\" cannot be opened; using %s\n", cfg_font, CFG_DEFAULT_FONT);
    return font_open(CFG_DEFAULT_FONT);
}

int main_start(int argc, char **argv)
{
    int cfg_read;

    reset_state();
    srand((unsigned int)time(nullptr));
    if (parse_options(argc, argv) != 0)
        return -1;

    if (start_failed(sys_init(), "sys_init falied"))
        return -1;
    if (start_failed(program_init(), "program_init falied"))
        return -1;
    if (start_failed(sock_init(), "sock_init falied"))
        return -1;
    if (start_failed(key_open(), "key_open failed"))
        return -1;
    if (start_failed(touch_open(), "touch_open failed"))
        return -1;
    if (start_failed(sound_open(play_sound_callback, nullptr), "sound_open failed"))
        return -1;
    if (start_failed(audio_init(), "audio_init failed"))
        return -1;
    if (start_failed(skin_init(), "skin_init falied"))
        return -1;
    cfg_load_default();
    cfg_read = cfg_load(main_cfg_path);
    if (start_failed(open_font(), "font_open failed"))
        return -1;
    lang_select(cfg_lang);
    sound_set_volume(&cfg_vol, &cfg_vol);
    main_last_input = clock_sec();
    if (start_failed(play_init(), "play_init falied"))
        return -1;
    if (start_failed(library_open(), "library_open falied"))
        return -1;
    if (start_failed(fb_open(320, 240), "fb_open failed"))
        return -1;
    if (start_failed(view_init(), "view_init falied"))
        return -1;
    view_list_select(cfg_read != 0 ? list_run_once : list_main);
    view_select(view_list);
    update_check();
    /* The track of the last run comes back, stopped, unless files are given. */
    resume_start(main_cfg_path, optind >= argc);

    /* Audio files of the command line: queue them all, play the last. */
    if (optind < argc) {
        for (int i = optind; i < argc; i++)
            list_cur_playlist_add(argv[i], nullptr, nullptr);
        list_cur_playlist_changed();
        play_begin(argv[argc - 1]);
        view_select(view_play);
    }
    return 0;
}

/* Five minutes of automatic power-off and two red messages when the battery
 * runs low; a shorter delay already running is left alone, so the warning
 * is not repeated. */
static void check_battery(int now)
{
    char span[64];   /* the longest span, "-596523 小时 14 分钟 8 秒", fits */
    char text[100];

    if (now == main_last_battery)
        return;
    main_last_battery = now;
    if (program_get_battery_level() >= MAIN_LOW_BATTERY)
        return;
    if (main_auto_off_mode != 0 && main_auto_off_mode <= MAIN_LOW_BATTERY_DELAY)
        return;
    main_auto_off_mode = MAIN_LOW_BATTERY_DELAY;
    main_auto_off_started = clock_sec();
    overlay_msg_add("The battery level is too low.", 300000, COLOUR_RED);
    list_cfg_span2str(MAIN_LOW_BATTERY_DELAY, span, sizeof span);
    snprintf(text, sizeof text, "The system will be powered off in %s.", span);
    overlay_msg_add(text, 300000, COLOUR_RED);
}

static void loop_pass(void)
{
    int now;

    main_wake_asked = false;
    if (!main_thread_known.load(std::memory_order_acquire)) {
        main_thread = pthread_self();
        main_thread_known.store(1, std::memory_order_release);
    }
    input_check();
    now = clock_sec();

    if (fb_power && cfg_display_off_timeout > 0 && now - main_last_input >= cfg_display_off_timeout) {
        fb_clear(fb_cur, COLOUR_BLACK);
        fb_flip();
        fb_set_power(0);
    }

    if (main_auto_off_mode > 0 && now - main_auto_off_started >= main_auto_off_mode)
        program_power_off();

    check_battery(now);

    if (input_key_checked || input_touch_checked) {
        if (!fb_power) {
            /* The event that wakes the display does nothing else. */
            fb_set_power(1);
            if (view_selected)
                view_set_redraw(view_selected);
            input_key_checked = 0;
            input_touch_checked = 0;
        }
        main_last_input = now;
        if (input_key_checked) {
            if (input_key[0] & KEY_QUIT) {
                __atomic_store_n(&program_running, (uint8_t)0, __ATOMIC_SEQ_CST);
            } else if (input_key[2] & (KEY_VOL_UP | KEY_VOL_DOWN)) {
                program_change_volume((input_key[2] & KEY_VOL_UP) ? PROGRAM_VOLUME_STEP : -PROGRAM_VOLUME_STEP);
            } else if ((input_key[3] & KEY_MENU) && (input_key[0] & KEY_LEFT)) {
                input_key_checked = 0;
                program_power_off();
            }
        }
    }

    if (fb_power)
        view_run();

    /* Periodic work of other modules goes here: each runs once per pass
     * and asks for its next pass with program_wake_at. */
    /* The resume point, after the screen's work of this pass (a pause or
     * a stop it did is seen at once). The engine wakes the loop at each
     * change of track and of the position's second, and the loop wakes
     * each second anyway, which is as often as the point needs a look. */
    resume_update();
}

void main_loop_pass(void)
{
    /* Memory that runs out in a pass costs that pass only. */
    try {
        loop_pass();
    } catch (const std::bad_alloc &) {
        program_out_of_memory("the main loop");
    }
}

/* Runs one shutdown step; a failure is reported and marks the status. */
static void stop_step(int result, const char *message, int *status)
{
    if (result != 0) {
        program_perror(message);
        *status = -1;
    }
}

int main_stop(void)
{
    int status = 0;

    /* Before the engine closes the track: its path and position are kept. */
    resume_stop();
    /* An update's download that the quit cut short goes now, not at the
     * next start. */
    update_stop();
    stop_step(view_exit(), "view_exit falied", &status);
    stop_step(library_close(), "library_close falied", &status);
    stop_step(skin_exit(), "skin_exit falied", &status);
    stop_step(play_exit(), "play_exit falied", &status);
    stop_step(audio_exit(), "audio_exit failed", &status);
    stop_step(sound_close(), "sound_close failed", &status);
    stop_step(touch_close(), "touch_close failed", &status);
    stop_step(key_close(), "key_close failed", &status);
    stop_step(font_close(), "font_close failed", &status);
    stop_step(fb_close(), "fb_close failed", &status);
    if (cfg_modified)
        cfg_save(main_cfg_path);
    stop_step(sock_exit(), "sock_exit falied", &status);
    stop_step(program_exit(), "program_exit falied", &status);
    stop_step(sys_exit(), "sys_exit falied", &status);
    return status;
}

int main_run(int argc, char **argv)
{
    /* The option parser reorders argv; a restart gets it as it came. */
    std::vector<char *> args(argv, argv + argc + 1);
    int status;

    try {
        status = main_start(argc, argv);
    } catch (const std::bad_alloc &) {
        /* The start-up gives up as after a failed step; the shutdown runs. */
        program_perror("out of memory during start-up");
        status = -1;
    }
    if (status == 0) {
        while (__atomic_load_n(&program_running, __ATOMIC_SEQ_CST)) {
            main_loop_pass();
            if (__atomic_load_n(&program_running, __ATOMIC_SEQ_CST))
                main_loop_wait();
        }
    }
    if (main_stop() != 0)
        status = -1;
    if (__atomic_load_n(&program_restarting, __ATOMIC_SEQ_CST))
        execv(args[0], args.data());
    return status;
}
