/* Shared set-up of the in-process playback tests: a temporary working
 * folder (for "current.m3u"), the decoders, an empty current playlist in
 * normal order and a stopped engine. */
#ifndef ORVO_PLAYBACK_TEST_UTIL_H
#define ORVO_PLAYBACK_TEST_UTIL_H

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "libs/audio/audio.h"
#include "player/library/library.h"
#include "player/lists/list_cur_playlist.h"
#include "player/playback/play.h"
#include "player/shell/config.h"
#include "tests/common/fixtures.h"
#include "tests/shell/test_util.h"

namespace playback_test {

class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        ASSERT_EQ(audio_init(), 0);
        play_end();
        play_fpath[0] = '\0';
        cfg_playback_order = 0;
        list_cur_playlist->init();
        list_cur_playlist_clear();
    }
    void TearDown() override
    {
        play_end();
        list_cur_playlist_clear();
        list_cur_playlist->exit();
        view_list_free(list_cur_playlist);
        list_cur_playlist->count = 0;
        audio_exit();
        EXPECT_EQ(chdir(old_cwd), 0);
    }
    /* Path list of the current playlist. */
    std::string queued() const
    {
        std::string s;
        const list_cur_playlist_entry *e = (const list_cur_playlist_entry *)list_cur_playlist_cur->data;
        for (unsigned int i = 0; i < list_cur_playlist_cur->count; i++)
            s += std::string(e[i].path) + "\n";
        return s;
    }

    shell_test::TempDir dir;
    char old_cwd[1024];
};

}  // namespace playback_test

#endif
