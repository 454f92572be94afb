/* The scan's failure and stop paths: a scan whose BEGIN, DELETE or COMMIT
 * fails rolls back and leaves the shared connection usable with the old
 * library; a scan asked to stop (by library_scan_stop or library_close)
 * rolls back at its next file, and library_close never closes the
 * connection under it. The file open seam of libvelk holds the scan inside
 * the decoder's open of "m.mp3" (a file that is no MP3) until the test lets
 * it go. The same holds for the update, which also rolls back when memory
 * runs out. A FIFO in the library folder never holds a scan. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "platform/file.h"
#include "platform/velk_test.h"

#include "tests/common/alloc_fail.h"
#include "tests/library/library_fixture.h"

using namespace library_test;

namespace {

class ScanFailureTest : public LibraryTest {
protected:
    /* A library of one track "Old", then a tree that would give others. */
    void build_old_library()
    {
        write_mp3(music("old.mp3"), {"Old", "Someone", "Before", "G", "1990"});
        ASSERT_EQ(library_open(), 0);
        ASSERT_EQ(library_scan(), 0);
        ASSERT_EQ(query("SELECT name FROM orvop_tracks;"), (Rows{{"Old"}}));
        write_mp3(music("a.mp3"), {"A", "New", "After", "G", "2000"});
        write_mp3(music("z.mp3"), {"Z", "New", "After", "G", "2000"});
    }

    /* The old library is intact and the connection has no open transaction. */
    void expect_old_library_and_usable_connection()
    {
        EXPECT_EQ(query("SELECT name FROM orvop_tracks;"), (Rows{{"Old"}}));
        EXPECT_EQ(query("SELECT name FROM orvop_artists;"), (Rows{{"Someone"}}));
        EXPECT_EQ(count_rows("orvop_urls"), 1);
        EXPECT_EQ(db_exec(library_db, "BEGIN TRANSACTION;", NULL), 0) << db_err_msg;
        EXPECT_EQ(db_exec(library_db, "ROLLBACK TRANSACTION;", NULL), 0) << db_err_msg;
    }
};

struct LockCase {
    const char *name;
    bool on_library_db;  /* the statement runs on library_db itself */
    const char *hold;    /* what makes the scan's statement fail */
};

/* BEGIN fails inside an open transaction, a DELETE fails while another
 * connection holds the write lock, COMMIT fails while another connection
 * reads. Each time the scan rolls back, and once the lock is gone the next
 * scan succeeds on the same connection. */
TEST_F(ScanFailureTest, FailedBeginDeleteOrCommitRollsBack)
{
    static const LockCase cases[] = {
        {"begin", true, "BEGIN TRANSACTION;"},
        {"delete", false, "BEGIN IMMEDIATE;"},
        {"commit", false, "BEGIN; SELECT count(*) FROM orvop_version;"},
    };
    for (const LockCase &c : cases) {
        SCOPED_TRACE(c.name);
        build_old_library();
        if (HasFatalFailure())
            return;

        struct sqlite3 *other = c.on_library_db ? NULL : db_open("library.db");
        ASSERT_EQ(db_exec(c.on_library_db ? library_db : other, c.hold, NULL), 0) << db_err_msg;

        StderrCapture err;
        err.start();
        int result = library_scan();
        std::string messages = err.finish();
        EXPECT_EQ(result, -1);
        /* The files themselves went in without an error. */
        EXPECT_EQ(messages, "");

        if (other) {
            EXPECT_EQ(db_exec(other, "ROLLBACK;", NULL), 0);
            db_close(other);
        }
        expect_old_library_and_usable_connection();

        EXPECT_EQ(library_scan(), 0);
        EXPECT_EQ(query("SELECT name FROM orvop_tracks ORDER BY name;"),
                  (Rows{{"A"}, {"Old"}, {"Z"}}));
        library_close();
        std::filesystem::remove("library.db");
        std::filesystem::remove(music("a.mp3"));
        std::filesystem::remove(music("z.mp3"));
    }
}

/* A scan (library_scan, or the function given) on its own thread, held
 * inside the decoder's open of the file named by HeldScan (through the file
 * open seam) between a.mp3 and z.mp3 until release(). */
class HeldScan {
public:
    explicit HeldScan(const std::string &path, int (*scan)(void) = library_scan)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            path_ = path;
            held_ = false;
            released_ = false;
        }
        file_test_set_open_hook(hold);
        err_.start();
        thread_ = std::thread([this, scan] {
            result_ = scan();
            done_ = true;
            std::lock_guard<std::mutex> lock(mutex_);
            changed_.notify_all();
        });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(60), [this] { return held_ || done_; });
    }
    ~HeldScan()
    {
        if (thread_.joinable()) {
            release();
            thread_.join();
            err_.finish();
        }
        file_test_set_open_hook(nullptr);
    }
    bool held() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }
    /* The open goes on: the file is no MP3, the decoder fails and the scan
     * goes on. */
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    /* The scan's result and its standard error. */
    int join(std::string *messages)
    {
        release();
        thread_.join();
        *messages = err_.finish();
        return result_;
    }

