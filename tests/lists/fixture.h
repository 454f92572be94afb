/* The list view started for real in a scratch working folder: headless
 * platform with the fake clock, the default skins of the program folder,
 * the font, and helpers that hand one key or touch event to the view. */
#ifndef ORVO_LISTS_TEST_FIXTURE_H
#define ORVO_LISTS_TEST_FIXTURE_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/font/font.h"
#include "platform/fb.h"
#include "platform/input.h"
#include "platform/sys.h"
#include "platform/velk_test.h"
#include "player/lists/list.h"
#include "player/shell/config.h"
#include "player/shell/program.h"
#include "player/shell/view.h"
#include "player/skin/skin.h"
#include "tests/common/headless_screen.h"
#include "tests/common/test_util.h"

namespace lists_test {

/* A list screen of the tests: fixed entries, and a record of its choices. */
struct TestList {
    list l;   /* first, so the list pointer is the record's */
    std::vector<std::pair<int, int>> actions;   /* (index, code) */

    static TestList *of(list *p) { return reinterpret_cast<TestList *>(p); }
    static int none(void) { return 0; }
    static int input(view *, list *) { return 0; }
    static int action(view *, list *p, int index, int code)
    {
        of(p)->actions.push_back({index, code});
        return 0;
    }

    TestList()
    {
        memset(&l, 0, sizeof l);
        l.init = none;
        l.exit = none;
        l.input = input;
        l.action = action;
        l.refresh = none;
    }
    ~TestList() { view_list_free(&l); }
    TestList(const TestList &) = delete;
    TestList &operator=(const TestList &) = delete;

    /* Entries "E0", "E1", ... with the cursor on sel. */
    void fill(unsigned int count, int sel)
    {
        view_list_free(&l);
        l.items = count > 0 ? (char **)calloc(count, sizeof *l.items) : nullptr;
        for (unsigned int i = 0; i < count; i++)
            l.items[i] = strdup(("E" + std::to_string(i)).c_str());
        l.count = count;
        l.sel = sel;
    }
};

class ListView : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_cwd = std::filesystem::current_path().string();
        /* Lists may read and write files in the working folder. */
        std::filesystem::create_symlink(orvo_test::dist_dir() + "/skins", dir / "skins");
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        velk_test_battery(100);
        ASSERT_NO_FATAL_FAILURE(orvo_test::headless_screen_up(true));
        cfg_load_default();
        snprintf(lang_selected, sizeof lang_selected, "%s", "ko");
        ASSERT_EQ(overlay_msg->init(), 0);
        ASSERT_EQ(view_list->init(), 0);
        view_selected = view_list;
        view_anime_started = 0;
        list_touch_captured = 0;
        list_touch_item = nullptr;
    }

    void TearDown() override
    {
        view_list->exit();
        overlay_msg->exit();
        view_selected = nullptr;
        list_page_selected = nullptr;
        orvo_test::headless_screen_down(true);
        if (chdir(old_cwd.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << old_cwd;
    }

    /* One input pass of the view with a key gone down (word 0) and, for the
     * cursor keys, pressed (word 2). */
    int key(uint32_t mask)
    {
        memset(input_key, 0, sizeof input_key);
        input_key[0] = mask;
        input_key[2] = mask;
        view_list->key_checked = 1;
        view_list->touch_checked = 0;
        int r = view_list->input(view_list);
        view_list->key_checked = 0;
        memset(input_key, 0, sizeof input_key);
        return r;
    }

    int touch(int type, int x, int y)
    {
        memset(input_key, 0, sizeof input_key);
        input_touch_x = x;
        input_touch_y = y;
        input_touch_type = type;
        view_list->key_checked = 0;
        view_list->touch_checked = 1;
        int r = view_list->input(view_list);
        view_list->touch_checked = 0;
        return r;
    }

    void draw()
    {
        view_list->redraw = 1;
        view_list->draw(view_list, nullptr);
    }

    /* The n-th element of the page with that name (and action, if given). */
    static SkinElement *element(const char *name, int n = 0, const char *action = nullptr)
    {
        for (uint32_t i = 0; i < list_skin_page->element_count; i++) {
            SkinElement *e = &list_skin_page->elements[i];
            if (strcmp(e->name, name) != 0)
                continue;
            if (action != nullptr && (e->action == nullptr || strcmp(e->action, action) != 0))
                continue;
            if (n-- == 0)
                return e;
        }
        return nullptr;
    }

    orvo_test::TempDir dir;
    std::string old_cwd;
};

}  // namespace lists_test

#endif
