/* The real orvo-player, headless, fed the hostile corpus the way a user's
 * card would feed it: every hostile skin package chosen as the skin, hostile
 * pictures as the covers of tracks (in their tags, in FLAC and Ogg Vorbis
 * files and beside them) while a loopback lyrics server answers with
 * hostile LRC files and HTTP answers, and a library folder of hostile audio
 * files and playlists (with a named pipe and a link to /dev/zero among
 * them) scanned and opened, over a hostile current.m3u. Each run must end by
 * the quit key with status 0; outside the sanitizer builds its peak resident
 * memory must stay within the goal. */
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "player/lists/list_cur_playlist.h"
#include "tests/common/config_text.h"
#include "tests/common/fixtures.h"
#include "tests/common/http_server.h"
#include "tests/common/test_util.h"

using orvo_test::file_exists;
using orvo_test::read_file;
using orvo_test::TempDir;
using orvo_test::write_file;

namespace fs = std::filesystem;

namespace {

/* Peak resident memory allowed to the player on any hostile input, in KiB. */
const long kMemoryGoalKib = 24 * 1024;
/* Bounds a hung player; a run takes seconds. */
const int kRunLimitMs = 120000;

std::string hostile(const std::string &name)
{
    const char *dir = getenv("ORVO_HOSTILE");
    return std::string(dir != nullptr ? dir : "hostile") + "/" + name;
}

/* The regular files of a corpus folder, by name. */
std::vector<std::string> corpus(const std::string &name)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(hostile(name), ec))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.')
            out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

using orvo_test::PlayerRun;

/* Players run at once by a test: each mostly waits for its script's next
 * line, so several share a processor well. */
const size_t kRunsAtOnce = 4;

/* One run of the player in a program folder of its own (prog), with its
 * files (script, standard error, memory figure) in work. */
struct Job {
    std::string what, work, prog;
    std::vector<std::string> args;
    std::string script;
    std::vector<std::pair<std::string, std::string>> env;
};

/* Runs every job, kRunsAtOnce at a time; the results in the jobs' order. */
std::vector<PlayerRun> run_jobs(const std::vector<Job> &jobs)
{
    std::vector<PlayerRun> runs(jobs.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::min(kRunsAtOnce, jobs.size()); t++)
        threads.emplace_back([&] {
            for (size_t i; (i = next++) < jobs.size();) {
                const Job &j = jobs[i];
                runs[i] = orvo_test::run_player_measured(j.work, j.prog, j.args, j.script, j.env,
                                                         kRunLimitMs);
            }
        });
    for (std::thread &t : threads)
        t.join();
    return runs;
}

/* Script lines from start, step milliseconds apart. */
std::string timed(int start, int step, const std::vector<std::string> &lines)
{
    std::string out;
    for (size_t i = 0; i < lines.size(); i++)
        out += std::to_string(start + (int)i * step) + " " + lines[i] + "\n";
    return out;
}

/* The test configuration in English, with skin as both skins when given. */
std::string config(const std::string &library, const std::string &skin)
{
    orvo_test::ConfigText cfg = orvo_test::test_config(library).set("lang", "en");
    if (!skin.empty())
        cfg.set("skin_play", skin).set("skin_list", skin);
    return cfg.text();
}