private:
    /* The seam: the scan's open of the held path waits for release(). */
    static void hold(const char *path)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (path_ != path)
            return;
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [] { return released_; });
    }

    static std::mutex mutex_;
    static std::condition_variable changed_;
    static std::string path_;
    static bool held_;
    static bool released_;
    StderrCapture err_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    int result_ = 0;
};

std::mutex HeldScan::mutex_;
std::condition_variable HeldScan::changed_;
std::string HeldScan::path_;
bool HeldScan::held_;
bool HeldScan::released_;

TEST_F(ScanFailureTest, StoppedScanRollsBackAndKeepsTheOldLibrary)
{
    build_old_library();
    write_file(music("m.mp3"), "no MP3 here");

    std::string messages;
    {
        HeldScan scan(music("m.mp3"));
        ASSERT_TRUE(scan.held());
        /* One scan at a time: a second one is refused at once. */
        EXPECT_EQ(library_scan(), -1);
        /* The scan cannot leave while it is held: the wait runs out and the
         * request stays. */
        EXPECT_EQ(library_scan_stop(10), -1);
        scan.release();
        EXPECT_EQ(library_scan_stop(60000), 0);
        EXPECT_EQ(scan.join(&messages), -1);
    }
    /* It stopped right after the held file: z.mp3 was never reached. */
    EXPECT_EQ(messages, "error scanning file: " + music_ + "/m.mp3\n");
    expect_old_library_and_usable_connection();

    /* The request ended with that scan; the next one runs through. */
    std::filesystem::remove(music("m.mp3"));
    EXPECT_EQ(library_scan_stop(0), 0);
    EXPECT_EQ(library_scan(), 0);
    EXPECT_EQ(query("SELECT name FROM orvop_tracks ORDER BY name;"),
              (Rows{{"A"}, {"Old"}, {"Z"}}));
}

/* The same for an update that has already taken the rows of a changed
 * file away and read it again when it is stopped: the rows and the file
 * list are what they were, and the next update reads what changed. */
TEST_F(ScanFailureTest, StoppedUpdateKeepsTheRowsAndTheFileList)
{
    write_mp3(music("a.mp3"), {"A", "First", "One", "G", "2000"});
    write_mp3(music("gone.mp3"), {"Gone", "Second", "Two", "H", "2001"});
    write_mp3(music("z.mp3"), {"Z", "First", "One", "G", "2000"});
    ASSERT_EQ(library_open(), 0);
    ASSERT_EQ(library_update(), 0);
    LibraryRows before = library_rows();
    ASSERT_EQ(before.files().size(), 3u);

    write_mp3(music("a.mp3"), {"A", "Retagged", "Other", "G", "2000"});
    std::filesystem::remove(music("gone.mp3"));
    write_file(music("m.mp3"), "no MP3 here");
    std::string messages;
    {
        HeldScan scan(music("m.mp3"), library_update);
        ASSERT_TRUE(scan.held());
        EXPECT_EQ(library_update(), -1);  /* one at a time */
        EXPECT_EQ(library_scan(), -1);
        EXPECT_EQ(library_scan_stop(0), -1);
        scan.release();
        EXPECT_EQ(scan.join(&messages), -1);
    }
    EXPECT_EQ(messages, "error scanning file: " + music_ + "/m.mp3\n");
    EXPECT_EQ(library_rows(), before);
    EXPECT_EQ(db_exec(library_db, "BEGIN TRANSACTION;", NULL), 0) << db_err_msg;
    EXPECT_EQ(db_exec(library_db, "ROLLBACK TRANSACTION;", NULL), 0) << db_err_msg;

    std::filesystem::remove(music("m.mp3"));
    OpenCounter opens;
    EXPECT_EQ(library_update(), 0);
    EXPECT_EQ(opens.opened(), std::vector<std::string>{music_ + "/a.mp3"});
    EXPECT_EQ(query("SELECT t.name, a.name FROM orvop_tracks t JOIN orvop_artists a "
                    "ON t.artist = a.id ORDER BY t.name;"),
              (Rows{{"A", "Retagged"}, {"Z", "First"}}));
}

/* Memory that runs out on purpose (tests/common/alloc_fail.h): the open
 * of the file named here makes the next allocation through operator new
 * fail, so that memory runs out right after that file was read (the MP3
 * decoder allocates with malloc). */
std::string fail_after_open;

