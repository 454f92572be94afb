/* Helpers of the media library tests: a temporary working folder with a
 * music folder as cfg_library_path, MP3 files tagged byte by byte (ID3v2.4
 * UTF-8 text frames; the year as TYER, the frame the MP3 decoder reads) in
 * front of the frames made by make-tone.sh, queries that return rows of
 * text, standard error caught into a string, the files the library opens,
 * and the whole content of a library as sets of rows to compare with what
 * a fresh full rebuild of the same tree gives. */
#ifndef ORVO_TESTS_LIBRARY_FIXTURE_H
#define ORVO_TESTS_LIBRARY_FIXTURE_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/audio/audio.h"
#include "libs/db/db.h"
#include "platform/file.h"
#include "player/library/library.h"
#include "player/shell/config.h"

#include "tests/common/test_util.h"

namespace library_test {

using orvo_test::read_file;
using orvo_test::write_file;

/* The untagged MP3 frames. */
inline const std::string &tone_frames()
{
    static const std::string bytes = [] {
        const char *dir = getenv("LIBRARY_FIXTURES");
        return read_file(std::string(dir ? dir : "tests/library/fixtures") + "/tone.mp3");
    }();
    return bytes;
}

/* One tag field; absent fields are not written, "" gives an empty frame. */
struct Tag {
    const char *title;
    const char *artist;
    const char *album;
    const char *genre;
    const char *year;
};

inline void put_syncsafe(std::string &out, size_t n)
{
    out += (char)((n >> 21) & 0x7F);
    out += (char)((n >> 14) & 0x7F);
    out += (char)((n >> 7) & 0x7F);
    out += (char)(n & 0x7F);
}

/* An ID3v2.4 tag with UTF-8 text frames. */
inline std::string id3v2(const Tag &tag)
{
    const std::pair<const char *, const char *> frames[] = {
        {"TIT2", tag.title}, {"TPE1", tag.artist}, {"TALB", tag.album},
        {"TCON", tag.genre}, {"TYER", tag.year}};
    std::string body;
    for (const auto &frame : frames) {
        if (!frame.second)
            continue;
        std::string text = std::string(1, '\x03') + frame.second;
        body += frame.first;
        put_syncsafe(body, text.size());
        body += std::string(2, '\0');
        body += text;
    }
    std::string out("ID3\x04\x00\x00", 6);
    put_syncsafe(out, body.size());
    return out + body;
}

inline void write_mp3(const std::string &path, const Tag &tag)
{
    write_file(path, id3v2(tag) + tone_frames());
}

inline void write_untagged_mp3(const std::string &path)
{
    write_file(path, tone_frames());
}

typedef std::vector<std::vector<std::string>> Rows;

/* Rows of a query on library_db (SQL NULL as "NULL"); fails the test when
 * the query fails. */
inline Rows query(const std::string &sql)
{
    Rows rows;
    db_res *res = NULL;
    EXPECT_EQ(db_exec(library_db, sql.c_str(), &res), 0) << sql << ": " << db_err_msg;
    if (!res)
        return rows;
    for (uint32_t r = 0; r < res->row_count; r++) {
        std::vector<std::string> row;
        for (uint32_t c = 0; c < res->column_count; c++)
            row.push_back(res->rows[r][c] ? res->rows[r][c] : "NULL");
        rows.push_back(row);
    }
    db_free_res(res);
    return rows;
}

inline std::string query_one(const std::string &sql)
{
    Rows rows = query(sql);
    return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0] : "<" + std::to_string(rows.size()) + " rows>";
}

inline int count_rows(const char *table)
{
    return atoi(query_one(std::string("SELECT count(*) FROM ") + table + ";").c_str());
}

/* Rows of a query, sorted: a set of rows, whatever their ids. */
inline Rows sorted(const std::string &sql)
{
    Rows rows = query(sql);
    std::sort(rows.begin(), rows.end());
    return rows;
}

/* Everything a library holds, by value: the rows of the tables joined to
 * the texts they point to, so that two libraries compare equal when they
 * hold the same tracks, paths, names and playlists, whatever their ids.
 * Names compare exactly (the spelling kept for names that differ only in
 * ASCII case counts). A row that nothing uses (an artist, album, genre,
 * year or folder without tracks or files) shows as an extra row of its
 * table. The file list the update compares with is part of it too. */
struct LibraryRows {
    Rows tracks;     /* title, path, artist, album, album's artist, genre, year */
    Rows urls;       /* path, folder */
    Rows dirs;       /* path, mtime */
    Rows artists;
    Rows albums;     /* name, artist */
    Rows genres;
    Rows years;
    Rows playlists;
    Rows files;      /* orvop_file_state: path, mtime, size, kind, four names */

    bool operator==(const LibraryRows &o) const
    {
        return tracks == o.tracks && urls == o.urls && dirs == o.dirs && artists == o.artists &&
               albums == o.albums && genres == o.genres && years == o.years &&
               playlists == o.playlists && files == o.files;
    }
};

