/* The resume file: what is written, which files are read (and every kind
 * that is refused), and the start-up and shutdown around it with a stand-in
 * track open in the engine (no sound, no decoding). */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/audio/audio.h"
#include "player/lists/list_cur_playlist.h"
#include "player/playback/play.h"
#include "platform/velk_test.h"
#include "player/shell/resume.h"
#include "tests/common/fake_track.h"
#include "tests/shell/test_util.h"

using shell_test::TempDir;
using shell_test::file_exists;
using shell_test::read_file;
using shell_test::write_file;

namespace {

// Builds the exact bytes a resume file should hold, for comparing with written files and for
// planting files to read. The position follows the header constant directly, so no line end is
// added between them: kept(0, "b.mp3") gives the header, "0", a line end, "b.mp3" and a line end.
// Nothing is checked here, which lets the refusal cases pass a negative position or an empty
// track.
std::string kept(int32_t pos, const std::string &track)
{
    return std::string(RESUME_HEADER) + std::to_string(pos) + "\n" + track + "\n";
}

// Fixture for calling the read and write functions directly on paths in a temporary folder. SetUp
// names the resume file but does not create it, so a test starts without one.
class ResumeFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The track has to exist on disk because a resume file naming a missing track is refused.
        // Its content does not matter to these tests.
        track = dir / "song.mp3";
        write_file(track, "not really audio");
        file = dir / "resume.txt";
    }
    /* resume_read of file: its result, the track and position in t and p. */
    int read(std::string *t, int32_t *p)
    {
        // The text and the -7 below are marks: a refused read must leave both as they are, which
        // the refusal cases check. With its terminating zero, a path of 512 bytes cannot fit this
        // buffer.
        char buf[512] = "unchanged";
        *p = -7;
        int r = resume_read(file.c_str(), buf, sizeof buf, p);
        *t = buf;
        return r;
    }

    TempDir dir;
    std::string track, file;
};

TEST_F(ResumeFile, ReadsBackWhatItWrote)
{
    ASSERT_EQ(resume_write(file.c_str(), track.c_str(), 12345), 0);
    EXPECT_EQ(read_file(file), kept(12345, track));
    // The temporary name beside the file must be gone after a successful write, or each save would
    // leave litter in the configuration folder.
    EXPECT_FALSE(file_exists(file + ".tmp"));
    std::string t;
    int32_t p;
    ASSERT_EQ(read(&t, &p), 0);
    EXPECT_EQ(t, track);
    EXPECT_EQ(p, 12345);
    /* A second write replaces the first whole. */
    ASSERT_EQ(resume_write(file.c_str(), track.c_str(), 0), 0);
    EXPECT_EQ(read_file(file), kept(0, track));
}

TEST_F(ResumeFile, RefusesEveryOtherFile)
{
    // The folder must exist, so that its case below is refused for not being a file and not for
    // being missing.
    std::filesystem::create_directory(dir / "folder.mp3");
    struct Case {
        const char *what;
        std::string bytes;   /* "" with no file at all */
    };
    // Each entry differs from a good file in one respect where possible. 2147483648 is one past
    // the largest int32_t, while 00000000001 has the value 1 and is refused for its eleven digits.
    // The second huge entry starts with a complete good record, so a reader that looked at the
    // start alone would accept it.
    const Case cases[] = {
        {"missing", ""},
        {"truncated path line", std::string(RESUME_HEADER) + "100\n" + track},
        {"header only", RESUME_HEADER},
        {"truncated header", "orvo res"},
        {"huge", std::string(RESUME_MAX_BYTES + 1, 'x')},
        {"huge but well formed at its start", kept(100, track) + std::string(RESUME_MAX_BYTES, '\n')},
        {"garbage", std::string("\x01\xff\xfe garbage\n\n\n", 15)},
        {"other version", "orvo resume 2\n100\n" + track + "\n"},
        {"negative position", kept(-5, track)},
        {"position with a letter", std::string(RESUME_HEADER) + "12a\n" + track + "\n"},
        {"position past the largest", std::string(RESUME_HEADER) + "2147483648\n" + track + "\n"},
        {"position of eleven digits", std::string(RESUME_HEADER) + "00000000001\n" + track + "\n"},
        {"empty position", std::string(RESUME_HEADER) + "\n" + track + "\n"},
        {"empty path", kept(100, "")},
        {"a line after the path", kept(100, track) + "more\n"},
        {"CR LF line ends", "orvo resume 1\r\n100\r\n" + track + "\r\n"},
        {"zero byte in the path", kept(100, track + std::string(1, '\0'))},
        {"path of 512 bytes", kept(100, "/" + std::string(511, 'a'))},
        {"track gone", kept(100, dir / "gone.mp3")},
        {"track is a folder", kept(100, dir / "folder.mp3")},
    };
    for (const Case &c : cases) {
        // Takes away the file of the case before, since a case with empty bytes writes none and
        // must find none. Removing a path that does not exist is no error.
        std::filesystem::remove(file);
        if (!c.bytes.empty())
            write_file(file, c.bytes);
        std::string t;
        int32_t p;
        EXPECT_EQ(read(&t, &p), -1) << c.what;
        EXPECT_EQ(t, "unchanged") << c.what;
        EXPECT_EQ(p, -7) << c.what;
    }
    /* The largest position is taken. */
    write_file(file, kept(2147483647, track));
    std::string t;
    int32_t p;
    EXPECT_EQ(read(&t, &p), 0);
    EXPECT_EQ(p, 2147483647);
}