void fail_next_allocation(const char *path)
{
    if (fail_after_open == path) {
        orvo_test::alloc_count = 0;
        orvo_test::alloc_fail_at = 1;
    }
}

/* Memory that runs out in the middle of an update (after a new file was
 * read, before a file gone went out): the update rolls back with a
 * message, the rows and the file list stay as they were, and what it held
 * is given back (LeakSanitizer would report a folder listing or the list
 * kept). */
TEST_F(ScanFailureTest, UpdateThatRunsOutOfMemoryRollsBack)
{
    write_mp3(music("a.mp3"), {"A", "First", "One", "G", "2000"});
    write_mp3(music("z.mp3"), {"Z", "Last", "Two", "H", "2001"});
    ASSERT_EQ(library_open(), 0);
    ASSERT_EQ(library_update(), 0);
    LibraryRows before = library_rows();

    write_mp3(music("b.mp3"), {"B", "Second", "One", "G", "2000"});
    std::filesystem::remove(music("z.mp3"));
    fail_after_open = music("b.mp3");
    file_test_set_open_hook(fail_next_allocation);
    StderrCapture err;
    err.start();
    int result = library_update();
    std::string messages = err.finish();
    file_test_set_open_hook(nullptr);
    orvo_test::alloc_fail_at = 0;

    EXPECT_EQ(result, -1);
    EXPECT_EQ(messages, "library scan: out of memory\n");
    EXPECT_EQ(library_rows(), before);
    EXPECT_EQ(db_exec(library_db, "BEGIN TRANSACTION;", NULL), 0) << db_err_msg;
    EXPECT_EQ(db_exec(library_db, "ROLLBACK TRANSACTION;", NULL), 0) << db_err_msg;

    EXPECT_EQ(library_update(), 0);
    LibraryRows updated = library_rows();
    EXPECT_EQ(updated, full_rebuild_rows());
}

struct FullDiskCase {
    const char *name;
    int (*scan)(void);
};

/* A disk that fills in the middle of a rebuild or an update (SQLite's own
 * page limit on the connection, which fails a write as a full disk does):
 * the first failed write ends the walk with its message and the whole
 * scan rolls back, so that no url row is left without its track or its
 * file list line; the library and its list are what they were, and once
 * there is room the next update reads only what changed. */
TEST_F(ScanFailureTest, FullDiskRollsTheScanBack)
{
    static const FullDiskCase cases[] = {{"rebuild", library_scan}, {"update", library_update}};
    const std::string title(900, 't');
    for (const FullDiskCase &c : cases) {
        SCOPED_TRACE(c.name);
        start_empty();
        write_mp3(music("old.mp3"), {"Old", "Someone", "Before", "G", "1990"});
        ASSERT_EQ(library_open(), 0);
        ASSERT_EQ(library_update(), 0);
        LibraryRows before = library_rows();
        for (int i = 0; i < 100; i++)
            write_mp3(music("new/" + std::to_string(i) + ".mp3"),
                      {(title + std::to_string(i)).c_str(), "New", "After", "G", "2000"});

        std::string pages = query_one("PRAGMA page_count;");
        ASSERT_EQ(db_exec(library_db, ("PRAGMA max_page_count = " + pages + ";").c_str(), NULL), 0);
        StderrCapture err;
        err.start();
        int result = c.scan();
        std::string messages = err.finish();
        EXPECT_EQ(result, -1);
        /* One failed write, then nothing more is tried. */
        EXPECT_EQ(messages.find("database error: database or disk is full\n"), 0u) << messages;
        EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 2) << messages;
        EXPECT_EQ(library_rows(), before);
        EXPECT_EQ(db_exec(library_db, "BEGIN TRANSACTION;", NULL), 0) << db_err_msg;
        EXPECT_EQ(db_exec(library_db, "ROLLBACK TRANSACTION;", NULL), 0) << db_err_msg;

        ASSERT_EQ(db_exec(library_db, "PRAGMA max_page_count = 1073741823;", NULL), 0);
        OpenCounter opens;
        EXPECT_EQ(library_update(), 0);
        EXPECT_EQ(opens.opened().size(), 100u);
        LibraryRows updated = library_rows();
        EXPECT_EQ(updated, full_rebuild_rows());
    }
}

/* library_close during a scan asks it to stop and waits until it has left
 * the database before closing the connection. */
TEST_F(ScanFailureTest, CloseWaitsForTheScanToLeave)
{
    build_old_library();
    write_file(music("m.mp3"), "no MP3 here");

    std::string messages;
    int closed = -1;
    {
        HeldScan scan(music("m.mp3"));
        ASSERT_TRUE(scan.held());
        /* Asked first so that the scan stops at its next file whichever
         * thread runs first; library_close asks again and waits. */
        EXPECT_EQ(library_scan_stop(0), -1);
        std::thread closer([&closed] { closed = library_close(); });
        scan.release();
        closer.join();
        EXPECT_EQ(scan.join(&messages), -1);
    }
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(library_db, nullptr);
    EXPECT_EQ(library_scan(), -1);  /* no database, no scan */

    std::filesystem::remove(music("m.mp3"));
    ASSERT_EQ(library_open(), 0);
    expect_old_library_and_usable_connection();
}

