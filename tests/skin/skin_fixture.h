/* Fixtures of the skin tests: a scratch folder per test, files, ZIP
 * archives built with minizip, and PNG pictures of one colour. */
#ifndef ORVO_TESTS_SKIN_FIXTURE_H
#define ORVO_TESTS_SKIN_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <utility>
#include <vector>

#include <zip.h>

#include "platform/file.h"
#include "platform/image.h"
#include "player/skin/skin.h"

/* Tests run in the build folder; the environment may name it too. */
inline std::string skin_test_env(const char *name, const char *fallback)
{
    const char *v = getenv(name);
    return v && *v ? v : fallback;
}

/* Runs the built orvo-skin-check with the arguments; its exit status and
 * output (standard output and error together). */
inline int skin_test_run_check(const std::string &args, std::string *out)
{
    std::string cmd = skin_test_env("ORVO_BINARY_DIR", ".") + "/bin/orvo-skin-check " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    char buf[4096];
    size_t n;
    out->clear();
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out->append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SkinTest : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        ASSERT_EQ(skin_init(), 0);
        char tmpl[] = "/tmp/orvo-skin-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }

    void TearDown() override
    {
        file_remove(dir.c_str());
        skin_exit();
    }

    std::string path(const std::string &rel) const { return dir + "/" + rel; }

    /* Writes a file below the scratch folder, making its folders. */
    std::string write(const std::string &rel, const std::string &bytes) const
    {
        std::string p = path(rel);
        std::string parent = p.substr(0, p.rfind('/'));
        file_mkdir(parent.c_str());
        FILE *f = fopen(p.c_str(), "wb");
        EXPECT_NE(f, nullptr) << p;
        if (f) {
            fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
        return p;
    }

    /* A ZIP archive of (member name, bytes), stored in this order. */
    std::string zip(const std::string &rel, const std::vector<std::pair<std::string, std::string>> &members) const
    {
        std::string p = path(rel);
        zipFile z = zipOpen(p.c_str(), APPEND_STATUS_CREATE);
        EXPECT_NE(z, nullptr);
        for (const auto &m : members) {
            EXPECT_EQ(zipOpenNewFileInZip(z, m.first.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr,
                                          Z_DEFLATED, Z_DEFAULT_COMPRESSION),
                      ZIP_OK);
            EXPECT_EQ(zipWriteInFileInZip(z, m.second.data(), (unsigned)m.second.size()), ZIP_OK);
            EXPECT_EQ(zipCloseFileInZip(z), ZIP_OK);
        }
        EXPECT_EQ(zipClose(z, nullptr), ZIP_OK);
        return p;
    }

    /* The bytes of a PNG picture of w x h pixels of one opaque colour. */
    std::string png(unsigned w, unsigned h, uint32_t argb = 0xFF3366CC) const
    {
        image *img = image_create(w, h);
        EXPECT_NE(img, nullptr);
        if (!img)
            return "";
        for (unsigned i = 0; i < w * h; i++)
            img->pixels[i] = argb;
        std::string p = path("tmp-picture.png");
        EXPECT_EQ(image_write_png(img, p.c_str()), 0);
        image_free(img);
        std::string bytes;
        FILE *f = fopen(p.c_str(), "rb");
        if (f) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0)
                bytes.append(buf, n);
            fclose(f);
        }
        remove(p.c_str());
        return bytes;
    }
};

/* Owns a parsed page. */
struct PagePtr {
    SkinPage *p;
    explicit PagePtr(SkinPage *page) : p(page) {}
    ~PagePtr()
    {
        skin_free_page(p);
        free(p);
    }
    PagePtr(const PagePtr &) = delete;
    PagePtr &operator=(const PagePtr &) = delete;
    SkinPage *operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

/* Owns a loaded part. */
struct PartPtr {
    SkinPart *p;
    explicit PartPtr(SkinPart *part) : p(part) {}
    ~PartPtr() { skin_free_part(p); }
    PartPtr(const PartPtr &) = delete;
    PartPtr &operator=(const PartPtr &) = delete;
    SkinPart *operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

#endif
