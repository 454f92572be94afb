/* The file browser driven through the real list view: every key that
 * changes the folder shows the new listing in the same pass, so the next
 * key acts on entries the user sees. */
#include <string.h>
#include <time.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player/lists/list_files.h"
#include "tests/lists/fixture.h"

using lists_test::ListView;

namespace {

class BrowserView : public ListView {
protected:
    void SetUp() override
    {
        ListView::SetUp();
        music = dir / "music";
        std::filesystem::create_directories(music + "/A");
        std::filesystem::create_directories(music + "/B/inner");
        orvo_test::write_file(music + "/x.mp3", "");
        orvo_test::write_file(music + "/B/b1.ogg", "");
        snprintf(cfg_library_path, sizeof cfg_library_path, "%s", music.c_str());
        ASSERT_EQ(list_files_set_default_dpath(), 0);
        view_list_select(list_files);
    }

    static int index_of(const char *item)
    {
        for (unsigned int i = 0; i < list_files->count; i++)
            if (strcmp(list_files->items[i], item) == 0)
                return (int)i;
        return -1;
    }
    static std::vector<uint16_t> frame()
    {
        const framebuffer *f = view_list->frame;
        return std::vector<uint16_t>(f->pixels, f->pixels + f->width * f->height);
    }

    std::string music;
};

TEST_F(BrowserView, NewListingIsShownInTheSamePass)
{
    struct Step {
        const char *name;
        const char *on;       /* entry under the cursor, or none */
        uint32_t key;
        const char *folder;   /* below music, after the key */
    };
    const Step steps[] = {
        {"choose a folder", "[B]", KEY_A, "/B"},
        {"choose a folder below", "[inner]", KEY_A, "/B/inner"},
        {"choose ..", "[..]", KEY_A, "/B"},
        {"back", nullptr, KEY_LEFT, ""},
        {"choose a folder again", "[A]", KEY_A, "/A"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        if (s.on != nullptr) {
            list_files->sel = index_of(s.on);
            ASSERT_GE(list_files->sel, 0);
        }
        draw();
        const std::vector<uint16_t> before = frame();
        view_list->updated = 0;

        EXPECT_EQ(key(s.key), 0);
        ASSERT_EQ(std::string(list_files_dpath), music + s.folder);
        /* The pass of the key goes on to draw, as the view manager does;
         * the clock's minute is not what makes it render. */
        list_last_minute = (int)(time(nullptr) / 60);
        view_list->draw(view_list, nullptr);
        EXPECT_EQ(view_list->updated, 1);
        const std::vector<uint16_t> after_key = frame();

        draw();
        EXPECT_TRUE(after_key == frame()) << "the pass showed an old listing";
        EXPECT_FALSE(after_key == before);
    }
}

}  // namespace
