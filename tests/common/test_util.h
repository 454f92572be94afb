/* Helpers shared by the test programs: a temporary folder removed at the
 * end, whole-file reads and writes, and the program folder build/dist. */
#ifndef ORVO_TEST_UTIL_H
#define ORVO_TEST_UTIL_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orvo_test {

class TempDir {
public:
    TempDir()
    {
        char templ[] = "/tmp/orvo-test-XXXXXX";
        const char *made = mkdtemp(templ);
        path_ = made != nullptr ? made : "";
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline bool file_exists(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

#ifdef ORVO_TEST_DIST
/* The program folder build/dist: ORVO_DIST of the test environment, else
 * the one this test was built for. */
inline std::string dist_dir()
{
    const char *env = getenv("ORVO_DIST");
    return env != nullptr && *env != '\0' ? env : ORVO_TEST_DIST;
}
#endif

}  // namespace orvo_test

#endif
