/* Helpers of the media library tests: a temporary working folder with a
 * music folder as cfg_library_path, MP3 files tagged byte by byte (ID3v2.4
 * UTF-8 text frames; the year as TYER, the frame the MP3 decoder reads) in
 * front of the frames made by make-tone.sh, queries that return rows of
 * text, and standard error caught into a string. */
#ifndef ORVO_TESTS_LIBRARY_FIXTURE_H
#define ORVO_TESTS_LIBRARY_FIXTURE_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/audio/audio.h"
#include "libs/db/db.h"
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

    std::string dir_;
    std::string music_;

private:
    char old_cwd_[4096];
};

} // namespace library_test

#endif
