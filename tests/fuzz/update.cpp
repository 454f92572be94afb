/* Fuzz target "update": an update server's answer, a signature file and a
 * package, through the answer reader, the version and signature check and
 * the staged install into a program folder that the target makes for each
 * input in a temporary folder, beside a folder "outside" that the program
 * folder reaches through the symbolic links "skins" and "keep/link".
 *
 * Input: byte 0 holds flags (bit 0: install the package as if the
 * publisher's key had signed it, so that hostile packages reach the ZIP
 * reader and the install; otherwise everything goes through update_apply).
 * Then a 16-bit little-endian length and that many bytes of answer, a 16-bit
 * length and the signature file, and the rest is the package. Lengths past
 * the end are cut to what is there.
 *
 * The package file is also read as the record of a refused package
 * (UPDATE_REFUSED_FILE) for the version and signature of the signature
 * file; it must match only when it is that record, byte for byte.
 *
 * Aborts when the answer reader gives no proper URL, when anything outside
 * the program folder changes, when a failed install leaves the program
 * folder other than it was, or when an install leaves a link that was not
 * there before. The seeds were signed with a key made for the corpus only
 * (tests/update/make_fuzz_corpus.py); the target trusts it through
 * update_set_public_key, as the tests trust theirs. */
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "player/update/update.h"

namespace {

/* Public key of the corpus key pair; its secret seed is in the corpus
 * script and is good for nothing but these seeds. */
const char fuzz_update_key[] = "9e30b1d348b9006b37b2b9addac55eb3a2fec1f3e65411eb12e550d98ebea9a1";

/* Every file, folder and link below root (root itself as ""): kind and
 * permission bits, with the content of files and the target of links. */
void snapshot(const std::string &root, const std::string &rel, std::map<std::string, std::string> &out)
{
    std::string path = rel.empty() ? root : root + "/" + rel;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    std::string value = std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) {
        FILE *f = fopen(path.c_str(), "rb");
        if (f) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0)
                value.append(buf, n);
            fclose(f);
        }
    } else if (S_ISLNK(st.st_mode)) {
        char target[1024];
        ssize_t n = readlink(path.c_str(), target, sizeof target);
        if (n > 0)
            value.append(target, (size_t)n);
    }
    out[rel] = value;
    if (!S_ISDIR(st.st_mode))
        return;
    DIR *d = opendir(path.c_str());
    if (!d)
        return;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            snapshot(root, rel.empty() ? e->d_name : rel + "/" + e->d_name, out);
    }
    closedir(d);
}

std::map<std::string, std::string> snapshot(const std::string &root)
{
    std::map<std::string, std::string> out;
    snapshot(root, "", out);
    return out;
}

