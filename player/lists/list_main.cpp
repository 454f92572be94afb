/* Placeholder of the main menu and the first-run screen until the list
 * screens are built: both lists fill their entries, title and path, and
 * take no keys or choices. list_main's refresh works before its init, as
 * lang_select needs at start-up. Main thread only. */
#include "player/lists/list_main.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "player/shell/config.h"

/* Fills l with copies of n texts; the old entries are freed first. */
static void set_items(list *l, const char *const *texts, unsigned int n)
{
    view_list_free(l);
    l->count = 0;
    l->items = (char **)calloc(n, sizeof *l->items);
    if (l->items == nullptr)
        return;
    for (unsigned int i = 0; i < n; i++) {
        l->items[i] = strdup(texts[i]);
        if (l->items[i] == nullptr)
            break;
        l->count = i + 1;
    }
}

static int list_none(void)
{
    return 0;
}

static int list_no_input(view *v, list *l)
{
    (void)v;
    (void)l;
    return 0;
}

static int list_no_action(view *v, list *l, int index, int code)
{
    (void)v;
    (void)l;
    (void)index;
    (void)code;
    return 0;
}

static int list_main_refresh(void)
{
    static const char *const labels[] = {
        "当前播放列表", "打开", "艺术家", "专辑", "流派", "曲目", "播放列表", "更新媒体库", "设置",
    };

    set_items(list_main, labels, sizeof labels / sizeof labels[0]);
    snprintf(list_main->title, sizeof list_main->title, "%s", "主菜单");
    snprintf(list_main->path, sizeof list_main->path, "%s %s <..TAVIK..汉化..>", "Orvo Player", "0.4");
    return 0;
}

static int list_main_init(void)
{
    return list_main_refresh();
}

static int list_run_once_refresh(void)
{
    const char *names[LANG_COUNT];

    for (int i = 0; i < LANG_COUNT; i++)
        names[i] = lang_get_name(lang_list[i]);
    set_items(list_run_once, names, LANG_COUNT);
    snprintf(list_run_once->title, sizeof list_run_once->title, "%s", "Welcome!");
    snprintf(list_run_once->path, sizeof list_run_once->path, "%s", "Select youb language.");
    return 0;
}

static int list_run_once_init(void)
{
    return list_run_once_refresh();
}

static list list_main_record = {
    list_main_init, list_none, list_no_input, list_no_action, list_main_refresh,
    0, nullptr, 0, "", "",
};
static list list_run_once_record = {
    list_run_once_init, list_none, list_no_input, list_no_action, list_run_once_refresh,
    0, nullptr, 0, "", "",
};
list *list_main = &list_main_record;
list *list_run_once = &list_run_once_record;
