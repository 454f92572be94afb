/* The file browser: what it lists, going up with the cursor on the folder
 * just left, queueing a folder tree, selecting a file, its start folder. */
#include <string.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "player/lists/list_files.h"
#include "player/shell/view.h"
#include "tests/playback/playback_test_util.h"

using orvo_test::playback_fixture;
using playback_test::PlaybackTest;
using shell_test::write_file;

namespace fs = std::filesystem;

namespace {

class Browser : public PlaybackTest {
protected:
    void SetUp() override
    {
        PlaybackTest::SetUp();
        root = dir / "music";
        fs::create_directories(root + "/A/deep");
        fs::create_directories(root + "/B");
        auto copy = copy_fixture;
        copy("first.mp3", root + "/A/deep/a1.mp3");
        copy("first.mp3", root + "/A/a2.mp3");
        copy("second.mp3", root + "/B/b1.mp3");
        copy("low.mp3", root + "/x.mp3");
        copy("low.mp3", root + "/y.MP3");
        write_file(root + "/list.M3U", "x.mp3\n");
        write_file(root + "/notes.txt", "text");
        snprintf(cfg_library_path, sizeof cfg_library_path, "%s", root.c_str());
        list_files->init();
    }
    void TearDown() override
    {
        view_list_free(list_files);
        list_files->exit();
        PlaybackTest::TearDown();
    }
    std::string items() const
    {
        std::string s;
        for (unsigned int i = 0; i < list_files->count; i++)
            s += std::string(list_files->items[i]) + "|";
        return s;
    }
    int index_of(const std::string &item) const
    {
        for (unsigned int i = 0; i < list_files->count; i++)
            if (item == list_files->items[i])
                return (int)i;
        return -1;
    }
    static void copy_fixture(const std::string &from, const std::string &to)
    {
        fs::create_directories(fs::path(to).parent_path());
        fs::copy_file(playback_fixture(from), to, fs::copy_options::overwrite_existing);
    }
    std::string root;
    view v = {};
};

TEST_F(Browser, ListsFoldersInBracketsAndMediaInAnyCase)
{
    EXPECT_STREQ(list_files_dpath, root.c_str());
    // Folders come before files, and notes.txt is left out because it is not media.
    EXPECT_EQ(items(), "[..]|[A]|[B]|list.M3U|x.mp3|y.MP3|");
    EXPECT_STREQ(list_files->title, "文件");
    EXPECT_EQ(list_files->sel, 0);
}

TEST_F(Browser, UpByEntryAndByBackReturnsToTheFolderLeft)
{
    // The second pass relies on the first having returned to root, where [B] is listed again.
    for (int by_back = 0; by_back < 2; by_back++) {
        SCOPED_TRACE(by_back);
        ASSERT_EQ(list_files->action(&v, list_files, index_of("[B]"), 0), 0);
        EXPECT_EQ(std::string(list_files_dpath), root + "/B");
        EXPECT_EQ(list_files->sel, 0);
        int r = by_back ? list_files->action(&v, list_files, -1, 0)
                        : list_files->action(&v, list_files, index_of("[..]"), 0);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(std::string(list_files_dpath), root);
        // [B] is at index 2, after [..] and [A], so a cursor merely reset to 0 would fail here.
        EXPECT_EQ(list_files->sel, index_of("[B]"));
    }
}

TEST_F(Browser, CodeTwoQueuesTheTreeDepthFirstAndStartsItsFirstFile)
{
    ASSERT_EQ(list_files->action(&v, list_files, -1, 0), 0);   /* up to the temp folder */
    ASSERT_EQ(list_files->action(&v, list_files, index_of("[music]"), 2), 0);
    // Subfolders come before the files beside them, at each level. list.M3U is not expanded: its
    // x.mp3 would otherwise make a sixth entry.
    EXPECT_EQ(queued(), root + "/A/deep/a1.mp3\n" + root + "/A/a2.mp3\n" + root + "/B/b1.mp3\n" + root +
                            "/x.mp3\n" + root + "/y.MP3\n");
    EXPECT_EQ(std::string(play_fpath), root + "/A/deep/a1.mp3");
    EXPECT_NE(play_handle, nullptr);
    EXPECT_EQ(list_cur_playlist->count, 5u);
}

struct LoopCase {
    const char *name;
    std::vector<std::pair<const char *, const char *>> links;  /* name in loop/, target */
    const char *queued;  /* below loop/, in order */
};

/* Links that lead back into the tree queue nothing twice: each real
 * folder is entered once, by the first path met (listing order). The
 * cases that queued a track once per path come first, so that without
 * that rule the table fails before the two links to "." that never end. */
TEST_F(Browser, CodeTwoEntersEachRealFolderOnce)
{
    const LoopCase cases[] = {
        {"one link to \".\"", {{"a", "."}}, "t.mp3\n"},
        {"one link to \"..\"", {{"up", ".."}}, "t.mp3\n"},
        {"two links to one folder", {{"a", "../../real"}, {"b", "../../real"}},
         "a/r.mp3\nt.mp3\n"},
        {"two links to \".\"", {{"a", "."}, {"b", "."}}, "t.mp3\n"},
    };
    copy_fixture("first.mp3", dir / "real/r.mp3");
    for (const LoopCase &c : cases) {
        SCOPED_TRACE(c.name);
        /* ".." of loop holds nothing but loop. */
        std::string loop = dir / "nest/loop";
        fs::remove_all(loop);
        copy_fixture("second.mp3", loop + "/t.mp3");
        for (const auto &link : c.links)
            fs::create_directory_symlink(link.second, loop + "/" + link.first);
        list_cur_playlist_clear();
        char first[512] = "";
        list_files_add_folder(loop.c_str(), first, sizeof first);
        std::string expected;
        for (const char *p = c.queued; *p;) {
            const char *end = strchr(p, '\n');
            expected += loop + "/" + std::string(p, end + 1);
            p = end + 1;
        }
        ASSERT_EQ(queued(), expected);
        EXPECT_EQ(std::string(first), expected.substr(0, expected.find('\n')));
    }
}

/* A tree of more folders than one queueing lists: the first
 * LIST_FILES_QUEUE_FOLDERS_MAX are queued (the tree's own folder counts),
 * the rest not, with a message. */
TEST_F(Browser, CodeTwoListsABoundedNumberOfFolders)
{
    std::string wide = dir / "wide";
    for (unsigned int i = 0; i < LIST_FILES_QUEUE_FOLDERS_MAX + 10; i++) {
        char name[32];
        snprintf(name, sizeof name, "/%05u", i);
        fs::create_directories(wide + name);
        write_file(wide + name + "/t.mp3", "");
    }
    list_cur_playlist_clear();
    list_files_add_folder(wide.c_str(), nullptr, 0);
    EXPECT_EQ(list_cur_playlist_cur->count, LIST_FILES_QUEUE_FOLDERS_MAX - 1);
    char last[32];
    snprintf(last, sizeof last, "/%05u/t.mp3\n", LIST_FILES_QUEUE_FOLDERS_MAX - 2);
    std::string q = queued();
    EXPECT_EQ(q.substr(q.size() - wide.size() - strlen(last)), wide + last);
}

TEST_F(Browser, PlayingAFileAndAPlaylist)
{
    /* A file no decoder opens: nothing is queued and the view stays. */
    write_file(root + "/bad.mp3", "not audio");
    // The file was written after init read the folder, so the list must be read again before it
    // can be selected.
    list_files->refresh();
    list_files_select_file((root + "/bad.mp3").c_str());
    EXPECT_EQ(list_files->action(&v, list_files, index_of("bad.mp3"), 0), 0);
    EXPECT_EQ(queued(), "");
    EXPECT_EQ(list_files->action(&v, list_files, index_of("y.MP3"), 2), 0);
    EXPECT_EQ(std::string(play_fpath), root + "/y.MP3");
    EXPECT_EQ(queued(), root + "/y.MP3\n");
    EXPECT_EQ(list_files->action(&v, list_files, index_of("list.M3U"), 2), 0);
    // The playlist's relative entry resolves against the playlist's own folder, and is queued
    // behind y.MP3 rather than replacing it.
    EXPECT_EQ(std::string(play_fpath), root + "/x.mp3");
    EXPECT_EQ(queued(), root + "/y.MP3\n" + root + "/x.mp3\n");
    EXPECT_EQ(list_files->action(&v, list_files, index_of("notes.txt"), 0), 0);
}

/* A file or folder whose name holds a line break is not queued: its line in
 * "current.m3u" would come back as two entries. The file still plays when
 * chosen; a folder of such files gets one message. */
TEST_F(Browser, NamesWithALineBreakAreNotQueued)
{
    fs::copy_file(playback_fixture("low.mp3"), root + "/two\nlines.mp3");
    fs::create_directories(root + "/C\rD");
    fs::copy_file(playback_fixture("first.mp3"), root + "/C\rD/c1.mp3");
    fs::copy_file(playback_fixture("second.mp3"), root + "/C\rD/c2.mp3");
    ASSERT_EQ(list_files_select_file((root + "/x.mp3").c_str()), 0);
    overlay_msg->exit();
    ASSERT_GE(index_of("two\nlines.mp3"), 0) << items();
    EXPECT_EQ(list_files->action(&v, list_files, index_of("two\nlines.mp3"), 2), 0);
    EXPECT_EQ(std::string(play_fpath), root + "/two\nlines.mp3");
    EXPECT_EQ(list_files->action(&v, list_files, index_of("[C\rD]"), 2), 0);
    EXPECT_EQ(list_files->action(&v, list_files, index_of("x.mp3"), 2), 0);
    EXPECT_EQ(queued(), root + "/x.mp3\n");
    EXPECT_EQ(shell_test::read_file(dir / "current.m3u"), root + "/x.mp3\r\n");
    /* Each refresh lets the message come once more: the file, the folder. */
    int told = 0;
    for (linked_node *n = overlay_msg_queue.first; n != nullptr; n = n->next)
        told += std::string(((const overlay_message *)n->item)->text) ==
                "A path with a line break cannot be queued.";
    EXPECT_EQ(told, 2);
    overlay_msg->exit();
}

TEST_F(Browser, SelectFileOpensItsFolderOrChangesNothing)
{
    ASSERT_EQ(list_files_select_file((root + "/B/b1.mp3").c_str()), 0);
    EXPECT_EQ(std::string(list_files_dpath), root + "/B");
    EXPECT_EQ(list_files->sel, index_of("b1.mp3"));
    const std::string before = items();
    // Now one path lacks only its file and the other its folder too; both must fail and leave /B
    // open.
    fs::remove(root + "/x.mp3");
    EXPECT_EQ(list_files_select_file((root + "/x.mp3").c_str()), -1);
    EXPECT_EQ(list_files_select_file((root + "/missing/z.mp3").c_str()), -1);
    EXPECT_EQ(std::string(list_files_dpath), root + "/B");
    EXPECT_EQ(items(), before);
    EXPECT_EQ(list_files->sel, index_of("b1.mp3"));
}

TEST_F(Browser, MissingLibraryFolderOpensTheRoot)
{
    snprintf(cfg_library_path, sizeof cfg_library_path, "%s", (root + "/gone").c_str());
    EXPECT_EQ(list_files_set_default_dpath(), 0);
    EXPECT_STREQ(list_files_dpath, "/");
    EXPECT_EQ(list_files->sel, 0);
    // The contents of / differ between machines, so only a non-empty list can be expected.
    EXPECT_GT(list_files->count, 0u);
}

}  // namespace
