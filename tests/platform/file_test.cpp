/* Folder listings, path helpers, folder creation and tree removal, and the
 * fault seam of the file operations. Each test works in a fresh temporary
 * folder. */
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/velk_test.h"
#include "tests/common/test_util.h"

namespace {

// Fixture for the tests that touch the disk. SetUp makes the folder, at() turns a relative name
// into a path inside it, touch, folder and link fill it, and TearDown disarms faults and deletes
// the tree. The path tests below use plain TEST, since they work on text and create no files.
class FileTest : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/velk-file-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        // A test that stops early at an ASSERT may leave a fault armed, so it is cleared here
        // before the next test runs. The cleanup then uses the standard library rather than
        // file_remove, which is itself under test, and the error_code form reports failure without
        // throwing.
        velk_test_fault_reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string at(const std::string &rel) const { return dir + "/" + rel; }
    // An ASSERT in a helper returns from the helper alone. The calling test is marked as failed
    // but carries on.
    void touch(const std::string &rel, const char *text = "x")
    {
        FILE *f = fopen(at(rel).c_str(), "w");
        ASSERT_NE(f, nullptr) << rel;
        fputs(text, f);
        fclose(f);
    }
    // mkdir makes a single level, so a parent has to be created before its child.
    void folder(const std::string &rel) { ASSERT_EQ(mkdir(at(rel).c_str(), 0755), 0) << rel; }
    // The target is stored as given. A relative one is looked up from the folder holding the link,
    // and it need not exist.
    void link(const std::string &target, const std::string &rel)
    {
        ASSERT_EQ(symlink(target.c_str(), at(rel).c_str()), 0) << rel;
    }
    // lstat looks at the entry itself, so a broken link still counts as existing, and a removed
    // link counts as gone even while its target remains.
    static bool exists(const std::string &path)
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }
};

// Owns the three arrays of one file_list_dir call and frees them at the end of the scope. A copy
// would hold the same pointers and free them again, so keep each listing as a local object.
struct listing {
    int result = 0;
    char **names = nullptr;
    char **paths = nullptr;
    struct stat *extra = nullptr;
    // Starting at 99 means that a later count of 0 must have been written by file_list_dir.
    unsigned int count = 99, dirs = 99;

    listing(const char *d, file_filter filter)
    {
        result = file_list_dir(d, &names, &paths, &extra, &count, &dirs, filter);
    }
    // Runs after a failed or empty listing too, so file_free_dir has to cope with null arrays and
    // a count of 0.
    ~listing() { file_free_dir(names, paths, extra, count); }
    std::vector<std::string> name_list() const
    {
        std::vector<std::string> v;
        for (unsigned int i = 0; i < count; i++)
            v.push_back(names[i]);
        return v;
    }
};

// Holds copies of the strings, so the checks made after the listing do not depend on how long the
// filter's arguments stay valid.
struct filter_call {
    std::string name, path;
    mode_t mode;
    off_t size;
};
// The filter receives no context argument, so it records its calls in this global. A test must
// clear it before listing.
std::vector<filter_call> filter_calls;

// Nonzero keeps the entry. The call is recorded before the decision, so rejected entries are seen
// as well. The extension may be null, hence the check before strcmp, which is case-sensitive.
int keep_dirs_and_mp3(const char *name, const char *path, const struct stat *st)
{
    filter_calls.push_back({name, path, st->st_mode, st->st_size});
    const char *ext = file_get_ext(name);
    return S_ISDIR(st->st_mode) || (ext && strcmp(ext, ".mp3") == 0);
}

int keep_nothing(const char *, const char *, const struct stat *)
{
    return 0;
}