/* When the wait runs out, library_close leaves the connection to the scan,
 * which closes it after its rollback (LeakSanitizer would report a
 * connection left open). */
TEST_F(ScanFailureTest, CloseThatGivesUpLeavesTheConnectionToTheScan)
{
    build_old_library();
    write_file(music("m.mp3"), "no MP3 here");
    library_close_wait_ms = 0;

    std::string messages;
    {
        HeldScan scan(music("m.mp3"));
        ASSERT_TRUE(scan.held());
        EXPECT_EQ(library_close(), 0);
        EXPECT_EQ(library_db, nullptr);
        EXPECT_EQ(scan.join(&messages), -1);
    }
    EXPECT_EQ(messages, "error scanning file: " + music_ + "/m.mp3\n");

    std::filesystem::remove(music("m.mp3"));
    ASSERT_EQ(library_open(), 0);
    expect_old_library_and_usable_connection();
}

/* A FIFO or device entry named like an audio file or a playlist is not
 * opened (a FIFO without a writer would hold the scan forever): it gets an
 * "error scanning file" line, and the rest of the library is built. */
TEST_F(ScanFailureTest, FifoInTheLibraryFolderIsSkipped)
{
    write_mp3(music("a.mp3"), {"A", "Artist", "Album", "G", "2000"});
    ASSERT_EQ(mkfifo(music("b.mp3").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(music("c.m3u").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(music("d.ogg").c_str(), 0600), 0);
    ASSERT_EQ(library_open(), 0);

    StderrCapture err;
    err.start();
    /* A scan blocked in a FIFO is let go by writers that come and go. */
    auto result = std::make_shared<int>(-1);   /* outlives a scan left behind */
    bool blocked = orvo_test::blocks_on_fifo({music("b.mp3"), music("c.m3u"), music("d.ogg")},
                                             [result] { *result = library_scan(); });
    std::string messages = err.finish();
    EXPECT_FALSE(blocked);
    EXPECT_EQ(*result, 0);
    EXPECT_EQ(messages, "error scanning file: " + music_ + "/b.mp3\n" + "error scanning file: " +
                            music_ + "/c.m3u\n" + "error scanning file: " + music_ + "/d.ogg\n");
    EXPECT_EQ(query("SELECT name FROM orvop_tracks;"), (Rows{{"A"}}));
    EXPECT_EQ(count_rows("orvop_playlists"), 0);
}

/* A path with a line break could not stand on a playlist line (it would be
 * read back as two entries): the rebuild and the update report such a file
 * or playlist, or a file in such a folder, in the scan's form and store no
 * row for it. */
TEST_F(ScanFailureTest, PathsWithALineBreakAreReportedNotStored)
{
    write_mp3(music("a.mp3"), {"A", "Artist", "Album", "G", "2000"});
    write_mp3(music("two\nlines.mp3"), {"B", "Artist", "Album", "G", "2000"});
    write_file(music("list\r.m3u"), "a.mp3\n");
    write_mp3(music("folder\nname/c.mp3"), {"C", "Artist", "Album", "G", "2000"});
    const std::string expected[] = {
        "error scanning file: " + music_ + "/two\nlines.mp3",
        "error scanning file: " + music_ + "/list\r.m3u",
        "error scanning file: " + music_ + "/folder\nname/c.mp3",
    };
    ASSERT_EQ(library_open(), 0);
    for (int update = 0; update < 2; update++) {
        SCOPED_TRACE(update ? "update" : "rebuild");
        StderrCapture err;
        err.start();
        int result = update ? library_update() : library_scan();
        std::string messages = err.finish();
        ASSERT_EQ(result, 0);
        /* Those lines and nothing else, in any order. */
        std::string rest = messages;
        for (const std::string &line : expected) {
            size_t at = rest.find(line + "\n");
            EXPECT_NE(at, std::string::npos) << line;
            if (at != std::string::npos)
                rest.erase(at, line.size() + 1);
        }
        EXPECT_EQ(rest, "") << messages;
        EXPECT_EQ(query("SELECT path FROM orvop_urls;"), (Rows{{music_ + "/a.mp3"}}));
        EXPECT_EQ(query("SELECT name FROM orvop_tracks;"), (Rows{{"A"}}));
        EXPECT_EQ(count_rows("orvop_playlists"), 0);
    }
}

} // namespace