inline std::string show_rows(const char *name, const Rows &rows)
{
    std::string out = std::string(name) + ":\n";
    for (const auto &row : rows) {
        out += " ";
        for (const std::string &value : row)
            out += " [" + value + "]";
        out += "\n";
    }
    return out;
}

inline std::ostream &operator<<(std::ostream &os, const LibraryRows &r)
{
    return os << show_rows("tracks", r.tracks) << show_rows("urls", r.urls)
              << show_rows("dirs", r.dirs) << show_rows("artists", r.artists)
              << show_rows("albums", r.albums) << show_rows("genres", r.genres)
              << show_rows("years", r.years) << show_rows("playlists", r.playlists)
              << show_rows("files", r.files);
}

inline LibraryRows library_rows()
{
    LibraryRows r;
    r.tracks = sorted("SELECT t.name, u.path, ar.name, al.name, aa.name, g.name, y.name "
                      "FROM orvop_tracks t "
                      "LEFT JOIN orvop_urls u ON t.url = u.id "
                      "LEFT JOIN orvop_artists ar ON t.artist = ar.id "
                      "LEFT JOIN orvop_albums al ON t.album = al.id "
                      "LEFT JOIN orvop_artists aa ON al.artist = aa.id "
                      "LEFT JOIN orvop_genres g ON t.genre = g.id "
                      "LEFT JOIN orvop_years y ON t.year = y.id;");
    r.urls = sorted("SELECT u.path, d.path FROM orvop_urls u LEFT JOIN orvop_dirs d ON u.dir = d.id;");
    r.dirs = sorted("SELECT path, mtime FROM orvop_dirs;");
    r.artists = sorted("SELECT name FROM orvop_artists;");
    r.albums = sorted("SELECT al.name, ar.name FROM orvop_albums al "
                      "LEFT JOIN orvop_artists ar ON al.artist = ar.id;");
    r.genres = sorted("SELECT name FROM orvop_genres;");
    r.years = sorted("SELECT name FROM orvop_years;");
    r.playlists = sorted("SELECT path FROM orvop_playlists;");
    r.files = sorted("SELECT path, mtime, size, kind, artist, album, genre, year "
                     "FROM orvop_file_state;");
    return r;
}

/* The paths the library opens for reading while a counter lives (through
 * the file open seam), in order. */
class OpenCounter {
public:
    OpenCounter()
    {
        std::lock_guard<std::mutex> lock(mutex());
        paths().clear();
        file_test_set_open_hook(note);
    }
    ~OpenCounter() { file_test_set_open_hook(nullptr); }
    std::vector<std::string> opened() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return paths();
    }

private:
    static void note(const char *path)
    {
        std::lock_guard<std::mutex> lock(mutex());
        paths().push_back(path);
    }
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string> &paths()
    {
        static std::vector<std::string> p;
        return p;
    }
};

/* Standard error of the process between start and finish. */
class StderrCapture {
public:
    void start()
    {
        fflush(stderr);
        char templ[] = "/tmp/orvo-library-stderr-XXXXXX";
        fd_ = mkstemp(templ);
        path_ = templ;
        saved_ = dup(2);
        dup2(fd_, 2);
    }
    std::string finish()
    {
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        close(fd_);
        std::string text = read_file(path_);
        unlink(path_.c_str());
        return text;
    }

private:
    int fd_ = -1;
    int saved_ = -1;
    std::string path_;
};

/* Each test works in a folder of its own, which is the working directory
 * (library.db lies there) and holds the library folder "music". */
class LibraryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(audio_init(), 0); }
    static void TearDownTestSuite() { audio_exit(); }

    void SetUp() override
    {
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        char templ[] = "/tmp/orvo-library-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        music_ = dir_ + "/music";
        std::filesystem::create_directory(music_);
        snprintf(cfg_library_path, sizeof cfg_library_path, "%s", music_.c_str());
        library_close_wait_ms = 5000;
    }

    void TearDown() override
    {
        library_close();
        EXPECT_EQ(chdir(old_cwd_), 0);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    /* Path below the library folder; the folders on the way are made. */
    std::string music(const std::string &name)
    {
        std::string path = music_ + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        return path;
    }

    /* What a fresh full rebuild of the library folder gives, made in a
     * database of its own (the working folder's library.db is closed
     * meanwhile and opened again). */
    LibraryRows full_rebuild_rows()
    {
        LibraryRows rows;
        library_close();
        std::string fresh = dir_ + "/fresh";
        std::filesystem::remove_all(fresh);
        std::filesystem::create_directory(fresh);
        EXPECT_EQ(chdir(fresh.c_str()), 0);
        EXPECT_EQ(library_open(), 0);
        EXPECT_EQ(library_scan(), 0);
        rows = library_rows();
        library_close();
        EXPECT_EQ(chdir(dir_.c_str()), 0);
        EXPECT_EQ(library_open(), 0);
        return rows;
    }

    std::string dir_;
    std::string music_;

private:
    char old_cwd_[4096];
};

} // namespace library_test

#endif