class HostileCorpus : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string dist = orvo_test::dist_dir();
        ASSERT_TRUE(file_exists(dist + "/orvo-player"));
        ASSERT_TRUE(file_exists(hostile(".complete"))) << "no hostile corpus at " << hostile("");
        prog = dir / "prog";
        music = dir / "music";
        orvo_test::copy_program_folder(dist, prog);
        fs::create_directories(music);
    }

    /* A job of its own program folder, dir/name, copied from the first
     * one (prog) with the configuration given. */
    Job job(const std::string &name, const std::string &cfg)
    {
        Job j;
        j.what = name;
        j.work = dir / ("work-" + name);
        j.prog = dir / name;
        fs::create_directories(j.work);
        orvo_test::copy_program_folder(prog, j.prog);
        write_file(j.prog + "/config.txt", cfg);
        return j;
    }

    /* The tracks shared out among kRunsAtOnce players, each queuing its
     * share on the command line (the last plays) and pressing per_track
     * for each of its tracks, 250 ms apart, then quitting. */
    std::vector<Job> track_jobs(const std::string &name, const std::vector<std::string> &tracks,
                                const std::vector<std::string> &per_track)
    {
        std::vector<Job> jobs;
        for (size_t k = 0; k < kRunsAtOnce; k++) {
            jobs.push_back(job(name + "-" + std::to_string(k), config(music, "")));
            std::vector<std::string> lines;
            for (size_t i = k; i < tracks.size(); i += kRunsAtOnce) {
                jobs.back().args.push_back(tracks[i]);
                lines.insert(lines.end(), per_track.begin(), per_track.end());
            }
            lines.push_back("press 0x100");
            jobs.back().script = timed(800, 250, lines);
        }
        return jobs;
    }

    /* Runs the jobs (run_jobs) and checks each run. */
    void expect_sound(const std::vector<Job> &jobs)
    {
        std::vector<PlayerRun> runs = run_jobs(jobs);
        for (size_t i = 0; i < jobs.size(); i++)
            expect_sound(runs[i], jobs[i].what);
    }

    /* The run ended by its quit key, and within the memory goal. */
    void expect_sound(const PlayerRun &r, const std::string &what)
    {
        EXPECT_NE(r.status, -1000) << what << ": the player hung\n" << r.err;
        EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
        ASSERT_GT(r.rss_kib, 0) << what << ": no figure from time(1)";
#ifndef ORVO_TEST_NO_MEMORY_GOAL
        EXPECT_LE(r.rss_kib, kMemoryGoalKib) << what;
#endif
        peak = std::max(peak, r.rss_kib);
        printf("%s: peak resident memory %ld KiB\n", what.c_str(), r.rss_kib);
    }

    void TearDown() override { RecordProperty("peak_rss_kib", std::to_string(peak)); }

    TempDir dir;
    std::string prog, music;
    long peak = 0;
};

TEST_F(HostileCorpus, SkinPackages)
{
    /* Each skin in a program folder of its own, beside the default ones. */
    std::vector<Job> jobs;
    for (const std::string &zip : corpus("skin_zip")) {
        std::string name = "Hostile_" + fs::path(zip).filename().string();
        jobs.push_back(job("skin-" + std::to_string(jobs.size()), config(music, "skins/" + name)));
        fs::copy_file(zip, jobs.back().prog + "/skins/" + name);
        jobs.back().what = name;
    }
    /* A folder skin whose links lead back to itself, twice. */
    jobs.push_back(job("skin-loop", config(music, "skins/Loop")));
    std::string loop = jobs.back().prog + "/skins/Loop";
    fs::create_directories(loop);
    ASSERT_EQ(symlink(".", (loop + "/a").c_str()), 0);
    ASSERT_EQ(symlink(".", (loop + "/b").c_str()), 0);
    ASSERT_GT(jobs.size(), 10u);

    /* The lists, the now-playing screen and its pages, back, quit. */
    std::string script = timed(500, 200, {"press 0x10", "press 0x10", "press 0x4000", "press 0x1000",
                                          "press 0x1000", "press 0x200", "press 0x100"});
    for (Job &j : jobs)
        j.script = script;
    expect_sound(jobs);
}