void remove_tree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        chmod(path.c_str(), 0700);
        DIR *d = opendir(path.c_str());
        if (d) {
            while (struct dirent *e = readdir(d)) {
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    remove_tree(path + "/" + e->d_name);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

bool write_bytes(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = size == 0 || fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

void fail(const char *what, const std::string &detail)
{
    fprintf(stderr, "fuzz update: %s: %s\n", what, detail.c_str());
    abort();
}

/* Takes a 16-bit length and that many bytes (cut at the end) from the input. */
std::string take(const uint8_t *&data, size_t &size)
{
    size_t len = 0;
    if (size >= 2) {
        len = (size_t)data[0] | (size_t)data[1] << 8;
        data += 2;
        size -= 2;
    } else {
        data += size;
        size = 0;
    }
    if (len > size)
        len = size;
    std::string out((const char *)data, len);
    data += len;
    size -= len;
    return out;
}

void check_answer(const std::string &answer)
{
    char url[256];
    if (update_parse_answer(answer.data(), (unsigned int)answer.size(), url, sizeof url) != 0)
        return;
    size_t len = strlen(url);
    if (len < 7 || len > 255 || strncmp(url, "http://", 7) != 0)
        fail("answer gave no URL", url);
    for (size_t i = 0; i < len; i++) {
        if ((unsigned char)url[i] <= 0x20 || url[i] == 0x7f)
            fail("answer URL with a space or control character", url);
    }
}

/* The refusal record reader over the file at path. */
void check_refused(const std::string &path, const std::string &sig_text)
{
    char version[UPDATE_VERSION_MAX + 1];
    unsigned char sig[UPDATE_SIG_BYTES], key[UPDATE_KEY_BYTES];
    char record[UPDATE_REFUSED_MAX];
    if (update_parse_signature(sig_text.data(), (unsigned int)sig_text.size(), version, sizeof version, sig) != 0 ||
        update_parse_key(fuzz_update_key, key) != 0)
        return;
    int n = update_refused_text(version, sig, key, record, sizeof record);
    if (n <= 0)
        fail("no record for a valid signature file", version);
    FILE *f = fopen(path.c_str(), "rb");
    std::string bytes;
    char buf[4096];
    size_t got;
    while (f && (got = fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, got);
    if (f)
        fclose(f);
    bool same = bytes == std::string(record, (size_t)n);
    if (update_refused_before(path.c_str(), version, sig, key) != (same ? 1 : 0))
        fail("the refusal record was read wrongly", path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        if (update_set_public_key(fuzz_update_key) != 0)
            fail("corpus key", fuzz_update_key);
        ready = true;
    }
    int flags = size > 0 ? data[0] : 0;
    if (size > 0) {
        data++;
        size--;
    }
    std::string answer = take(data, size);
    std::string sig = take(data, size);
    check_answer(answer);

    const char *tmp = getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvo-fuzz-update-XXXXXX";
    if (!mkdtemp(&base[0]))
        fail("cannot make a temporary folder", base);
    std::string prog = base + "/prog";
    std::string outside = base + "/outside";
    std::string work = prog + "/" + UPDATE_WORK_DIR;
    std::string package = prog + "/" + UPDATE_PACKAGE_FILE;
    const uint8_t old_text[] = "old";
    if (mkdir(prog.c_str(), 0755) != 0 || mkdir(outside.c_str(), 0755) != 0 ||
        mkdir((prog + "/keep").c_str(), 0755) != 0 ||
        !write_bytes(prog + "/old.txt", old_text, 3) || !write_bytes(prog + "/keep/inner.txt", old_text, 3) ||
        !write_bytes(outside + "/keep.txt", old_text, 3) ||
        symlink("../outside", (prog + "/skins").c_str()) != 0 ||
        symlink("../../outside", (prog + "/keep/link").c_str()) != 0)
        fail("cannot set up the program folder", base);

    auto outside_before = snapshot(outside);
    auto before = snapshot(prog);
    if (mkdir(work.c_str(), 0755) != 0 || !write_bytes(package, data, size))
        fail("cannot write the package", package);

    check_refused(package, sig);

    int result;
    if (flags & 1) {
        /* The install alone leaves the work folder it found; the package in
         * it is part of the folder as it was. */
        before = snapshot(prog);
        result = update_install_in(prog.c_str(), package.c_str());
        if (result == -2)
            fail("an old file was not put back", base);
    } else {
        result = update_apply(prog.c_str(), sig.data(), (unsigned int)sig.size(), package.c_str());
    }

    if (snapshot(outside) != outside_before)
        fail("the folder outside changed", base);
    auto after = snapshot(prog);
    if (result != 0) {
        if (after != before)
            fail("a failed install changed the program folder", base);
    } else {
        /* Only files and folders are installed: every link is an old one,
         * or an old one kept in the work folder after it was replaced. */
        for (const auto &item : after) {
            if (item.first.compare(0, sizeof UPDATE_WORK_DIR, UPDATE_WORK_DIR "/") == 0)
                continue;
            struct stat st;
            std::string path = item.first.empty() ? prog : prog + "/" + item.first;
            if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
                (before.count(item.first) == 0 || before[item.first] != item.second))
                fail("an install made a link", path);
        }
    }
    /* Nothing may appear beside the two folders. */
    DIR *d = opendir(base.c_str());
    if (!d)
        fail("temporary folder gone", base);
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && name != "prog" && name != "outside")
            fail("written beside the program folder", base + "/" + name);
    }
    closedir(d);
    remove_tree(base);
    return 0;
}
