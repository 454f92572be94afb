/* orvo-release: the publisher's tool for player updates (build/bin).
 *
 *   orvo-release keygen SECRET_KEY_FILE      new key pair; prints the public key
 *   orvo-release pubkey SECRET_KEY_FILE      prints the public key again
 *   orvo-release pack FOLDER PACKAGE [--exclude PATH]...
 *   orvo-release sign SECRET_KEY_FILE PACKAGE VERSION   writes PACKAGE.sig
 *   orvo-release verify PUBLIC_KEY PACKAGE [SIGNATURE_FILE]
 *   orvo-release --help | -h | --version
 *
 * The secret key file holds the 32-byte Ed25519 seed as hex on one line; it
 * is created with mode 0600, never overwritten and never printed. Signatures
 * are the player's own scheme (player/update/update_verify.cpp): the version
 * is signed together with the package, and the signature file names it.
 * sign and verify run the player's own checks of the package (names, counts,
 * sizes) and verify its own check of the signature. The tool's version is the
 * player's (ORVO_VERSION, the project version); sign warns when it differs
 * from the version signed. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <sodium.h>
#include <zip.h>

#include "player/update/update.h"

namespace {

/* State files of a run that a package must never overwrite. */
const char *const release_default_excludes[] = {
    UPDATE_WORK_DIR, "config.txt", "library.db", "library.db-journal", "current.m3u",
    UPDATE_REFUSED_FILE,
};

/* The help text: every command with an example. */
void help(FILE *out)
{
    // The text breaks off after "always" and five spaces; the loop below finishes the sentence
    // from release_default_excludes, so the help names the same paths that pack leaves out.
    fprintf(out,
            "usage: orvo-release keygen SECRET_KEY_FILE\n"
            "       orvo-release pubkey SECRET_KEY_FILE\n"
            "       orvo-release pack FOLDER PACKAGE [--exclude PATH]...\n"
            "       orvo-release sign SECRET_KEY_FILE PACKAGE VERSION\n"
            "       orvo-release verify PUBLIC_KEY PACKAGE [SIGNATURE_FILE]\n"
            "       orvo-release --help | -h | --version\n"
            "\n"
            "The publisher's tool for player updates (this build: version %s).\n"
            "\n"
            "  keygen SECRET_KEY_FILE\n"
            "      Makes a new key pair: writes the secret key file (mode 0600, never\n"
            "      overwritten) and prints the public key to build the player with\n"
            "      (-DORVO_UPDATE_PUBLIC_KEY=...).\n"
            "      example: orvo-release keygen ~/orvo-publisher.key\n"
            "  pubkey SECRET_KEY_FILE\n"
            "      Prints the public key of a secret key file again.\n"
            "      example: orvo-release pubkey ~/orvo-publisher.key\n"
            "  pack FOLDER PACKAGE [--exclude PATH]...\n"
            "      Packs a program folder into an update package (ZIP), leaving out\n"
            "      every PATH (relative to FOLDER) and always\n"
            "     ",
            ORVO_VERSION);
    const size_t count = sizeof release_default_excludes / sizeof release_default_excludes[0];
    // The separator depends on the position: six entries come out as " a, b, c, d, e and f".
    for (size_t i = 0; i < count; i++)
        fprintf(out, "%s%s", i == 0 ? " " : i + 1 == count ? " and " : ", ", release_default_excludes[i]);
    // The seven arguments must keep the order of the %s conversions: version, suffix, version
    // twice, suffix, version, suffix.
    fprintf(out,
            ".\n"
            "      example: orvo-release pack build/dist orvo-player-%s.zip --exclude skins/Night\n"
            "  sign SECRET_KEY_FILE PACKAGE VERSION\n"
            "      Checks PACKAGE as the player will and writes PACKAGE%s: VERSION,\n"
            "      then the signature over the package id, VERSION and the package.\n"
            "      VERSION is the version of the player inside the package (the\n"
            "      project version in CMakeLists.txt of its build).\n"
            "      example: orvo-release sign ~/orvo-publisher.key orvo-player-%s.zip %s\n"
            "  verify PUBLIC_KEY PACKAGE [SIGNATURE_FILE]\n"
            "      Checks PACKAGE and its signature file (default PACKAGE%s) as the\n"
            "      player does, with the public key (64 hex digits); prints the version.\n"
            "      example: orvo-release verify \"$(orvo-release pubkey ~/orvo-publisher.key)\" "
            "orvo-player-%s.zip\n"
            "  --help, -h    this text\n"
            "  --version     prints the version of this build\n"
            "\n"
            "To try a release end to end, serve the package and its %s with\n"
            "tools/update-server/update-server (see its --help).\n"
            "\n"
            "Exit status: 0 done, 1 failed (a message says why), 2 usage error.\n",
            ORVO_VERSION, UPDATE_SIG_SUFFIX, ORVO_VERSION, ORVO_VERSION, UPDATE_SIG_SUFFIX, ORVO_VERSION,
            UPDATE_SIG_SUFFIX);
}