TEST_F(ResumeFile, ReadsOnlyARegularFile)
{
    /* A FIFO is refused without waiting for a writer; a folder too. */
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    std::string t;
    int32_t p;
    // A plain open of a FIFO for reading blocks until a writer appears, so a reader that did that
    // would hang the test here instead of failing it.
    EXPECT_EQ(read(&t, &p), -1);
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    EXPECT_EQ(read(&t, &p), -1);
}

// The track takes one line of the file, so a name with a line break could not be read back as one
// line. The old content shows that a refused write leaves the existing file alone.
TEST_F(ResumeFile, WritesNoTrackItCouldNotReadBack)
{
    write_file(file, "old");
    for (const std::string &bad : {std::string(), std::string("a\nb.mp3"), std::string("a\rb.mp3"),
                                   "/" + std::string(511, 'a')}) {
        // The size labels a failure because the names hold line breaks or are very long; the four
        // sizes are 0, 7, 7 and 512.
        EXPECT_EQ(resume_write(file.c_str(), bad.c_str(), 5), -1) << bad.size();
        EXPECT_EQ(read_file(file), "old");
    }
    /* A folder that cannot hold the file: the old one stays. */
    std::string none = dir / "no-such-folder/resume.txt";
    EXPECT_EQ(resume_write(none.c_str(), track.c_str(), 5), -1);
    EXPECT_FALSE(file_exists(none + ".tmp"));
}

// The result is the configuration's folder, a slash and the fixed name. A bare file name counts as
// lying in ".", and the root folder brings its own slash, hence the two in the last case.
TEST(ResumeFilePath, BesideTheConfiguration)
{
    struct Case {
        const char *cfg, *file;
    };
    const Case cases[] = {
        {"config.txt", "./resume.txt"},
        {"/a/b/c.txt", "/a/b/resume.txt"},
        {"dir/cfg", "dir/resume.txt"},
        {"/cfg.txt", "//resume.txt"},
    };
    for (const Case &c : cases) {
        char out[1024];
        ASSERT_EQ(resume_file_for(c.cfg, out, sizeof out), 0) << c.cfg;
        EXPECT_STREQ(out, c.file) << c.cfg;
    }
    // "./resume.txt" needs 13 bytes with its terminator, so 8 are too few and the call must report
    // failure.
    char small[8];
    EXPECT_EQ(resume_file_for("config.txt", small, sizeof small), -1);
}

/* Start-up and shutdown in a working folder with an empty current
 * playlist and a stopped engine; a "track" stands for an open file by a
 * fake track installed in the engine. */
class Resume : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        play_end();
        play_fpath[0] = '\0';
        list_cur_playlist->init();
        list_cur_playlist_clear();
        write_file("a.mp3", "a");
        write_file("b.mp3", "b");
        list_cur_playlist_add("a.mp3", nullptr, nullptr);
        list_cur_playlist_add("b.mp3", nullptr, nullptr);
        list_cur_playlist->sel = 0;
    }
    void TearDown() override
    {
        track.remove();
        resume_stop();   /* no resume_start left running into the next test */
        list_cur_playlist_clear();
        list_cur_playlist->exit();
        view_list_free(list_cur_playlist);
        list_cur_playlist->count = 0;
        play_fpath[0] = '\0';
        EXPECT_EQ(chdir(old_cwd), 0);
    }
    /* A playing track at pos ms. */
    void open_track(const char *path, int32_t pos) { track.open(path, pos, 0); }

    TempDir dir;
    char old_cwd[4096];
    orvo_test::FakeTrack track;
};

