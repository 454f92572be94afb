/* The playback orders of list_cur_playlist_go, one table: many steps forward
 * and back through a playlist of real files in normal, repeat and shuffle
 * order (and an unknown order, which repeats), with a fixed seed of the C
 * random generator. Every step must start the entry the order names; over
 * the run the test collects, for every entry, the entries that followed it,
 * and compares them with what the order allows. */
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/playback/playback_test_util.h"

using orvo_test::playback_fixture;
using playback_test::PlaybackTest;

namespace {

class PlaybackOrder : public PlaybackTest {
protected:
    /* n distinct paths, each a link to the same short MP3 file. */
    std::vector<std::string> make_entries(unsigned int n)
    {
        std::vector<std::string> paths;
        for (unsigned int i = 0; i < n; i++) {
            std::string p = dir / ("entry" + std::to_string(i) + ".mp3");
            std::error_code ec;
            std::filesystem::create_symlink(playback_fixture("first.mp3"), p, ec);
            EXPECT_FALSE(ec) << p;
            paths.push_back(p);
        }
        return paths;
    }
    int index_of(const std::vector<std::string> &paths) const
    {
        for (size_t i = 0; i < paths.size(); i++)
            if (paths[i] == play_fpath)
                return (int)i;
        return -1;
    }
};

/* The entries allowed to follow entry i of n by the order. */
std::set<int> allowed_after(int order, int step, int i, int n)
{
    if (order == 0)
        return {((i + step) % n + n) % n};
    if (order == 2) {
        if (n == 1)
            return {0};
        std::set<int> others;
        for (int j = 0; j < n; j++)
            if (j != i)
                others.insert(j);
        return others;
    }
    return {i}; /* repeat, and any other value */
}

TEST_F(PlaybackOrder, EveryStepStartsWhatTheOrderNamesAndShuffleReachesEveryOther)
{
    struct Case {
        const char *name;
        int order;
        int step;
        unsigned int n;
        unsigned int seed;
        int steps;
    };
    const Case cases[] = {
        {"normal next", 0, +1, 5, 1, 12},
        {"normal previous", 0, -1, 5, 1, 12},
        {"repeat next", 1, +1, 5, 1, 6},
        {"repeat previous", 1, -1, 5, 1, 6},
        {"unknown order repeats", 7, +1, 4, 1, 6},
        {"shuffle next", 2, +1, 5, 1, 200},
        {"shuffle previous", 2, -1, 5, 1, 200},
        {"shuffle next, other seed", 2, +1, 4, 77, 200},
        {"shuffle of two", 2, +1, 2, 3, 20},
        {"shuffle of one", 2, -1, 1, 3, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        list_cur_playlist_clear();
        std::vector<std::string> paths = make_entries(c.n);
        for (const std::string &p : paths)
            ASSERT_EQ(list_cur_playlist_add(p.c_str(), nullptr, nullptr), 0);
        cfg_playback_order = c.order;
        srand(c.seed);
        ASSERT_EQ(play_begin(paths[0].c_str()), 0);
        std::map<int, std::set<int>> followers;
        int cur = 0;
        for (int k = 0; k < c.steps; k++) {
            uint32_t id = play_handle_id;
            ASSERT_EQ(list_cur_playlist_go(c.step), 0) << "step " << k;
            int next = index_of(paths);
            ASSERT_GE(next, 0) << play_fpath;
            /* The entry was started again from its beginning: closed, opened. */
            ASSERT_NE(play_handle, nullptr);
            EXPECT_EQ(play_handle_id, id + 2) << "step " << k;
            EXPECT_EQ(allowed_after(c.order, c.step, cur, (int)c.n).count(next), 1u)
                << "step " << k << ": " << cur << " -> " << next;
            followers[cur].insert(next);
            cur = next;
        }
        /* Every entry was left at least once, and by every way the order
         * allows: shuffle reached every other entry from each one. */
        unsigned int left = 0;
        for (int i = 0; i < (int)c.n; i++) {
            if (followers.count(i) == 0)
                continue;
            left++;
            EXPECT_EQ(followers[i], allowed_after(c.order, c.step, i, (int)c.n)) << "after " << i;
        }
        if (c.order == 0 || c.order == 2)
            EXPECT_EQ(left, c.n);
        else
            EXPECT_EQ(left, 1u);
        /* The playback order never moves the list's cursor. */
        EXPECT_EQ(list_cur_playlist->sel, -1);
        play_end();
        for (const std::string &p : paths)
            std::filesystem::remove(p);
    }
}

}  // namespace
