/* The set-up of the end-to-end tests that run the real orvo-player: a
 * temporary folder with a copy of the built program folder in it ("prog"),
 * a configuration written there, and runs of the player with a key script,
 * headless, its standard error kept. Needs ORVO_TEST_DIST (the test's
 * CMakeLists.txt defines it). */
#ifndef ORVO_TEST_PLAYER_TEST_H
#define ORVO_TEST_PLAYER_TEST_H

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/config_text.h"
#include "tests/common/test_util.h"

namespace orvo_test {

/* Bounds a hung player; a normal run takes a few seconds. */
const int kPlayerRunLimitMs = 60000;

/* A test with its own program folder, copied from the built one before
 * each test (with no configuration in it). */
template <typename Base = ::testing::Test>
class PlayerTestOf : public Base {
protected:
    void SetUp() override
    {
        std::string dist = dist_dir();
        ASSERT_TRUE(file_exists(dist + "/orvo-player")) << "no player in " << dist;
        copy_program_folder(dist, prog);
    }

    void configure(const ConfigText &config) { write_file(prog + "/config.txt", config.text()); }

    /* Runs the player in prog with args, the key script and env, killed
     * after limit_ms; its standard error ends up in err. Exit status, or a
     * negative value when it did not end by itself (see run_player). */
    int run_script(const std::vector<std::string> &args, const std::string &script,
                   std::vector<std::pair<std::string, std::string>> env = {},
                   int limit_ms = kPlayerRunLimitMs)
    {
        return run_scripted(dir.path(), prog, args, script, std::move(env), &err, limit_ms);
    }

    TempDir dir;
    std::string prog = dir / "prog";
    std::string shots = dir / "shots";  /* for VELK_SHOTS */
    std::string err;
};

using PlayerTest = PlayerTestOf<>;

/* A key script for two tracks that play in a row: it quits half a second
 * after the second has ended by itself, once the output has played out
 * what it held of it (at most 20 s for each track to end). */
inline const char kQuitAfterTwoTracks[] = "0 wait ended 20000\n0 wait ended 20000\n500 press 0x100\n";

}  // namespace orvo_test

#endif