TEST_F(FileTest, ListOrderFoldersFirstDotDotFirstSorted)
{
    folder("b_dir");
    folder("A_dir");
    folder("-dir");   /* sorts before ".." in byte order */
    link("b_dir", "link_dir");
    link("missing", "broken");
    touch("c.txt");
    touch("a.mp3");
    touch("Z.flac");

    listing l(dir.c_str(), nullptr);
    ASSERT_EQ(l.result, 0);
    // Within each group names sort by byte value, so capitals come before small letters: "A_dir"
    // before "b_dir", "Z.flac" before "a.mp3". "link_dir" is grouped by its target and counts as a
    // folder, while "broken" has no target and falls among the files.
    std::vector<std::string> want = {"..", "-dir", "A_dir", "b_dir", "link_dir",
                                     "Z.flac", "a.mp3", "broken", "c.txt"};
    EXPECT_EQ(l.name_list(), want);
    EXPECT_EQ(l.dirs, 5u);
    // The first l.dirs entries, here 0 to 4, must be the folders. The path of ".." is the folder
    // plus "/..", not the resolved parent.
    for (unsigned int i = 0; i < l.count; i++) {
        EXPECT_EQ(std::string(l.paths[i]), at(l.names[i]));
        EXPECT_EQ(S_ISDIR(l.extra[i].st_mode) != 0, i < l.dirs) << l.names[i];
    }
    EXPECT_TRUE(S_ISLNK(l.extra[7].st_mode)) << "a broken link keeps its own status";
}

TEST_F(FileTest, ListFilterGetsNamePathAndStatus)
{
    folder("sub");
    touch("song.mp3", "12345");
    touch("notes.txt");
    filter_calls.clear();

    listing l(dir.c_str(), keep_dirs_and_mp3);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.name_list(), (std::vector<std::string>{"..", "sub", "song.mp3"}));
    EXPECT_EQ(l.dirs, 2u);
    // The four calls are "..", "sub", "song.mp3" and "notes.txt". The parent entry passes through
    // the filter like the rest, and "." is not offered.
    ASSERT_EQ(filter_calls.size(), 4u);
    for (const filter_call &c : filter_calls) {
        EXPECT_EQ(c.path, at(c.name));
        if (c.name == "sub" || c.name == "..") {
            EXPECT_TRUE(S_ISDIR(c.mode)) << c.name;
        }
        if (c.name == "song.mp3") {
            EXPECT_EQ(c.size, 5);
        }
    }
}

TEST_F(FileTest, ListEdgeCases)
{
    /* A folder ending in "/" gives no doubled separator. */
    touch("f");
    {
        listing l((dir + "/").c_str(), nullptr);
        ASSERT_EQ(l.result, 0);
        // The two entries are ".." at index 0 and "f" at index 1.
        ASSERT_EQ(l.count, 2u);
        EXPECT_EQ(std::string(l.paths[1]), at("f"));
    }
    /* Nothing kept: success with no entries, freed like any listing. */
    {
        listing l(dir.c_str(), keep_nothing);
        EXPECT_EQ(l.result, 0);
        EXPECT_EQ(l.count, 0u);
        EXPECT_EQ(l.dirs, 0u);
    }
    /* A missing folder fails and leaves nothing to free. */
    {
        listing l(at("missing").c_str(), nullptr);
        EXPECT_EQ(l.result, -1);
        EXPECT_EQ(l.names, nullptr);
        EXPECT_EQ(l.paths, nullptr);
        EXPECT_EQ(l.extra, nullptr);
        EXPECT_EQ(l.count, 0u);
    }
    /* The root has no parent entry. */
    {
        listing l("/", nullptr);
        ASSERT_EQ(l.result, 0);
        ASSERT_GT(l.dirs, 0u);
        for (unsigned int i = 0; i < l.count; i++) {
            EXPECT_STRNE(l.names[i], "..");
            EXPECT_EQ(std::string(l.paths[i]), std::string("/") + l.names[i]);
        }
    }
}

/* Heap bytes in use (the allocator's own count); false where the C library
 * keeps no such count (musl). */
bool heap_in_use(size_t *bytes)
{
#ifdef __GLIBC__
    struct mallinfo2 mi = mallinfo2();
    *bytes = mi.uordblks + mi.hblkhd;
    return true;
#else
    *bytes = 0;
    return false;
#endif
}

/* Only the outputs asked for are made, each one block: a listing of names
 * holds a pointer and the name's text an entry (a copy of each name of its
 * own cost 40 bytes for these 7-byte names), the same names in the same
 * order as a full listing. */
