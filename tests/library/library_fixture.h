/* Helpers of the media library tests: a temporary working folder with a
 * music folder as cfg_library_path, MP3 files tagged byte by byte (ID3v2.4
 * UTF-8 text frames; the year as TYER, the frame the MP3 decoder reads) in
 * front of the frames made by make-tone.sh, queries that return rows of
 * text, standard error caught into a string, the files the library opens,
 * and the whole content of a library (library_content.h) to compare with
 * what a fresh full rebuild of the same tree gives. */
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
#include "platform/velk_test.h"
#include "player/library/library.h"
#include "player/shell/config.h"

#include "tests/common/test_util.h"
#include "tests/library/id3_tag.h"
#include "tests/library/library_content.h"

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

inline void write_mp3(const std::string &path, const Tag &tag)
{
    write_file(path, id3v2(tag) + tone_frames());
}

inline void write_untagged_mp3(const std::string &path)
{
    write_file(path, tone_frames());
}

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

/* The content of library_db (tests/library/library_content.h), printed
 * table by table when a comparison fails. */
struct LibraryRows {
    std::vector<Rows> tables;

    bool operator==(const LibraryRows &o) const { return tables == o.tables; }
    const Rows &files() const { return tables[kContentTables - 1]; }
};

inline std::ostream &operator<<(std::ostream &os, const LibraryRows &r)
{
    for (size_t i = 0; i < r.tables.size() && i < kContentTables; i++) {
        os << kContentQueries[i].name << ":\n";
        for (const auto &row : r.tables[i]) {
            os << " ";
            for (const std::string &value : row)
                os << " [" << value << "]";
            os << "\n";
        }
    }
    return os;
}

inline LibraryRows library_rows()
{
    return LibraryRows{library_content(library_db)};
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

    /* No library.db and no library folder: each case of a table starts
     * afresh. */
    void start_empty()
    {
        library_close();
        std::filesystem::remove("library.db");
        std::filesystem::remove_all(music_);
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