/* A usage error: the help on standard error, status 2. */
int usage(void)
{
    help(stderr);
    return 2;
}

// Writes two hex digits per byte and a terminating NUL, so out needs count * 2 + 1 bytes: 65 for a
// 32-byte key.
void to_hex(const unsigned char *bytes, size_t count, char *out)
{
    sodium_bin2hex(out, count * 2 + 1, bytes, count);
}

/* Key pair from the secret key file; 0 or -1 with a message. */
int read_secret(const char *path, unsigned char pk[crypto_sign_PUBLICKEYBYTES],
                unsigned char sk[crypto_sign_SECRETKEYBYTES])
{
    char text[256];
    unsigned char seed[crypto_sign_SEEDBYTES];
    struct stat st;

    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "orvo-release: %s: %s\n", path, strerror(errno));
        return -1;
    }
    // The mask picks the group and other bits: mode 0644 leaves 044 and warns, 0600 leaves 0. It
    // is only a warning, and the key is still used. fstat looks at the open descriptor, so the
    // mode belongs to the very file that is read.
    if (fstat(fd, &st) == 0 && (st.st_mode & 077) != 0)
        fprintf(stderr, "orvo-release: warning: %s can be read by others (chmod 600 it)\n", path);
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    // Failure is assumed until every check has passed, so that both outcomes run through the
    // wiping below.
    int result = -1;
    // A read that fills all 255 bytes may have cut the file short and is refused, as is an empty
    // file. read() adds no terminating NUL; the string supplies it for update_parse_key. The seed
    // alone yields both halves of the pair.
    if (n > 0 && (size_t)n < sizeof text - 1 &&
        update_parse_key(std::string(text, (size_t)n).c_str(), seed) == 0 &&
        crypto_sign_seed_keypair(pk, sk, seed) == 0)
        result = 0;
    else
        fprintf(stderr, "orvo-release: %s is no secret key file\n", path);
    // The seed is as secret as the key made from it. sodium_memzero is used because a compiler may
    // drop a plain memset of a buffer that is not read again. sk goes back filled, and wiping it
    // is the caller's task.
    sodium_memzero(text, sizeof text);
    sodium_memzero(seed, sizeof seed);
    return result;
}

// Creates the file first, then makes the seed, stores it, and prints the public key only once the
// secret one is on disk. A public key is therefore never given out for a secret key that could not
// be saved.
int cmd_keygen(const char *path)
{
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    unsigned char seed[crypto_sign_SEEDBYTES];
    // Room for 64 digits, the newline appended below and the terminating NUL.
    char hex[2 * crypto_sign_SEEDBYTES + 2];
    char pk_hex[2 * crypto_sign_PUBLICKEYBYTES + 1];

    /* Never replaces a key: a lost secret key strands every player built
     * with its public key. */
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // An existing file, or a link at that path, ends here untouched; the unlink further down is
    // reached only for a file this run created.
    if (fd < 0) {
        fprintf(stderr, "orvo-release: %s: %s\n", path, strerror(errno));
        return 1;
    }
    // Only these random bytes are stored. The key pair is computed from them, and read_secret
    // repeats that computation on later runs.
    randombytes_buf(seed, sizeof seed);
    crypto_sign_seed_keypair(pk, sk, seed);
    to_hex(seed, sizeof seed, hex);
    strcat(hex, "\n");
    size_t len = strlen(hex);
    // The umask can take bits away from the mode given to open, so fchmod sets it exactly. A write
    // shorter than the 65 bytes counts as a failure, and fsync brings out disk errors before
    // success is reported.
    bool ok = fchmod(fd, 0600) == 0 && write(fd, hex, len) == (ssize_t)len && fsync(fd) == 0;
    // close stands first in the condition so that it runs even when an earlier step failed.
    ok = close(fd) == 0 && ok;
    sodium_memzero(seed, sizeof seed);
    sodium_memzero(sk, sizeof sk);
    sodium_memzero(hex, sizeof hex);
    if (!ok) {
        fprintf(stderr, "orvo-release: cannot write %s\n", path);
        // A partly written key file would be useless, and would also block the next keygen on the
        // same path.
        unlink(path);
        return 1;
    }
    to_hex(pk, sizeof pk, pk_hex);
    // Standard output carries nothing but the key, so a shell's $(...) can capture it; the advice
    // goes to standard error.
    printf("%s\n", pk_hex);
    fprintf(stderr, "orvo-release: secret key written to %s (keep it private); "
                    "build the player with -DORVO_UPDATE_PUBLIC_KEY=%s\n", path, pk_hex);
    return 0;
}

