/* The real orvo-player run headless from a copy of the program folder with
 * scripted keys and screenshots: the first-run screen and the settings
 * screen, what they show and what the configuration holds afterwards. */
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/image.h"
#include "tests/common/player_test.h"
#include "tests/common/screen_check.h"

using orvo_test::file_exists;
using orvo_test::read_file;
using orvo_test::write_file;

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kMainMenu = {"当前播放列表", "打开", "艺术家", "专辑", "流派",
                                            "曲目", "播放列表", "更新媒体库", "设置"};

class Player : public orvo_test::PlayerTest {
protected:
    /* Runs the player with the script, taking screenshots; exit status, or
     * a negative value when it did not end by itself. */
    int run(const std::string &script) { return run_script({}, script, {{"VELK_SHOTS", shots}}); }

    /* Pixels of a screenshot below the title bar and the clock (rows 46 and
     * down), so that shots of different minutes compare. */
    std::vector<uint32_t> body(const std::string &name)
    {
        std::vector<uint32_t> out;
        image *img = image_read((shots + "/" + name + ".png").c_str());
        if (img == nullptr) {
            ADD_FAILURE() << "no screenshot " << name;
            return out;
        }
        EXPECT_EQ(img->width, 320u);
        EXPECT_EQ(img->height, 240u);
        for (uint32_t i = 46 * img->width; i < img->width * img->height; i++)
            out.push_back(img->pixels[i] & 0xFFFFFF);
        image_free(img);
        return out;
    }

    /* Mean brightness (0..255) of a screenshot's body. */
    unsigned int brightness(const std::string &name)
    {
        std::vector<uint32_t> px = body(name);
        unsigned long long sum = 0;
        for (uint32_t p : px)
            sum += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
        return px.empty() ? 0 : (unsigned int)(sum / (3 * px.size()));
    }

    static std::string tag(const std::string &config, const std::string &name)
    {
        size_t a = config.find("<" + name + ">");
        size_t b = config.find("</" + name + ">");
        if (a == std::string::npos || b == std::string::npos)
            return "?";
        a += name.size() + 2;
        return config.substr(a, b - a);
    }
};

using orvo_test::script_lines;

TEST_F(Player, FirstRunAsksLanguageThenLibrary)
{
    ASSERT_FALSE(file_exists(prog + "/config.txt"));
    std::string script = script_lines(400, {
        "shot languages",
        "press 0x10",        /* onto "English" */
        "shot english",
        "press 0x2000",      /* choose it: the library question */
        "shot question",
        "press 0x4",         /* back to the languages */
        "shot back",
        "press 0x10",
        "press 0x2000",
        "press 0x10",        /* onto "No" */
        "press 0x2000",
        "shot menu",
        "press 0x100",
    });
    EXPECT_EQ(run(script), 0) << err;
    using orvo_test::expect_list;
    using orvo_test::expect_text;
    using orvo_test::read_shot;
    ASSERT_TRUE(orvo_test::reference_font_ready(orvo_test::dist_dir()));
    const std::vector<std::string> languages = {"한국어", "English", "日本語"};
    const std::string ask_language = "Select youb language.";
    orvo_test::Shot first = read_shot(shots + "/languages.png");
    expect_list(first, "Welcome!", languages, 0);
    expect_text(first, orvo_test::kListPath, ask_language, 12, orvo_test::kListPathText);
    orvo_test::Shot english = read_shot(shots + "/english.png");
    expect_list(english, "Welcome!", languages, 1);
    expect_text(english, orvo_test::kListPath, ask_language, 12, orvo_test::kListPathText);
    orvo_test::Shot question = read_shot(shots + "/question.png");
    expect_list(question, "Welcome!", {"Yes", "No"}, 0);
    expect_text(question, orvo_test::kListPath, "Do you want to update the media library now?", 12,
                orvo_test::kListPathText);
    /* Back shows the language list with the cursor on the first entry. */
    expect_list(read_shot(shots + "/back.png"), "Welcome!", languages, 0);
    EXPECT_EQ(body("back"), body("languages"));
    orvo_test::Shot menu = read_shot(shots + "/menu.png");
    expect_list(menu, "主菜单", kMainMenu, 0);
    expect_text(menu, orvo_test::kListPath, "Orvo Player " ORVO_VERSION " <..TAVIK..汉化..>", 12,
                orvo_test::kListPathText);
    std::string config = read_file(prog + "/config.txt");
    EXPECT_EQ(tag(config, "lang"), "en");
    /* "No" starts no scan: no error message about it either. */
    EXPECT_EQ(err.find("error scanning"), std::string::npos) << err;
}

TEST_F(Player, SettingsAreAppliedAndSaved)
{
    /* A configuration exists: the main menu comes first. */
    std::string cfg_script = script_lines(400, {"press 0x100"});
    ASSERT_EQ(run(cfg_script), 0) << err;
    ASSERT_TRUE(file_exists(prog + "/config.txt"));

    std::string script = script_lines(400, {
        "press 0x1",         /* "设置": up from the first entry wraps to the last */
        "press 0x2000",
        "shot settings",
        "press 0x2000",      /* playback order: shuffle -> normal */
        "press 0x1",
        "press 0x1",
        "press 0x2000",
        "press 0x10",        /* display-off time: 30 s -> 1 min */
        "press 0x2000",
        "press 0x10",
        "press 0x2000",
        "press 0x10",
        "press 0x10",        /* list skin: Aqua -> Night */
        "press 0x2000",
        "shot skins",
        "press 0x1",
        "press 0x2000",
        "shot night",
        "press 0x100",
    });
    EXPECT_EQ(run(script), 0) << err;
    std::string config = read_file(prog + "/config.txt");
    EXPECT_EQ(tag(config, "playback_order"), "normal");
    EXPECT_EQ(tag(config, "display_off_timeout"), "60");
    EXPECT_EQ(tag(config, "skin_list"), "skins/Night");
    EXPECT_EQ(tag(config, "skin_play"), "skins/Aqua_Ver0.4.zip");
    /* The Night skin is dark, the Aqua one light. */
    EXPECT_GT(brightness("skins"), 150u);
    EXPECT_LT(brightness("night"), 100u);
    /* The settings at the top (the full rebuild of the library last), then
     * the list skins (folders first) with the cursor on the one in use. */
    ASSERT_TRUE(orvo_test::reference_font_ready(orvo_test::dist_dir()));
    orvo_test::expect_list(orvo_test::read_shot(shots + "/settings.png"), "设置",
                           {"播放模式", "自动关屏", "播放皮肤", "菜单皮肤", "语言", "自动关机",
                            "重建媒体库"},
                           0);
    orvo_test::expect_list(orvo_test::read_shot(shots + "/skins.png"), "设置",
                           {"Night", "Aqua_Ver0.4.zip"}, 1);
}

}  // namespace
