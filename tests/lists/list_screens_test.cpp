/* The main menu, the first-run screen and the settings screen driven through
 * the real list view, and the readable time spans. */
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "player/lists/list_cfg.h"
#include "player/lists/list_cur_playlist.h"
#include "player/lists/list_files.h"
#include "player/lists/list_library.h"
#include "player/lists/list_main.h"
#include "player/lists/list_playlists.h"
#include "tests/lists/fixture.h"

using lists_test::ListView;

namespace {

std::vector<std::string> entries(const list *l)
{
    std::vector<std::string> out;
    for (unsigned int i = 0; l->items != nullptr && i < l->count; i++)
        out.push_back(l->items[i]);
    return out;
}

class Screens : public ListView {
protected:
    void SetUp() override
    {
        ListView::SetUp();
        list_run_once_step = 0;
        list_run_once_last_sel = -1;
        list_cfg_cur = nullptr;
        list_cfg_top_sel = -1;
        list_cfg_last_top_sel = -1;
        main_auto_off_mode = 0;
        main_auto_off_started = 0;
        list_run_once->refresh();
        list_cfg->refresh();
    }
    void TearDown() override
    {
        snprintf(lang_selected, sizeof lang_selected, "%s", "ko");
        ListView::TearDown();
    }
};

TEST_F(Screens, MainMenuEntriesAndTexts)
{
    const std::vector<std::string> want = {
        "当前播放列表", "打开", "艺术家", "专辑", "流派", "曲目", "播放列表", "更新媒体库", "设置",
    };
    EXPECT_EQ(entries(list_main), want);
    EXPECT_STREQ(list_main->title, "主菜单");
    EXPECT_STREQ(list_main->path, "Orvo Player " ORVO_VERSION " <..TAVIK..汉化..>");
    /* A rebuild keeps the cursor. */
    list_main->sel = 4;
    list_main->refresh();
    EXPECT_EQ(list_main->sel, 4);
}

TEST_F(Screens, MainMenuOpensTheScreens)
{
    struct Case {
        int index;
        list *opened;
        const char *title;   /* of the opened screen, when it tells the entry */
    };
    const Case cases[] = {
        {0, list_cur_playlist, nullptr}, {1, list_files, nullptr},
        {2, list_library, "Artists"},    {3, list_library, "Albums"},
        {4, list_library, "Genres"},     {5, list_library, "Tracks"},
        {6, list_playlists, nullptr},    {8, list_cfg, "设置"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        view_list_select(list_main);
        list_main->sel = c.index;
        c.opened->sel = 5;
        key(KEY_A);
        EXPECT_EQ(list_page_selected, c.opened);
        if (c.title != nullptr) {
            EXPECT_STREQ(c.opened->title, c.title);
        }
        if (c.opened != list_files) {
            EXPECT_EQ(c.opened->sel, 0);
        }
    }
    /* Settings open on their top level even after being left while editing. */
    list_cfg_cur = &list_cfg_settings[1];
    list_cfg->refresh();
    view_list_select(list_main);
    list_main->sel = 8;
    key(KEY_RIGHT);
    EXPECT_EQ(list_cfg_cur, nullptr);
    EXPECT_EQ(list_cfg->count, 7u);

    /* Back and the menu key put the cursor on the first entry. */
    view_list_select(list_main);
    const uint32_t keys[] = {KEY_LEFT, KEY_MENU};
    for (uint32_t k : keys) {
        list_main->sel = 6;
        EXPECT_EQ(key(k), -1);
        EXPECT_EQ(list_main->sel, 0);
        EXPECT_EQ(list_page_selected, list_main);
    }
    /* Codes 2 and 3 change nothing. */
    list_main->sel = 8;
    key(KEY_X);
    key(KEY_Y);
    EXPECT_EQ(list_page_selected, list_main);
}

TEST_F(Screens, FirstRunLanguageFollowsTheCursor)
{
    view_list_select(list_run_once);
    const std::vector<std::string> langs = {"한국어", "English", "日本語"};
    EXPECT_EQ(entries(list_run_once), langs);
    EXPECT_STREQ(list_run_once->title, "Welcome!");
    EXPECT_STREQ(list_run_once->path, "Select youb language.");

    key(KEY_DOWN);
    EXPECT_STREQ(lang_selected, "en");
    key(KEY_DOWN);
    EXPECT_STREQ(lang_selected, "ja");
    key(KEY_UP);
    EXPECT_STREQ(lang_selected, "en");
    cfg_modified = 0;

    /* Choosing stores the language and asks the library question. */
    key(KEY_A);
    EXPECT_STREQ(cfg_lang, "en");
    EXPECT_EQ(cfg_modified, 1);
    EXPECT_EQ(list_run_once_step, 1);
    EXPECT_EQ(entries(list_run_once), (std::vector<std::string>{"Yes", "No"}));
    EXPECT_STREQ(list_run_once->path, "Do you want to update the media library now?");
    EXPECT_EQ(list_run_once->sel, 0);

    /* Back returns to the languages with the cursor on the first one; back
     * there stays. */
    key(KEY_LEFT);
    EXPECT_EQ(list_run_once_step, 0);
    EXPECT_EQ(list_run_once->sel, 0);
    EXPECT_EQ(entries(list_run_once), langs);
    key(KEY_LEFT);
    EXPECT_EQ(list_run_once_step, 0);
    EXPECT_EQ(list_page_selected, list_run_once);

    /* "No" opens the main menu without an update. */
    key(KEY_A);
    key(KEY_DOWN);
    key(KEY_A);
    EXPECT_EQ(list_page_selected, list_main);
    EXPECT_EQ(list_main_updating, 0);
    EXPECT_EQ(overlay_msg_queue.first, nullptr);
}

/* The library is not open here, so the scan fails: the progress message
 * goes and the error message stays for 3 seconds. */
TEST_F(Screens, LibraryUpdateReportsAFailedScan)
{
    view_list_select(list_main);
    list_main->sel = 7;
    key(KEY_A);
    EXPECT_EQ(list_page_selected, list_main);
    /* Joins the update thread. */
    list_main->exit();
    EXPECT_EQ(list_main_updating, 0);
    EXPECT_EQ(list_main_refresh_playlists, 0);
    std::vector<std::string> texts;
    pthread_mutex_lock(&overlay_msg_lock);
    for (linked_node *n = overlay_msg_queue.first; n != nullptr; n = n->next) {
        const overlay_message *m = (const overlay_message *)n->item;
        texts.push_back(m->text);
        EXPECT_EQ(m->duration, 3000);
        EXPECT_EQ(m->colour, 0xF800);
    }
    pthread_mutex_unlock(&overlay_msg_lock);
    EXPECT_EQ(texts, (std::vector<std::string>{"无法扫描某些文件"}));
}

TEST_F(Screens, SpanTexts)
{
    struct Case {
        int seconds;
        const char *lang;
        const char *want;
    };
    const Case cases[] = {
        {0, "en", "0 秒"},
        {300, "en", "5 分钟"},
        {3725, "en", "1 小时 2 分钟 5 秒"},
        {3725, "ja", "1 小时2 分钟5 秒"},
        {-90, "ko", "-1 分钟 30 秒"},
        {7200, "ko", "2 小时"},
        {59, "ja", "59 秒"},
    };
    char buf[100];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        snprintf(lang_selected, sizeof lang_selected, "%s", c.lang);
        EXPECT_EQ(list_cfg_span2str(c.seconds, buf, sizeof buf), (int)strlen(c.want));
        EXPECT_STREQ(buf, c.want);
    }
    /* Cut to the buffer. */
    EXPECT_EQ(list_cfg_span2str(3725, buf, 4), 3);
    EXPECT_STREQ(buf, "1 \xE5");
}

TEST_F(Screens, SettingsEditOneValueAndReturn)
{
    const std::vector<std::string> labels = {"播放模式", "自动关屏", "播放皮肤", "菜单皮肤",
                                             "语言",     "自动关机", "重建媒体库"};
    list_cfg->sel = 0;
    list_cfg->refresh();
    view_list_select(list_cfg);
    EXPECT_EQ(entries(list_cfg), labels);
    EXPECT_STREQ(list_cfg->title, "设置");

    cfg_display_off_timeout = 45;
    key(KEY_DOWN);
    key(KEY_A);
    ASSERT_EQ(list_cfg_cur, &list_cfg_settings[1]);
    EXPECT_EQ(entries(list_cfg),
              (std::vector<std::string>{"45 秒", "关闭", "10 秒", "30 秒", "1 分钟", "5 分钟"}));
    EXPECT_EQ(list_cfg->sel, 0);
    EXPECT_STREQ(list_cfg->title, "设置");

    /* Back while editing returns to the setting's row. */
    key(KEY_LEFT);
    EXPECT_EQ(list_cfg_cur, nullptr);
    EXPECT_EQ(list_cfg->sel, 1);
    EXPECT_EQ(entries(list_cfg), labels);
    EXPECT_EQ(cfg_display_off_timeout, 45);

    /* Choosing a value stores it and returns to the row too. */
    cfg_modified = 0;
    key(KEY_A);
    key(KEY_DOWN);
    key(KEY_DOWN);
    key(KEY_DOWN);
    key(KEY_A);
    EXPECT_EQ(cfg_display_off_timeout, 30);
    EXPECT_EQ(cfg_modified, 1);
    EXPECT_EQ(list_cfg_cur, nullptr);
    EXPECT_EQ(list_cfg->sel, 1);

    /* The playback order offers its three values with the cursor on the
     * current one. */
    cfg_playback_order = 1;
    key(KEY_UP);
    key(KEY_A);
    EXPECT_EQ(entries(list_cfg), (std::vector<std::string>{"顺序", "重复", "随机"}));
    EXPECT_EQ(list_cfg->sel, 1);
    key(KEY_DOWN);
    key(KEY_A);
    EXPECT_EQ(cfg_playback_order, 2);

    /* Back on the top level and the menu key go to the main menu. */
    EXPECT_EQ(key(KEY_LEFT), -1);
    EXPECT_EQ(list_page_selected, list_main);
    view_list_select(list_cfg);
    EXPECT_EQ(key(KEY_MENU), -1);
    EXPECT_EQ(list_page_selected, list_main);
}

TEST_F(Screens, SettingsSkinsLanguagesAndPowerOff)
{
    view_list_select(list_cfg);
    list_cfg->sel = 3;
    key(KEY_A);
    /* Folders come first in the listing: Night, then the Aqua archive. */
    EXPECT_EQ(entries(list_cfg), (std::vector<std::string>{"Night", "Aqua_Ver0.4.zip"}));
    EXPECT_EQ(list_cfg->sel, 1);
    SkinPart *before = list_skin_part;
    key(KEY_UP);
    key(KEY_A);
    EXPECT_STREQ(cfg_skin_list, "skins/Night");
    EXPECT_NE(list_skin_part, before);
    EXPECT_EQ(list_cfg->sel, 3);

    key(KEY_DOWN);
    key(KEY_A);
    EXPECT_EQ(entries(list_cfg), (std::vector<std::string>{"한국어", "English", "日本語"}));
    key(KEY_DOWN);
    key(KEY_A);
    EXPECT_STREQ(cfg_lang, "en");
    EXPECT_STREQ(lang_selected, "en");

    /* A running power-off shows its remaining time first and counts down. */
    main_auto_off_mode = 600;
    main_auto_off_started = clock_sec() - 2;
    key(KEY_DOWN);
    key(KEY_A);
    EXPECT_EQ(entries(list_cfg), (std::vector<std::string>{"9 分钟 58 秒", "关闭", "10 分钟", "30 分钟",
                                                           "1 小时", "3 小时"}));
    velk_test_clock_advance(1000);
    view_list->redraw = 0;
    key(0);
    EXPECT_STREQ(list_cfg->items[0], "9 分钟 57 秒");
    EXPECT_EQ(view_list->redraw, 1);
    /* Choosing the remaining time keeps the moment of power-off. */
    const int off_at = main_auto_off_mode + main_auto_off_started;
    key(KEY_A);
    EXPECT_EQ(main_auto_off_mode + main_auto_off_started, off_at);
    /* "关闭" stops it. */
    key(KEY_A);
    key(KEY_DOWN);
    key(KEY_A);
    EXPECT_EQ(main_auto_off_mode, 0);
}

}  // namespace