int cmd_pubkey(const char *path)
{
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    char pk_hex[2 * crypto_sign_PUBLICKEYBYTES + 1];

    int result = read_secret(path, pk, sk);
    // Only pk is wanted here, so the secret half is wiped before the result is even looked at.
    sodium_memzero(sk, sizeof sk);
    if (result != 0)
        return 1;
    to_hex(pk, sizeof pk, pk_hex);
    printf("%s\n", pk_hex);
    return 0;
}

// The state of one pack run, handed by reference through the recursion of pack_folder. cmd_pack
// fills in every field before the first call and closes zip afterwards.
struct packer {
    zipFile zip;
    std::string root;
    // Matched against the whole relative path: "skins/Night" leaves out that folder with all its
    // content, while "Night" alone would not match it.
    std::set<std::string> excludes;   /* paths relative to root */
    dev_t out_dev;                    /* the package itself, when inside root */
    ino_t out_ino;
    // Entries completed without an error, for the closing message only.
    int files;
    int folders;
};

// Writes one entry: name is its path inside the archive, with a trailing slash for a folder, and
// path is where the content is read from. st supplies time, mode and type; for a link to a file it
// describes the target. Returns 0, or -1 after a failure, which makes the whole pack fail.
int add_entry(packer &p, const std::string &name, const std::string &path, const struct stat &st)
{
    zip_fileinfo info;
    struct tm tm;

    memset(&info, 0, sizeof info);
    // ZIP's basic time fields hold local time without a zone, so the same tree packed in another
    // time zone gets other stamps.
    localtime_r(&st.st_mtime, &tm);
    info.tmz_date.tm_sec = (uInt)tm.tm_sec;
    info.tmz_date.tm_min = (uInt)tm.tm_min;
    info.tmz_date.tm_hour = (uInt)tm.tm_hour;
    info.tmz_date.tm_mday = (uInt)tm.tm_mday;
    info.tmz_date.tm_mon = (uInt)tm.tm_mon;
    // struct tm counts years from 1900, while the archive library takes the full year: 124 becomes
    // 2024. Months start at 0 in both.
    info.tmz_date.tm_year = (uInt)tm.tm_year + 1900;
    // For the attributes set next, a regular file of mode 0755 has st_mode 0x81ED and gets
    // 0x81ED0000; a folder of that mode has 0x41ED and gets 0x41ED0010.
    bool folder = S_ISDIR(st.st_mode);
    /* Unix mode in the high half (made by Unix), so the executable bit
     * survives the install; 0x10 is the DOS folder bit. */
    info.external_fa = ((uLong)(st.st_mode & 0xFFFF) << 16) | (folder ? 0x10 : 0);
    // Folders are stored without compression, files deflated at the highest level. The negative
    // window size asks for a raw deflate stream, which ZIP requires, and the 3 in the high byte of
    // the "made by" field tells readers to take the attributes as a Unix mode.
    if (zipOpenNewFileInZip4(p.zip, name.c_str(), &info, NULL, 0, NULL, 0, NULL,
                             folder ? 0 : Z_DEFLATED, folder ? 0 : 9, 0, -MAX_WBITS,
                             8, Z_DEFAULT_STRATEGY, NULL, 0, (3 << 8) | 20, 0) != ZIP_OK) {
        fprintf(stderr, "orvo-release: cannot add %s\n", name.c_str());
        return -1;
    }
    int result = 0;
    if (!folder) {
        FILE *f = fopen(path.c_str(), "rbe");
        if (!f) {
            fprintf(stderr, "orvo-release: %s: %s\n", path.c_str(), strerror(errno));
            result = -1;
        } else {
            char buf[65536];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
                if (zipWriteInFileInZip(p.zip, buf, (unsigned)n) != ZIP_OK) {
                    result = -1;
                    break;
                }
            }
            // fread returns 0 at the end of the file and on an error alike; only ferror tells a
            // complete file from a broken one.
            if (ferror(f))
                result = -1;
            fclose(f);
            if (result != 0)
                fprintf(stderr, "orvo-release: cannot pack %s\n", path.c_str());
        }
    }
    // The entry is closed after a failed copy too, so that the archive has no open entry left when
    // cmd_pack closes it.
    if (zipCloseFileInZip(p.zip) != ZIP_OK)
        result = -1;
    if (result == 0)
        (folder ? p.folders : p.files)++;
    return result;
}