TEST_F(Resume, StartPutsTheKeptTrackBackStopped)
{
    write_file("resume.txt", kept(61000, "b.mp3"));
    resume_start("config.txt", 1);
    EXPECT_STREQ(play_fpath, "b.mp3");
    EXPECT_EQ(play_handle, nullptr);
    EXPECT_EQ(list_cur_playlist->sel, 1);
    EXPECT_EQ(resume_position("b.mp3"), 61000);
    EXPECT_EQ(resume_position("a.mp3"), -1);
    /* Once any track was opened, the kept position is gone. */
    open_track("a.mp3", 0);
    track.remove();
    EXPECT_EQ(resume_position("b.mp3"), -1);
}

TEST_F(Resume, StartIgnoresWhatItCannotUse)
{
    struct Case {
        const char *what;
        std::string file;
        int use_file;
    };
    // This track exists on disk but is not in the playlist, so its case is refused for that reason
    // alone.
    write_file("c.mp3", "not queued");
    const Case cases[] = {
        {"files on the command line", kept(5000, "b.mp3"), 0},
        {"track not in the playlist", kept(5000, "c.mp3"), 1},
        {"track gone", kept(5000, "gone.mp3"), 1},
        {"garbage", "garbage", 1},
    };
    for (const Case &c : cases) {
        write_file("resume.txt", c.file);
        resume_start("config.txt", c.use_file);
        EXPECT_STREQ(play_fpath, "") << c.what;
        EXPECT_EQ(list_cur_playlist->sel, 0) << c.what;
        EXPECT_EQ(resume_position("b.mp3"), -1) << c.what;
        EXPECT_EQ(resume_position("c.mp3"), -1) << c.what;
        // Pairs the start of this pass, so the next case begins with a fresh start-up.
        resume_stop();
        /* Nothing was played: the file is left as it was. */
        EXPECT_EQ(read_file("resume.txt"), c.file) << c.what;
    }
}

TEST_F(Resume, ShutdownKeepsTheOpenTrack)
{
    resume_start("config.txt", 1);
    open_track("a.mp3", 4321);
    play_paused = 1;   /* paused counts as open */
    resume_stop();
    EXPECT_EQ(read_file("resume.txt"), kept(4321, "a.mp3"));
    /* After the shutdown's own step nothing more is written. */
    open_track("b.mp3", 99);
    // The second stop has an open track to save, yet the file must still name the first: one start
    // allows one shutdown step.
    resume_stop();
    EXPECT_EQ(read_file("resume.txt"), kept(4321, "a.mp3"));
}

TEST_F(Resume, ShutdownWhileStoppedAfterPlayingRemovesTheFile)
{
    write_file("resume.txt", kept(61000, "b.mp3"));
    resume_start("config.txt", 1);
    open_track("b.mp3", 62000);
    track.remove();
    resume_stop();
    EXPECT_FALSE(file_exists("resume.txt"));
}

TEST_F(Resume, ShutdownWithNothingPlayedKeepsThePoint)
{
    write_file("resume.txt", kept(61000, "b.mp3"));
    resume_start("config.txt", 1);
    resume_stop();
    EXPECT_EQ(read_file("resume.txt"), kept(61000, "b.mp3"));
}

TEST_F(Resume, NoStartNoShutdownStep)
{
    /* A start-up that failed before the resume step writes nothing, while
     * it runs or at its end. */
    open_track("a.mp3", 1000);
    resume_update();
    resume_stop();
    EXPECT_FALSE(file_exists("resume.txt"));
}

/* The engine's state between two passes of the main loop, and what the
 * pass after it leaves in the file. */
struct Step {
    const char *what;
    enum { NOTHING, OPEN, POS, PAUSE, RESUME, CLOSE, JOB_STOP } act;
    const char *track;   /* OPEN */
    int32_t pos;         /* OPEN, POS */
    int seconds;         /* the clock moves on this much first */
    std::string file;    /* after the pass; "marker": not written; "": removed */
};

class ResumeWhileRunning : public Resume {
protected:
    void SetUp() override
    {
        Resume::SetUp();
        velk_test_clock(1);
        velk_test_clock_set(10000);
        resume_start("config.txt", 1);
    }
    void TearDown() override
    {
        velk_test_fault_reset();
        velk_test_clock(0);
        Resume::TearDown();
    }
    void run(const std::vector<Step> &steps)
    {
        for (const Step &s : steps) {
            /* Whatever the pass writes replaces the marker. */
            write_file("resume.txt", "marker");
            velk_test_clock_advance(s.seconds * 1000);
            if (s.act == Step::OPEN)
                open_track(s.track, s.pos);
            else if (s.act == Step::POS)
                play_pos = s.pos;
            else if (s.act == Step::PAUSE || s.act == Step::RESUME)
                play_paused = s.act == Step::PAUSE;
            else if (s.act == Step::CLOSE)
                track.remove();
            else if (s.act == Step::JOB_STOP)
                resume_end_keeping();
            resume_update();
            if (s.file.empty())
                EXPECT_FALSE(file_exists("resume.txt")) << s.what;
            else
                EXPECT_EQ(read_file("resume.txt"), s.file) << s.what;
        }
    }
};

