/* Helpers of the self-update tests: a temporary folder, the tests' HTTP
 * server on 127.0.0.1 (fixed answers, the paths asked for recorded), ZIP
 * packages written with minizip, a test key pair with the player's signature
 * scheme, a snapshot of a folder tree to compare before and after, and a
 * runner of the tools. */
#ifndef ORVO_TESTS_UPDATE_FIXTURE_H
#define ORVO_TESTS_UPDATE_FIXTURE_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sodium.h>
#include <zip.h>

#include "player/update/update.h"
#include "tests/common/http_server.h"
#include "tests/common/test_util.h"

namespace update_test {

using orvo_test::HttpServer;
using orvo_test::TempDir;
using orvo_test::closed_port;
using orvo_test::read_file;
using orvo_test::write_file;

inline bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

/* Every file, folder and link below root except the work folder "_tmp":
 * path -> kind, permission bits and content. */
inline std::map<std::string, std::string> snapshot(const std::string &root)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = fs::relative(it->path(), root).string();
        if (rel == "_tmp" || rel.rfind("_tmp/", 0) == 0) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st;
        if (lstat(it->path().c_str(), &st) != 0)
            continue;
        std::string value = std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode))
            value += ":" + read_file(it->path());
        else if (S_ISLNK(st.st_mode))
            value += ":" + fs::read_symlink(it->path()).string();
        out[rel] = value;
    }
    return out;
}

struct ZipEntry {
    std::string name;
    std::string data;
    unsigned mode = 0;   /* Unix mode stored in the entry; 0: none (made by DOS) */
    bool store = false;  /* stored, not deflated */
};

/* Writes a ZIP archive; true when it was written. */
inline bool make_zip(const std::string &path, const std::vector<ZipEntry> &entries)
{
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (const ZipEntry &e : entries) {
        zip_fileinfo info;
        memset(&info, 0, sizeof info);
        info.tmz_date.tm_year = 2024;
        info.tmz_date.tm_mday = 1;
        info.external_fa = (uLong)e.mode << 16;
        uLong made_by = e.mode != 0 ? (3 << 8) | 20 : 20;
        int method = e.store ? 0 : Z_DEFLATED;
        ok = ok &&
             zipOpenNewFileInZip4(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                  e.store ? 0 : 1, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0,
                                  made_by, 0) == ZIP_OK &&
             (e.data.empty() ||
              zipWriteInFileInZip(zip, e.data.data(), (unsigned)e.data.size()) == ZIP_OK) &&
             zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

inline std::string make_zip_bytes(const std::string &scratch, const std::vector<ZipEntry> &entries)
{
    if (!make_zip(scratch, entries))
        return "";
    std::string bytes = read_file(scratch);
    unlink(scratch.c_str());
    return bytes;
}

inline std::string to_hex(const unsigned char *bytes, size_t count)
{
    std::string hex(count * 2 + 1, '\0');
    sodium_bin2hex(&hex[0], hex.size(), bytes, count);
    hex.resize(count * 2);
    return hex;
}

/* A raw Ed25519ph signature of bytes, hex. */
inline std::string sign_hex(const unsigned char *sk, const std::string &bytes)
{
    crypto_sign_state state;
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_init(&state);
    crypto_sign_update(&state, (const unsigned char *)bytes.data(), bytes.size());
    crypto_sign_final_create(&state, sig, nullptr, sk);
    return to_hex(sig, sizeof sig);
}

/* A version newer than the running one (UPDATE_VERSION with ".n" added), so
 * that the tests hold whatever the project version is. */
inline std::string newer_version(int n = 1)
{
    return std::string(UPDATE_VERSION) + "." + std::to_string(n);
}

/* A publisher's key pair made for one test. */
struct KeyPair {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];

    KeyPair()
    {
        if (sodium_init() < 0)
            abort();
        crypto_sign_keypair(pk, sk);
    }
    std::string public_hex() const { return to_hex(pk, sizeof pk); }
    /* The ".sig" file of a package for version (by default one newer than
     * the running version): the version line, then Ed25519ph over
     * "orvo-player-dingoo\n<version>\n" and the package, as hex, each line
     * with a line end. */
    std::string sign(const std::string &bytes) const { return sign(bytes, newer_version()); }
    std::string sign(const std::string &bytes, const std::string &version) const
    {
        return version + "\n" + sign_hex(sk, "orvo-player-dingoo\n" + version + "\n" + bytes) + "\n";
    }
    /* The signature file of the scheme without a version: the package alone. */
    std::string sign_unversioned(const std::string &bytes) const { return sign_hex(sk, bytes) + "\n"; }
};

/* A ZIP archive of count entries "bomb<i>.bin", each stating and really
 * unpacking to size zero bytes, written from one small deflate stream: a zip
 * bomb made in milliseconds. true when it was written. */
inline bool make_bomb_zip(const std::string &path, int count, unsigned long size)
{
    std::vector<unsigned char> zeros(1 << 20, 0);
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    std::string packed;
    unsigned char out[65536];
    unsigned long left = size, crc = crc32(0, nullptr, 0);
    int flush;
    do {
        unsigned long piece = left < zeros.size() ? left : zeros.size();
        z.next_in = zeros.data();
        z.avail_in = (uInt)piece;
        crc = crc32(crc, zeros.data(), (uInt)piece);
        left -= piece;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = out;
            z.avail_out = sizeof out;
            deflate(&z, flush);
            packed.append((const char *)out, sizeof out - z.avail_out);
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);

    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (int i = 0; i < count; i++) {
        zip_fileinfo info;
        memset(&info, 0, sizeof info);
        std::string name = "bomb" + std::to_string(i) + ".bin";
        ok = ok &&
             zipOpenNewFileInZip2(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9,
                                  1) == ZIP_OK &&
             zipWriteInFileInZip(zip, packed.data(), (unsigned)packed.size()) == ZIP_OK &&
             zipCloseFileInZipRaw(zip, size, crc) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

/* What a program run by run_command left: its exit status (-1 when it did
 * not exit by itself) and its two output streams. */
struct CommandResult {
    int status;
    std::string out, err;
};

/* Runs argv (argv[0] is the program's path) with its output streams in
 * files of dir and waits for it. */
inline CommandResult run_command(const TempDir &dir, const std::vector<std::string> &argv)
{
    std::string out_path = dir / "command.out", err_path = dir / "command.err";
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(120);
        std::vector<std::string> copy = argv;
        std::vector<char *> args;
        for (std::string &a : copy)
            args.push_back(&a[0]);
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(121);
    }
    int status = -1;
    if (pid > 0)
        waitpid(pid, &status, 0);
    return {pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out_path), read_file(err_path)};
}

}  // namespace update_test

#endif