/* Adds the folder rel (relative to the root, "" for the root) with
 * everything in it, in name order. */
int pack_folder(packer &p, const std::string &rel)
{
    std::string dir = rel.empty() ? p.root : p.root + "/" + rel;
    DIR *d = opendir(dir.c_str());
    if (!d) {
        fprintf(stderr, "orvo-release: %s: %s\n", dir.c_str(), strerror(errno));
        return -1;
    }
    // All names are gathered and the folder closed before any recursion, so only one directory is
    // open at a time, however deep the tree.
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    }
    closedir(d);
    // readdir gives no particular order; sorting by bytes makes the order of entries independent
    // of the file system.
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        std::string name = rel.empty() ? n : rel + "/" + n;
        std::string path = p.root + "/" + name;
        struct stat lst, st;
        // An excluded folder is never entered, which leaves out everything below it as well.
        if (p.excludes.count(name) || lstat(path.c_str(), &lst) != 0)
            continue;
        // A refused name costs only a warning, but for a folder it drops the whole subtree, since
        // the recursion below is skipped.
        if (!update_entry_name_ok(name.c_str())) {
            fprintf(stderr, "orvo-release: %s: name the player refuses; left out\n", name.c_str());
            continue;
        }
        // The type comes from lstat, so a link to a folder does not count as one: it reaches the
        // stat below and is left out. Links therefore cannot lead the recursion in circles or out
        // of the root.
        if (S_ISDIR(lst.st_mode)) {
            // The folder's own entry precedes its content: "skins/", then "skins/Night/", then the
            // files in it.
            if (add_entry(p, name + "/", path, lst) != 0 || pack_folder(p, name) != 0)
                return -1;
            continue;
        }
        /* A link to a file is packed as the file it names. */
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            fprintf(stderr, "orvo-release: %s: not a file or folder; left out\n", name.c_str());
            continue;
        }
        // The package may lie inside the folder being packed. Device and inode recognise it under
        // any path or link; without this test it would be read into itself while it grows.
        if (st.st_dev == p.out_dev && st.st_ino == p.out_ino)
            continue;
        if (add_entry(p, name, path, st) != 0)
            return -1;
    }
    return 0;
}