/* Written at each change of track, at a pause and once the position is a
 * minute away from the last point, looked at once a second; removed when
 * playback stops; never written when nothing changed. */
TEST_F(ResumeWhileRunning, PointFollowsThePlayback)
{
    run({
        {"a track starts", Step::OPEN, "a.mp3", 0, 0, kept(0, "a.mp3")},
        {"half a minute on", Step::POS, nullptr, 30000, 1, "marker"},
        {"a minute on, in the second already looked at", Step::POS, nullptr, 60000, 0, "marker"},
        {"the next second", Step::NOTHING, nullptr, 0, 1, kept(60000, "a.mp3")},
        {"a second on", Step::POS, nullptr, 61000, 1, "marker"},
        {"pause", Step::PAUSE, nullptr, 0, 0, kept(61000, "a.mp3")},
        {"paused, the position settles", Step::POS, nullptr, 61100, 1, "marker"},
        {"paused an hour", Step::NOTHING, nullptr, 0, 3600, "marker"},
        {"playing again", Step::RESUME, nullptr, 0, 0, "marker"},
        {"a seek back of a minute", Step::POS, nullptr, 1000, 1, kept(1000, "a.mp3")},
        {"the next track by itself", Step::OPEN, "b.mp3", 0, 0, kept(0, "b.mp3")},
        {"the same track again from its start: the same point", Step::OPEN, "b.mp3", 0, 0, "marker"},
        {"stop", Step::CLOSE, nullptr, 0, 0, ""},
        {"stopped a while", Step::NOTHING, nullptr, 0, 120, "marker"},
        {"play again", Step::OPEN, "b.mp3", 0, 1, kept(0, "b.mp3")},
    });
}

/* A point that cannot be written takes the old one away (it names another
 * track); the minute rule tries again. */
TEST_F(ResumeWhileRunning, APointThatCannotBeWrittenRemovesTheOldOne)
{
    run({{"a track starts", Step::OPEN, "a.mp3", 0, 0, kept(0, "a.mp3")}});
    velk_test_fault("file_sync", 1, 1);
    run({
        {"the next track, the card fails", Step::OPEN, "b.mp3", 0, 0, ""},
        {"half a minute on", Step::POS, nullptr, 30000, 1, "marker"},
        {"a minute on", Step::POS, nullptr, 60000, 1, kept(60000, "b.mp3")},
    });
}

/* The library update's stop keeps the point, at the position it stopped
 * at, through the passes after it and the shutdown; a stop by the listener
 * after the next track removes it as before. */
TEST_F(ResumeWhileRunning, TheLibraryJobsStopKeepsThePoint)
{
    run({
        {"a track starts", Step::OPEN, "a.mp3", 0, 0, kept(0, "a.mp3")},
        {"half a minute on", Step::POS, nullptr, 30000, 1, "marker"},
        {"the library update stops it", Step::JOB_STOP, nullptr, 0, 0, kept(30000, "a.mp3")},
        {"stopped two minutes", Step::NOTHING, nullptr, 0, 120, "marker"},
    });
    EXPECT_EQ(play_handle, nullptr);
    resume_stop();
    EXPECT_EQ(read_file("resume.txt"), "marker") << "the shutdown took the point away";
    resume_start("config.txt", 1);
    run({
        {"play b", Step::OPEN, "b.mp3", 0, 0, kept(0, "b.mp3")},
        {"a paused track stopped for the update", Step::PAUSE, nullptr, 0, 0, "marker"},
        {"the update's stop", Step::JOB_STOP, nullptr, 0, 1, "marker"},
        {"b again", Step::OPEN, "b.mp3", 0, 1, "marker"},
        {"stopped by the listener", Step::CLOSE, nullptr, 0, 0, ""},
    });
}

/* A start with nothing played leaves the point for the next start; the
 * passes of a run that plays nothing never touch it. */
TEST_F(ResumeWhileRunning, NothingPlayedLeavesThePoint)
{
    run({
        {"a pass", Step::NOTHING, nullptr, 0, 0, "marker"},
        {"a minute of passes", Step::NOTHING, nullptr, 0, 60, "marker"},
    });
}

}  // namespace