TEST_F(HostileCorpus, CoversAndLyricsAnswers)
{
    /* Every hostile picture as the cover of a track of its own. */
    std::string audio = read_file(orvo_test::playback_fixture("long.mp3"));
    ASSERT_FALSE(audio.empty());
    std::vector<std::string> tracks;
    for (const std::string &picture : corpus("image")) {
        std::string track = music + "/" + fs::path(picture).filename().string() + ".mp3";
        write_file(track, orvo_test::apic_tag(read_file(picture)) + audio);
        tracks.push_back(track);
    }
    ASSERT_GT(tracks.size(), 10u);

    /* The lyrics server answers every fetch with the next hostile LRC file,
     * then the next hostile HTTP answer sent raw. */
    std::vector<std::string> answers;
    for (const std::string &lrc : corpus("lrc"))
        answers.push_back("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(fs::file_size(lrc)) +
                          "\r\n\r\n" + read_file(lrc));
    for (const std::string &http : corpus("http")) {
        std::string bytes = read_file(http);
        answers.push_back(bytes.size() > 2 ? bytes.substr(2) : bytes); /* past the fuzz framing */
    }
    orvo_test::HttpServer server;
    std::atomic<size_t> served{0};
    server.handle("*", [&](int fd, const orvo_test::HttpServer::Request &) {
        orvo_test::http_send_all(fd, answers[served++ % answers.size()]);
    });

    /* Command-line tracks are queued and the last plays; each next track
     * turns the page, which asks for its cover and its lyrics. The tracks
     * are shared out among players that run at once. */
    std::vector<Job> jobs = track_jobs("covers", tracks, {"press 0x1000", "press 0x1000", "press 0x800"});
    for (Job &j : jobs)
        j.env = {{"ORVO_LYRICS_HOST", "127.0.0.1:" + std::to_string(server.port())}};
    expect_sound(jobs);
    EXPECT_GT(served, 0u) << "no lyrics fetch reached the server";
    /* Nothing half-fetched is left beside the tracks. */
    for (const auto &e : fs::directory_iterator(music)) {
        std::string name = e.path().filename().string();
        EXPECT_EQ(name.find(".lrc."), std::string::npos) << name;
    }
}

/* Hostile pictures inside FLAC and Ogg Vorbis files and beside a track: a
 * FIFO and a folder named like folder pictures, and hostile picture files
 * under the other names. Each track is played and its cover asked for. */
TEST_F(HostileCorpus, CoverFilesAndFolders)
{
    std::vector<std::string> tracks;
    for (const std::string &file : corpus("cover")) {
        std::string track = music + "/" + fs::path(file).filename().string();
        fs::copy_file(file, track);
        tracks.push_back(track);
    }
    ASSERT_GT(tracks.size(), 10u);
    std::vector<std::string> pictures = corpus("image");
    ASSERT_GE(pictures.size(), 8u);
    const char *names[] = {"front.jpg", "front.jpeg", "front.png", "AlbumArt.jpg", "albumart.png", "albumartsmall.jpg"};
    std::string audio = read_file(orvo_test::playback_fixture("long.mp3"));
    ASSERT_FALSE(audio.empty());
    for (size_t i = 0; i + 6 <= pictures.size(); i += 6) {
        std::string folder = music + "/beside-" + std::to_string(i);
        fs::create_directories(folder + "/Folder.jpg");
        ASSERT_EQ(mkfifo((folder + "/cover.jpg").c_str(), 0600), 0);
        for (size_t k = 0; k < 6; k++)
            fs::copy_file(pictures[i + k], folder + "/" + names[k]);
        write_file(folder + "/track.mp3", audio);
        tracks.push_back(folder + "/track.mp3");
    }
    expect_sound(track_jobs("beside", tracks, {"press 0x1000", "press 0x800"}));
}

/* The tag of the decoder's bound (one 4 MiB TXXX frame) in front of 8 s of
 * music, on the now-playing screen: one track, quit after the next one was
 * opened ahead (2 s in; the next is the track itself), and three tracks
 * played to their ends in a row. Each track is opened, opened ahead, its
 * cover looked for and its fingerprint taken (for a lyrics server nobody
 * answers on), and none of them may hold a copy of a tag. */