// argv starts after the word "pack": the folder, the package, then pairs of --exclude and a path.
int cmd_pack(int argc, char **argv)
{
    packer p;
    struct stat st;

    if (argc < 2)
        return usage();
    p.root = argv[0];
    // "build/dist//" becomes "build/dist"; a lone "/" stays as it is.
    while (p.root.size() > 1 && p.root.back() == '/')
        p.root.pop_back();
    const char *package = argv[1];
    for (const char *e : release_default_excludes)
        p.excludes.insert(e);
    for (int i = 2; i < argc; i++) {
        if (strcmp(argv[i], "--exclude") != 0 || i + 1 >= argc)
            return usage();
        std::string e = argv[++i];
        // pack_folder looks names up without a trailing slash, so "skins/Night/" has to lose its
        // own to match.
        while (e.size() > 1 && e.back() == '/')
            e.pop_back();
        p.excludes.insert(e);
    }
    // Tested before zipOpen, so that a mistyped folder does not replace an existing package with
    // an empty one.
    if (stat(p.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "orvo-release: %s is no folder\n", p.root.c_str());
        return 1;
    }
    p.zip = zipOpen(package, APPEND_STATUS_CREATE);
    if (!p.zip) {
        fprintf(stderr, "orvo-release: cannot create %s\n", package);
        return 1;
    }
    p.out_dev = 0;
    p.out_ino = 0;
    // Possible only now, because zipOpen has just created the file. If stat fails, the zeros set
    // above stay.
    if (stat(package, &st) == 0) {
        p.out_dev = st.st_dev;
        p.out_ino = st.st_ino;
    }
    p.files = p.folders = 0;
    int result = pack_folder(p, "");
    // Closing writes the archive's central directory, without which the file is no readable ZIP,
    // so a failure here fails the pack and the file is removed.
    if (zipClose(p.zip, NULL) != ZIP_OK)
        result = -1;
    if (result != 0) {
        unlink(package);
        return 1;
    }
    printf("%s: %d files, %d folders\n", package, p.files, p.folders);
    return 0;
}

/* Ed25519ph over the signed header of version and the whole file; 0 or -1. */
int sign_file(const char *path, const char *version, const unsigned char *sk,
              unsigned char sig[crypto_sign_BYTES])
{
    crypto_sign_state state;
    unsigned char buf[65536];
    char header[256];
    size_t n;

    // The header goes into the signature ahead of the file's bytes, so a signature made for one
    // version does not verify for another.
    int header_len = update_signed_header(version, header, sizeof header);
    if (header_len < 0)
        return -1;
    FILE *f = fopen(path, "rbe");
    if (!f) {
        fprintf(stderr, "orvo-release: %s: %s\n", path, strerror(errno));
        return -1;
    }
    crypto_sign_init(&state);
    crypto_sign_update(&state, (const unsigned char *)header, (size_t)header_len);
    // Feeding the file piece by piece keeps memory use at one 64 KiB buffer for a package of any
    // size.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        crypto_sign_update(&state, buf, n);
    // The error state is saved because fclose ends the stream; a read cut short must not yield a
    // signature over part of the package.
    bool ok = !ferror(f);
    fclose(f);
    if (!ok || crypto_sign_final_create(&state, sig, NULL, sk) != 0) {
        fprintf(stderr, "orvo-release: cannot read %s\n", path);
        return -1;
    }
    return 0;
}

// Checks the version and the package before the secret key is read, signs, verifies the result and
// only then writes the signature file. Status 2 stands for a malformed version, 1 for every other
// failure.
int cmd_sign(const char *key_path, const char *package, const char *version)
{
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    unsigned char sig[crypto_sign_BYTES];
    char sig_hex[2 * crypto_sign_BYTES + 1];

    if (update_version_valid(version) != 0) {
        fprintf(stderr, "orvo-release: %s is no version (numbers joined by dots, such as 0.5)\n", version);
        return 2;
    }
    /* A player that reports an older version than its package says keeps
     * being offered the same package; the usual cause is a version not
     * raised in CMakeLists.txt before the build that was packed. */
    if (update_version_compare(version, ORVO_VERSION) != 0)
        fprintf(stderr, "orvo-release: warning: signing as version %s, but this build is version %s; "
                        "the player in the package must report %s\n", version, ORVO_VERSION, version);
    /* A package the player would refuse is not vouched for. */
    if (update_check_package(package) != 0) {
        fprintf(stderr, "orvo-release: %s: the player would refuse this package "
                        "(no ZIP archive, a name it refuses, or too many or too large entries)\n", package);
        return 1;
    }
    if (read_secret(key_path, pk, sk) != 0)
        return 1;
    int result = sign_file(package, version, sk, sig);
    // Wiped before the result is tested, so the failure path leaves no key behind either.
    sodium_memzero(sk, sizeof sk);
    if (result != 0)
        return 1;
    /* The player's own check, so a file changed while it was read shows. */
    if (update_verify_file(package, version, sig, pk) != 0) {
        fprintf(stderr, "orvo-release: %s changed while it was signed\n", package);
        return 1;
    }
    std::string sig_path = std::string(package) + UPDATE_SIG_SUFFIX;
    to_hex(sig, sizeof sig, sig_hex);
    FILE *f = fopen(sig_path.c_str(), "we");
    // Two lines: the version as given, then the 64-byte signature as 128 hex digits. cmd_verify
    // takes the version from here.
    bool ok = f && fprintf(f, "%s\n%s\n", version, sig_hex) > 0;
    // Output is buffered, so a full disk may show only when fclose flushes it.
    if (f && fclose(f) != 0)
        ok = false;
    if (!ok) {
        fprintf(stderr, "orvo-release: cannot write %s\n", sig_path.c_str());
        unlink(sig_path.c_str());
        return 1;
    }
    printf("%s\n", sig_path.c_str());
    return 0;
}

