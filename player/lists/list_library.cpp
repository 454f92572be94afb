/* Placeholder of the library browser until it queries the library: it keeps
 * the last condition key and shows its title over an empty list; back
 * returns to the main menu. Main thread only. */
#include "player/lists/list_library.h"

#include <stdio.h>

#include "player/lists/list_main.h"

static char list_library_key[16];

static int list_library_refresh(void)
{
    view_list_free(list_library);
    list_library->count = 0;
    list_library->path[0] = '\0';
    return 0;
}

static int list_library_init(void)
{
    return list_library_refresh();
}

static int list_library_exit(void)
{
    return 0;
}

static int list_library_input(view *v, list *l)
{
    (void)v;
    (void)l;
    return 0;
}

static int list_library_action(view *v, list *l, int index, int code)
{
    (void)v;
    (void)l;
    (void)code;
    if (index == -1) {
        view_list_select(list_main);
        return -1;
    }
    return 0;
}

static list list_library_record = {
    list_library_init, list_library_exit, list_library_input,
    list_library_action, list_library_refresh,
    0, nullptr, 0, "", "",
};
list *list_library = &list_library_record;

int list_library_reset_conds(void)
{
    list_library_key[0] = '\0';
    list_library->title[0] = '\0';
    return 0;
}

int list_library_add_cond_key(const char *key, const char *title)
{
    if (key == nullptr || *key == '\0')
        return -1;
    snprintf(list_library_key, sizeof list_library_key, "%s", key);
    snprintf(list_library->title, sizeof list_library->title, "%s", title != nullptr ? title : "");
    return list_library_refresh();
}