TEST_F(HostileCorpus, LargeTagsPlayedInARow)
{
    std::string tag = read_file(hostile("mp3/id3-txxx-at-bound.mp3"));
    ASSERT_GT(tag.size(), (4u << 20) + 10);
    tag.resize((4u << 20) + 10);
    std::string audio = read_file(orvo_test::playback_fixture("long.mp3"));
    ASSERT_FALSE(audio.empty());
    std::vector<std::string> tracks;
    for (int k = 0; k < 3; k++) {
        tracks.push_back(music + "/tagged-" + std::to_string(k) + ".mp3");
        write_file(tracks.back(), tag + audio);
    }
    std::vector<Job> jobs;
    for (size_t n : {1u, 3u}) {
        jobs.push_back(job("tags-" + std::to_string(n), config(music, "")));
        jobs.back().what = std::to_string(n) + " track(s) with a 4 MiB tag";
        jobs.back().args.assign(tracks.begin(), tracks.begin() + n);
        jobs.back().env = {{"ORVO_LYRICS_HOST", "127.0.0.1:" + std::to_string(orvo_test::closed_port())}};
    }
    jobs[0].script = "3500 press 0x100\n";
    jobs[1].script = "0 wait ended 20000\n0 wait ended 20000\n0 wait ended 20000\n500 press 0x100\n";
    std::vector<PlayerRun> runs = run_jobs(jobs);
    for (size_t i = 0; i < jobs.size(); i++)
        expect_sound(runs[i], jobs[i].what);
    EXPECT_EQ(runs[1].err.find("no \"ended\""), std::string::npos) << "a track did not end\n" << runs[1].err;
}

