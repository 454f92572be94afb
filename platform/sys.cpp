/* System start and end, and the battery level. sys_init starts the clock and
 * the scripted input; sys_exit closes whatever the screen, sound and input
 * parts still hold open. Both run on the main thread, once; the battery may
 * be read from any thread. */
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/sys.h"
#include "platform/velk_test.h"

#define SYS_POWER_DIR "/sys/class/power_supply"   /* OpenDingux's jz4740-battery, and desktops */
#define SYS_JZ_BATTERY "/proc/jz/battery"          /* Dingux: the cell's voltage in millivolts */
#define SYS_JZ_EMPTY_MV 3600                       /* the cell at 0 % */
#define SYS_JZ_FULL_MV 4100                        /* and at 100 % */
#define SYS_PATH_MAX 512

int sys_init(void)
{
    if (velk_fault_hit("sys_init"))
        return -1;
    velk_clock_start();
    velk_input_sys_init();
    return 0;
}

int sys_exit(void)
{
    if (velk_fault_hit("sys_exit"))
        return -1;
    velk_sound_sys_exit();
    velk_video_sys_exit();
    velk_input_sys_exit();
    return 0;
}

/* First line of a small text file; 0, or -1 when it cannot be read. */
static int read_line(const char *path, char *buf, size_t size)
{
    FILE *f = fopen(path, "re");
    if (!f)
        return -1;
    char *got = fgets(buf, (int)size, f);
    fclose(f);
    if (!got)
        return -1;
    buf[strcspn(buf, "\r\n")] = '\0';
    return 0;
}

/* Whole decimal number with nothing but white space around it. */
static int parse_level(const char *text, int *level)
{
    char *end;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || errno != 0)
        return -1;
    while (*end == ' ' || *end == '\t' || *end == '\n')
        end++;
    if (*end != '\0')
        return -1;
    *level = v < 0 ? 0 : v > 100 ? 100 : (int)v;
    return 0;
}

/* Capacity of the first battery (by name) that the kernel lists; -1 when
 * there is none. Mains adapters and USB supplies have no capacity to show. */
static int read_power_supply(void)
{
    const char *dir = getenv("VELK_POWER_SUPPLY");
    if (!dir || !*dir)
        dir = SYS_POWER_DIR;
    DIR *d = opendir(dir);
    if (!d)
        return -1;
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        char path[SYS_PATH_MAX], text[64];
        int level;
        snprintf(path, sizeof path, "%s/%s/type", dir, name.c_str());
        if (read_line(path, text, sizeof text) != 0 || strcmp(text, "Battery") != 0)
            continue;
        snprintf(path, sizeof path, "%s/%s/present", dir, name.c_str());
        if (read_line(path, text, sizeof text) == 0 && strcmp(text, "0") == 0)
            continue;
        snprintf(path, sizeof path, "%s/%s/capacity", dir, name.c_str());
        if (read_line(path, text, sizeof text) == 0 && parse_level(text, &level) == 0)
            return level;
    }
    return -1;
}

/* Dingux's battery: millivolts, from empty to full in a straight line
 * (the cell's curve is flat in the middle; the player only needs the low
 * end, where the warning comes); -1 when the file is not there. */
static int read_jz_battery(void)
{
    const char *path = getenv("VELK_JZ_BATTERY");
    char text[64];
    long mv;
    char *end;
    if (read_line(path && *path ? path : SYS_JZ_BATTERY, text, sizeof text) != 0)
        return -1;
    errno = 0;
    mv = strtol(text, &end, 10);
    if (end == text || errno != 0)
        return -1;
    if (mv <= SYS_JZ_EMPTY_MV)
        return 0;
    if (mv >= SYS_JZ_FULL_MV)
        return 100;
    return (int)((mv - SYS_JZ_EMPTY_MV) * 100 / (SYS_JZ_FULL_MV - SYS_JZ_EMPTY_MV));
}

int sys_get_battery_level(void)
{
    int level = velk_battery_override();
    if (level >= 0)
        return level > 100 ? 100 : level;
    const char *env = getenv("VELK_BATTERY");
    if (env && parse_level(env, &level) == 0)
        return level;
    try {
        level = read_power_supply();
        if (level < 0)
            level = read_jz_battery();
    } catch (...) {
        level = -1;
    }
    return level >= 0 ? level : 100;
}