// Follows the signature file: the version it names goes into the check, so changing that line
// makes the verification fail just as a changed package does.
int cmd_verify(const char *key_hex, const char *package, const char *sig_arg)
{
    unsigned char key[UPDATE_KEY_BYTES];
    unsigned char sig[UPDATE_SIG_BYTES];
    char version[UPDATE_VERSION_MAX + 1];
    // One byte more than a signature file may have: a longer file fills it and is refused by the
    // size test instead of being silently cut.
    char text[UPDATE_SIG_FILE_MAX + 1];

    if (update_parse_key(key_hex, key) != 0) {
        fprintf(stderr, "orvo-release: the public key must be 64 hex digits\n");
        return 2;
    }
    std::string sig_path = sig_arg ? sig_arg : std::string(package) + UPDATE_SIG_SUFFIX;
    FILE *f = fopen(sig_path.c_str(), "rbe");
    size_t n = f ? fread(text, 1, sizeof text, f) : 0;
    if (f)
        fclose(f);
    // A file that could not be opened has n == 0 and ends in the same message as a malformed one.
    if (n == 0 || n > UPDATE_SIG_FILE_MAX ||
        update_parse_signature(text, (unsigned)n, version, sizeof version, sig) != 0) {
        fprintf(stderr, "orvo-release: %s is no signature file (a version line, then 128 hex digits)\n",
                sig_path.c_str());
        return 1;
    }
    // The signature comes first, so the archive's structure is examined only once its bytes are
    // known to be the signed ones.
    if (update_verify_file(package, version, sig, key) != 0) {
        fprintf(stderr, "orvo-release: %s: BAD signature\n", package);
        return 1;
    }
    if (update_check_package(package) != 0) {
        fprintf(stderr, "orvo-release: %s: the player would refuse this package\n", package);
        return 1;
    }
    printf("%s: good signature, version %s\n", package, version);
    return 0;
}

}  // namespace

// Picks the command by its name and its exact number of arguments; whatever matches none falls
// through to the usage error at the end.
int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    std::string cmd = argv[1];
    if ((cmd == "--help" || cmd == "-h") && argc == 2) {
        help(stdout);
        return 0;
    }
    if (cmd == "--version" && argc == 2) {
        printf("orvo-release %s\n", ORVO_VERSION);
        return 0;
    }
    // Needed before any key, random or signature call. It returns 1 when already initialised, so
    // only negative values are failures. The help and the version are answered earlier and do not
    // depend on it.
    if (sodium_init() < 0) {
        fprintf(stderr, "orvo-release: libsodium cannot start\n");
        return 1;
    }
    if (cmd == "keygen" && argc == 3)
        return cmd_keygen(argv[2]);
    if (cmd == "pubkey" && argc == 3)
        return cmd_pubkey(argv[2]);
    // The number of --exclude options varies, so cmd_pack checks its own arguments.
    if (cmd == "pack")
        return cmd_pack(argc - 2, argv + 2);
    if (cmd == "sign" && argc == 5)
        return cmd_sign(argv[2], argv[3], argv[4]);
    if (cmd == "verify" && (argc == 4 || argc == 5))
        return cmd_verify(argv[2], argv[3], argc == 5 ? argv[4] : NULL);
    // Tells a known command with the wrong number of arguments from an unknown word, for the
    // message printed ahead of the help.
    bool known = cmd == "keygen" || cmd == "pubkey" || cmd == "pack" || cmd == "sign" || cmd == "verify";
    fprintf(stderr, known ? "orvo-release: wrong arguments for %s\n\n" : "orvo-release: unknown command %s\n\n",
            cmd.c_str());
    return usage();
}