TEST_F(FileTest, ListMakesOnlyWhatIsAskedForInOneBlock)
{
    const unsigned int files = 20000;
    for (unsigned int i = 0; i < files; i++) {
        char name[16];
        snprintf(name, sizeof name, "f%05u", i);
        int fd = open(at(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    char **names = nullptr, **paths = nullptr;
    unsigned int count = 0, dirs = 0;
    size_t before, after;
    bool counted = heap_in_use(&before);
    ASSERT_EQ(file_list_dir(dir.c_str(), &names, nullptr, nullptr, &count, &dirs, nullptr), 0);
    counted = heap_in_use(&after) && counted;
    ASSERT_EQ(count, files + 1);
    if (counted) {
        size_t held = after - before;
        EXPECT_LE(held, (size_t)count * (sizeof(char *) + 7) + 8192) << held / count << " bytes an entry";
    }
    ASSERT_EQ(file_list_dir(dir.c_str(), nullptr, &paths, nullptr, nullptr, nullptr, nullptr), 0);
    {
        listing full(dir.c_str(), nullptr);
        ASSERT_EQ(full.result, 0);
        ASSERT_EQ(full.count, count);
        EXPECT_EQ(full.dirs, dirs);
        for (unsigned int i = 0; i < count; i++) {
            ASSERT_STREQ(names[i], full.names[i]);
            ASSERT_STREQ(paths[i], full.paths[i]);
        }
    }
    file_free_dir(names, nullptr, nullptr, count);
    file_free_dir(nullptr, paths, nullptr, count);
    if (!counted)
        GTEST_SKIP() << "the listings were compared, but not the memory they hold: this C library "
                        "counts no heap bytes in use (glibc's mallinfo2)";
}

/* A folder with more entries than a listing keeps (possible on file
 * systems other than FAT): FILE_LIST_MAX_ENTRIES of them, ".." among them,
 * each once, sorted as ever. */
TEST_F(FileTest, ListKeepsAtMostTheBound)
{
    for (unsigned int i = 0; i < FILE_LIST_MAX_ENTRIES + 10; i++) {
        char name[16];
        snprintf(name, sizeof name, "f%05u", i);
        int fd = open(at(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    listing l(dir.c_str(), nullptr);
    ASSERT_EQ(l.result, 0);
    ASSERT_EQ(l.count, FILE_LIST_MAX_ENTRIES);
    EXPECT_EQ(l.dirs, 1u);
    EXPECT_STREQ(l.names[0], "..");
    for (unsigned int i = 2; i < l.count; i++)
        ASSERT_LT(strcmp(l.names[i - 1], l.names[i]), 0) << i;
}

TEST(FilePath, BasenameAndDirname)
{
    struct {
        const char *path, *base, *dir;
    } cases[] = {
        {"a/b/", "b", "a"},   {"/a", "a", "/"},     {"a", "a", "."},
        {"/", "/", "/"},      {"", ".", "."},       {"//", "/", "/"},
        {"a//b", "b", "a"},   {"/a/b//", "b", "/a"}, {"//a", "a", "/"},
        {"./a", "a", "."},    {"/x/y/z", "z", "/x/y"},
    };
    for (const auto &c : cases) {
        // Both functions get a writable copy of their own, so a change made in place by one cannot
        // affect the other.
        std::string b = c.path, d = c.path;
        EXPECT_STREQ(file_basename(&b[0]), c.base) << '"' << c.path << '"';
        EXPECT_STREQ(file_dirname(&d[0]), c.dir) << '"' << c.path << '"';
    }
}

// An ordinary name is cancelled by a following "..". In "a/../../b" the first ".." removes "a",
// the second has nothing left to remove and stays, giving "../b". In an absolute path such a
// surplus ".." is dropped at the root. Names like "..." and "..b" are ordinary.
TEST(FilePath, Resolve)
{
    struct {
        const char *path, *want;
    } cases[] = {
        {"/a/./b/../c/", "/a/c"}, {"a/b/../../..", ".."},  {"../../a", "../../a"},
        {"/..", "/"},             {"/../a", "/a"},         {"//a//b", "/a/b"},
        {"/", "/"},               {".", "."},              {"./", "."},
        {"a/..", "."},            {"", ""},                {"a/../../b", "../b"},
        {"../a/../b", "../b"},    {".../..b/.c", ".../..b/.c"}, {"a/b/c/../../d", "a/d"},
        {"/a/b/../../../..", "/"},
    };
    for (const auto &c : cases) {
        std::string p = c.path;
        EXPECT_EQ(file_resolve_path(&p[0]), 0);
        // The result is written into p, whose size() keeps the old length. Comparing through
        // c_str() stops at the new terminator.
        EXPECT_STREQ(p.c_str(), c.want) << '"' << c.path << '"';
    }
}

TEST(FilePath, AbsoluteAndExtension)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string here = cwd;
    char out[4096];
    ASSERT_EQ(file_get_absolute_path("x/../y/./", out, sizeof out), 0);
    // At the root the joined text would start with two slashes, so that case is spelled out.
    EXPECT_EQ(std::string(out), here == "/" ? "/y" : here + "/y");
    // Here an empty path means the current folder, whereas file_resolve_path leaves it empty.
    ASSERT_EQ(file_get_absolute_path("", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), here);
    ASSERT_EQ(file_get_absolute_path("/a/../b//", out, sizeof out), 0);
    EXPECT_STREQ(out, "/b");
    /* The result may go into the text it came from. */
    strcpy(out, "/p/./q/..");
    ASSERT_EQ(file_get_absolute_path(out, out, sizeof out), 0);
    EXPECT_STREQ(out, "/p");
    // The terminator counts towards the size: "/abcd" needs 6 bytes and fails, "/abc" needs
    // exactly 5 and fits.
    char small[5];
    EXPECT_EQ(file_get_absolute_path("/abcd", small, sizeof small), -1);
    EXPECT_EQ(file_get_absolute_path("/abc", small, sizeof small), 0);
    EXPECT_STREQ(small, "/abc");

    EXPECT_TRUE(file_is_absolute_path("/a"));
    EXPECT_FALSE(file_is_absolute_path("a/b"));
    EXPECT_FALSE(file_is_absolute_path(""));

    struct {
        const char *path, *ext;
    } exts[] = {
        {".tar.gz", ".gz"}, {"a.b/c", nullptr}, {".hidden", nullptr}, {"x.", "."},
        {"dir/song.MP3", ".MP3"}, {"noext", nullptr}, {"a.b/.c", nullptr}, {"", nullptr},
    };
    // Only the last path component is searched, and a dot that starts it does not begin an
    // extension. So "a.b/c" and ".hidden" have none, while ".tar.gz" gives ".gz" and "x." gives
    // the bare dot.
    for (const auto &e : exts) {
        char *got = file_get_ext(e.path);
        if (!e.ext) {
            EXPECT_EQ(got, nullptr) << e.path;
        } else {
            ASSERT_NE(got, nullptr) << e.path;
            EXPECT_STREQ(got, e.ext);
            EXPECT_EQ(got, strrchr(e.path, '.')) << "points into the path";
        }
    }
}

TEST_F(FileTest, MkdirCreatesParents)
{
    EXPECT_EQ(file_mkdir(at("a/b/c").c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(at("a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(file_mkdir(at("a/b/c").c_str()), 0) << "an existing folder is success";
    EXPECT_EQ(file_mkdir(at("a//d/").c_str()), 0);
    EXPECT_TRUE(exists(at("a/d")));
    touch("plain");
    // An existing entry is success only when it is a folder. A plain file fails, both as the
    // target and as a parent.
    EXPECT_EQ(file_mkdir(at("plain").c_str()), -1);
    EXPECT_EQ(file_mkdir(at("plain/sub").c_str()), -1);
}

TEST_F(FileTest, RemoveNeverLeavesTheTree)
{
    folder("outside");
    touch("outside/keep.txt");
    folder("tree");
    folder("tree/sub");
    folder("tree/sub/deeper");
    touch("tree/f");
    touch("tree/sub/g");
    touch("tree/sub/deeper/h");
    link(at("outside"), "tree/link_out");
    link(at("outside"), "tree/sub/link_out2");
    link(at("outside/keep.txt"), "tree/link_file");

    EXPECT_EQ(file_remove(at("tree").c_str()), 0);
    EXPECT_FALSE(exists(at("tree")));
    EXPECT_TRUE(exists(at("outside/keep.txt")));

    /* A link given itself, even with a trailing slash, goes as a link. */
    link(at("outside"), "link");
    // With the slash kept, a system call would follow the link into "outside", so the slash has to
    // be dropped before the entry is examined.
    EXPECT_EQ(file_remove(at("link/").c_str()), 0);
    EXPECT_FALSE(exists(at("link")));
    EXPECT_TRUE(exists(at("outside/keep.txt")));

    EXPECT_EQ(file_remove(at("outside/keep.txt").c_str()), 0);
    EXPECT_FALSE(exists(at("outside/keep.txt")));
    EXPECT_EQ(file_remove(at("outside").c_str()), 0);
    // The folder is already gone, and removing a missing path is an error.
    EXPECT_EQ(file_remove(at("outside").c_str()), -1);
    // This names the real root, so the refusal must come before any entry is deleted.
    EXPECT_EQ(file_remove("/"), -1);
}

TEST_F(FileTest, FaultSeamFailsExactlyTheChosenCalls)
{
    touch("f");
    std::string f = at("f");
    // Fail one call starting with the second: call 1 opens, call 2 fails, calls 3 and 4 open
    // again.
    velk_test_fault("file_fopen", 2, 1);
    bool opened[4];
    for (bool &o : opened) {
        FILE *fp = file_fopen(f.c_str(), "rb");
        o = fp != nullptr;
        if (fp)
            fclose(fp);
    }
    EXPECT_TRUE(opened[0]);
    EXPECT_FALSE(opened[1]);
    EXPECT_TRUE(opened[2]);
    EXPECT_TRUE(opened[3]);

    /* count -1: every call from nth on, until cleared with nth 0. */
    velk_test_fault("file_open", 1, -1);
    EXPECT_EQ(file_open(f.c_str(), 0), -1);
    EXPECT_EQ(file_open(f.c_str(), 0), -1);
    EXPECT_EQ(file_mkdir(at("other").c_str()), 0) << "other operations are not touched";
    velk_test_fault("file_open", 0, 0);
    int fd = file_open(f.c_str(), 0);
    ASSERT_GE(fd, 0);
    // The caller passed 0, so close-on-exec is set by file_open itself.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    close(fd);

    velk_test_fault("file_remove", 1, 1);
    velk_test_fault("file_rename", 1, 1);
    EXPECT_EQ(file_remove(f.c_str()), -1);
    EXPECT_EQ(file_rename(f.c_str(), at("g").c_str()), -1);
    // An injected failure must act before the real operation, so the file is neither removed nor
    // renamed.
    EXPECT_TRUE(exists(f));
    velk_test_fault_reset();
    EXPECT_EQ(file_rename(f.c_str(), at("g").c_str()), 0);
    EXPECT_TRUE(exists(at("g")));
}

/* Only regular files open, each kind of other entry is refused at once (a
 * FIFO without a writer would block a plain open forever), and the
 * descriptor that is handed out reads as usual (blocking, close-on-exec). */
TEST_F(FileTest, OpenRegularRefusesEverythingElseWithoutBlocking)
{
    touch("f", "abc");
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(at("d").c_str(), 0755), 0);
    ASSERT_EQ(symlink(at("f").c_str(), at("link").c_str()), 0);
    ASSERT_EQ(symlink(at("fifo").c_str(), at("fifo-link").c_str()), 0);
    struct Case {
        std::string path;
        bool opens;
    };
    // Links are judged by their target: "link" leads to a regular file and opens, "fifo-link"
    // leads to a FIFO and is refused. Both openers below run through the same cases.
    const Case cases[] = {
        {at("f"), true},          {at("link"), true},  {at("fifo"), false},
        {at("fifo-link"), false}, {at("d"), false},    {"/dev/null", false},
        {at("missing"), false},
    };
    for (const Case &c : cases) {
        int fd = file_open_regular(c.path.c_str());
        EXPECT_EQ(fd >= 0, c.opens) << c.path;
        if (fd >= 0) {
            // If the opener uses O_NONBLOCK to avoid waiting on a FIFO, it has to clear the flag
            // before handing out the descriptor.
            EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.path;
            EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << c.path;
            char buf[8];
            EXPECT_EQ(read(fd, buf, sizeof buf), 3) << c.path;
            close(fd);
        }
        FILE *fp = file_fopen_regular(c.path.c_str());
        EXPECT_EQ(fp != nullptr, c.opens) << c.path;
        if (fp) {
            // Zero-filled, so the three bytes read are followed by a terminator for the string
            // comparison.
            char buf[8] = "";
            EXPECT_EQ(fread(buf, 1, sizeof buf, fp), 3u) << c.path;
            EXPECT_STREQ(buf, "abc");
            fclose(fp);
        }
    }
    EXPECT_EQ(file_open_regular(nullptr), -1);
    // Armed after the loop so that its calls are unaffected. The same path opened there, so the
    // failure comes from the fault.
    velk_test_fault("file_open_regular", 1, 1);
    EXPECT_EQ(file_open_regular(at("f").c_str()), -1);
}

/* The steps of durable writes, as the test hook reports them, with what the
 * file being replaced held at each step. */
struct sync_step {
    std::string step, path, target;
};
std::vector<sync_step> sync_steps;
std::string sync_target;

void record_sync_step(const char *step, const char *path)
{
    sync_steps.push_back({step, path ? path : "(stream)", orvo_test::read_file(sync_target)});
}

/* The new bytes are on the disk before they take the file's name, and the
 * folder that holds the new name is synced after the rename; the file holds
 * the old bytes until the rename. */
TEST_F(FileTest, DurableWriteSyncsTheFileThenRenamesThenSyncsTheFolder)
{
    touch("f", "old");
    sync_target = at("f");
    sync_steps.clear();
    file_test_set_sync_hook(record_sync_step);
    EXPECT_EQ(file_write_durable(at("f").c_str(), "new", 3), 0);
    /* A stream synced by its writer (one that streams its bytes). */
    FILE *s = fopen(at("g").c_str(), "wb");
    ASSERT_NE(s, nullptr);
    fputs("streamed", s);
    EXPECT_EQ(file_sync(s), 0);
    fclose(s);
    file_test_set_sync_hook(nullptr);
    ASSERT_EQ(sync_steps.size(), 4u);
    EXPECT_EQ(sync_steps[0].step + " " + sync_steps[0].path + " " + sync_steps[0].target,
              "sync " + at("f.tmp") + " old");
    EXPECT_EQ(sync_steps[1].step + " " + sync_steps[1].path + " " + sync_steps[1].target,
              "rename " + at("f") + " new");
    EXPECT_EQ(sync_steps[2].step + " " + sync_steps[2].path + " " + sync_steps[2].target,
              "sync_folder " + dir + " new");
    EXPECT_EQ(sync_steps[3].step + " " + sync_steps[3].path, "sync (stream)");
    EXPECT_EQ(orvo_test::read_file(at("f")), "new");
    EXPECT_EQ(orvo_test::read_file(at("g")), "streamed");
    EXPECT_FALSE(exists(at("f.tmp")));
    /* An empty file is a file too. */
    EXPECT_EQ(file_write_durable(at("f").c_str(), nullptr, 0), 0);
    EXPECT_EQ(orvo_test::read_file(at("f")), "");
}

/* Whichever step fails, the old file stays whole and no temporary file is
 * left behind (a folder in the way of the temporary name is not removed). */
TEST_F(FileTest, DurableWriteFailuresKeepTheOldFile)
{
    struct Case {
        const char *what;
        const char *fault;     /* operation made to fail, or none */
        bool tmp_is_folder;    /* "f.tmp" is a folder of the user's */
    };
    const Case cases[] = {
        {"temporary file not made", "file_fopen", false},
        {"sync fails (card full or failing)", "file_sync", false},
        {"rename fails", "file_rename", false},
        {"temporary name taken by a folder", nullptr, true},
    };
    for (const Case &c : cases) {
        touch("f", "old");
        if (c.tmp_is_folder)
            folder("f.tmp");
        if (c.fault)
            velk_test_fault(c.fault, 1, 1);
        EXPECT_EQ(file_write_durable(at("f").c_str(), "new", 3), -1) << c.what;
        velk_test_fault_reset();
        EXPECT_EQ(orvo_test::read_file(at("f")), "old") << c.what;
        struct stat st;
        bool tmp = lstat(at("f.tmp").c_str(), &st) == 0;
        EXPECT_EQ(tmp, c.tmp_is_folder) << c.what;
        EXPECT_TRUE(!tmp || S_ISDIR(st.st_mode)) << c.what;
        std::error_code ec;
        std::filesystem::remove_all(at("f.tmp"), ec);
    }
    /* A folder that does not exist holds no file, old or new. */
    EXPECT_EQ(file_write_durable(at("none/f").c_str(), "new", 3), -1);
    EXPECT_FALSE(exists(at("none")));
}

}  // namespace