TEST_F(HostileCorpus, LibraryFilesAndPlaylists)
{
    for (const char *kind : {"mp3", "vorbis", "flac"})
        for (const std::string &file : corpus(kind))
            fs::copy_file(file, music + "/" + kind + "-" + fs::path(file).filename().string());
    for (const std::string &file : corpus("m3u"))
        ASSERT_EQ(symlink(file.c_str(), (music + "/" + fs::path(file).filename().string()).c_str()), 0);
    ASSERT_EQ(mkfifo((music + "/pipe.mp3").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((music + "/pipe.m3u").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (music + "/zero.m3u").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", (music + "/zero.flac").c_str()), 0);
    /* The queue of the last run is the largest hostile playlist. */
    std::string big = hostile("m3u/million-lines.m3u");
    ASSERT_TRUE(file_exists(big));
    ASSERT_EQ(symlink(big.c_str(), (prog + "/current.m3u").c_str()), 0);
    write_file(prog + "/config.txt", config(music, ""));

    /* Update the library (the menu's eighth entry), then the saved
     * playlists (the seventh): open each of the first few, back each time;
     * then the file browser: play the first few entries. */
    std::vector<std::string> lines;
    for (int i = 0; i < 7; i++)
        lines.push_back("press 0x10");
    lines.push_back("press 0x2000");
    lines.push_back("wait scanned 60000");
    lines.push_back("press 0x1");
    lines.push_back("press 0x2000");
    for (int i = 0; i < 6; i++) {
        lines.push_back("press 0x2000");
        lines.push_back("press 0x200");
        lines.push_back("press 0x10");
        lines.push_back("press 0x10");
        lines.push_back("press 0x10");
        lines.push_back("press 0x10");
        lines.push_back("press 0x10");
        lines.push_back("press 0x10");
        lines.push_back("press 0x2000");
        for (int k = 0; k <= i; k++)
            lines.push_back("press 0x10");
    }
    lines.push_back("press 0x200");
    lines.push_back("press 0x10");
    lines.push_back("press 0x2000");
    for (int i = 0; i < 12; i++) {
        lines.push_back("press 0x10");
        lines.push_back("press 0x2000");
        lines.push_back("press 0x4000");
    }
    lines.push_back("press 0x100");
    PlayerRun r = orvo_test::run_player_measured(dir.path(), prog, {}, timed(800, 250, lines), {},
                                                 kRunLimitMs);
    expect_sound(r, "library and playlists");
    /* The queue file could not be read whole: it is left as it was. */
    struct stat st;
    ASSERT_EQ(lstat((prog + "/current.m3u").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "current.m3u was replaced";
    EXPECT_EQ(fs::file_size(big), 49000000u);
}

/* Trees whose links lead back into them: two links to "." (which made the
 * file browser's queueing of the folder recurse for ever on the main
 * thread), and a fan of two links per level to the next real
 * folder, 16 levels deep (65,536 paths to its last folder). The update
 * reads each real folder once; the browser queues each of them once. */
TEST_F(HostileCorpus, LoopTrees)
{
    std::string audio = orvo_test::playback_fixture("first.mp3");
    ASSERT_TRUE(file_exists(audio));
    fs::create_directories(music + "/loop");
    fs::copy_file(audio, music + "/loop/t.mp3");
    ASSERT_EQ(symlink(".", (music + "/loop/a").c_str()), 0);
    ASSERT_EQ(symlink(".", (music + "/loop/b").c_str()), 0);
    const int levels = 16;
    for (int i = 0; i < levels; i++) {
        std::string folder = music + "/fan/" + std::to_string(i);
        fs::create_directories(folder);
        fs::copy_file(audio, folder + "/t.mp3");
        std::string next = i + 1 < levels ? "../" + std::to_string(i + 1) : ".";
        ASSERT_EQ(symlink(next.c_str(), (folder + "/a").c_str()), 0);
        ASSERT_EQ(symlink(next.c_str(), (folder + "/b").c_str()), 0);
    }
    write_file(prog + "/config.txt", config(music, ""));

    /* Update the library; the file browser: queue [fan], [loop] and the
     * library folder itself from its parent; quit. */
    std::vector<std::string> lines(7, "press 0x10");
    for (const char *line : {"press 0x2000", "wait scanned 60000", "press 0x1", "press 0x1",
                             "press 0x1", "press 0x1", "press 0x1", "press 0x1", "press 0x2000",
                             "press 0x10", "press 0x1000", "press 0x10", "press 0x1000",
                             "press 0x4", "press 0x1000", "press 0x100"})
        lines.push_back(line);
    PlayerRun r = orvo_test::run_player_measured(dir.path(), prog, {}, timed(800, 250, lines), {},
                                                 kRunLimitMs);
    expect_sound(r, "loop trees");
    /* One track per real folder, in the library and in the queue. */
    EXPECT_EQ(r.err.find("error scanning file"), std::string::npos) << r.err;
    std::string queue = read_file(prog + "/current.m3u");
    EXPECT_EQ(std::count(queue.begin(), queue.end(), '\n'), levels + 1) << queue;
}

/* One folder of 20,000 and one of 40,000 tracks (links to one file, names
 * of 16 bytes): the update reads it, the file browser shows it and queues
 * it (the queue keeps its first LIST_CUR_PLAYLIST_MAX), each within the
 * memory goal. */
TEST_F(HostileCorpus, LargeFolders)
{
    std::string audio = orvo_test::playback_fixture("first.mp3");
    ASSERT_TRUE(file_exists(audio));
    std::vector<Job> jobs;
    for (int files : {20000, 40000}) {
        std::string library = dir / ("music-" + std::to_string(files));
        fs::create_directories(library + "/big");
        /* A copy of the track for every 50,000 links (a file system
         * allows a file some 65,000). */
        std::string source;
        for (int i = 0; i < files; i++) {
            if (i % 50000 == 0) {
                source = library + "/track-" + std::to_string(i) + ".mp3";
                fs::copy_file(audio, source);
            }
            char name[32];
            snprintf(name, sizeof name, "/big/track-%06d.mp3", i);
            fs::create_hard_link(source, library + name);
        }
        /* The update (the menu's eighth entry); the file browser (the
         * second): into [big], back, queue it. */
        std::vector<std::string> update(7, "press 0x10");
        update.insert(update.end(), {"press 0x2000", "wait scanned 100000", "press 0x100"});
        jobs.push_back(job("update-" + std::to_string(files), config(library, "")));
        jobs.back().script = timed(800, 250, update);
        jobs.push_back(job("browser-" + std::to_string(files), config(library, "")));
        jobs.back().script = timed(800, 500, {"press 0x10", "press 0x2000", "press 0x10",
                                              "press 0x2000", "press 0x4", "press 0x1000",
                                              "press 0x100"});
    }
    std::vector<PlayerRun> runs = run_jobs(jobs);
    for (size_t i = 0; i < jobs.size(); i++)
        expect_sound(runs[i], jobs[i].what);
    for (size_t i = 1; i < jobs.size(); i += 2) {
        std::string queue = read_file(jobs[i].prog + "/current.m3u");
        EXPECT_EQ(std::count(queue.begin(), queue.end(), '\n'), LIST_CUR_PLAYLIST_MAX) << jobs[i].what;
    }
}

}  // namespace
