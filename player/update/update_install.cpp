/* Install of a verified update package over the program folder, on the
 * update thread (and in the publisher's tool and the fuzz target, which
 * reuse the checks). Three phases: the central directory is walked and every
 * name, size and count checked against the bounds; every entry is unpacked
 * into "_tmp/stage/<index>" and its checksum checked; only when the whole
 * archive came out cleanly are the folders made and the staged files renamed
 * into place, in archive order. Every file that gets replaced, also one that
 * cannot be opened for writing such as the running executable, keeps its old
 * content at "_tmp/<base name>.<index>" (a hard link, or the file itself
 * moved there where the file system has no hard links). If a step fails
 * part-way, what was placed is undone in reverse order, so the folder is
 * either all old or all new. Nothing is written through a symbolic link:
 * every folder on the way to a target must be a real folder of the program
 * folder (lstat), checked before the unpacking and again before each file
 * is placed. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include <unzip.h>

#include "platform/file.h"
#include "platform/text.h"
#include "player/update/update.h"

/* Paths in the program folder: the folder, "/", an entry name. */
#define INSTALL_PATH_SIZE 1024

namespace {

struct entry {
    std::string name;    /* archive name without "." and empty segments */
    bool folder;         /* name ended in "/" */
    int index;           /* 0-based, archive order */
};

/* One step of the placement, for the undo. Holds no path, so that keeping
 * the record never allocates once the list was reserved. */
struct placed {
    int entry;           /* position in the entry list */
    bool kept;           /* the old file was kept in the work folder */
};

}  // namespace

/* Length of a name segment as a FAT file system stores it: trailing dots and
 * spaces are dropped ("_tmp. " names "_tmp"). */
static size_t fat_length(const char *seg, size_t n)
{
    while (n > 0 && (seg[n - 1] == '.' || seg[n - 1] == ' '))
        n--;
    return n;
}

int update_entry_name_ok(const char *name)
{
    size_t len;

    if (!name || !*name || name[0] == '/')
        return 0;
    len = strlen(name);
    if (len > UPDATE_NAME_MAX)
        return 0;
    bool folder = name[len - 1] == '/';
    bool first = true;
    const char *seg = name;
    for (;;) {
        const char *end = strchr(seg, '/');
        size_t n = end ? (size_t)(end - seg) : strlen(seg);
        bool skip = n == 0 || (n == 1 && seg[0] == '.');
        if (!skip) {
            /* "..", and segments such as "..." or ". " that FAT takes for
             * "", "." or "..". */
            size_t stored = fat_length(seg, n);
            if (stored == 0)
                return 0;
            /* The work folder belongs to the update itself, in any letter
             * case and any spelling that FAT folds to it. */
            if (first && stored == strlen(UPDATE_WORK_DIR) &&
                str_ascii_ncasecmp(seg, UPDATE_WORK_DIR, stored) == 0)
                return 0;
            first = false;
        }
        if (!end) {
            /* A file must name something below the folder. */
            if (!folder && n == 1 && seg[0] == '.')
                return 0;
            break;
        }
        seg = end + 1;
    }
    /* Only "." segments: names the program folder itself. */
    return first ? folder : 1;
}

/* The name without "." and empty segments and without the trailing "/" of
 * a folder: "./a//b/" -> "a/b". "" for the program folder itself. */
static std::string clean_name(const char *name)
{
    std::string out;
    const char *seg = name;
    while (*seg) {
        const char *end = strchr(seg, '/');
        size_t n = end ? (size_t)(end - seg) : strlen(seg);
        if (!(n == 0 || (n == 1 && seg[0] == '.'))) {
            if (!out.empty())
                out += '/';
            out.append(seg, n);
        }
        if (!end)
            break;
        seg = end + 1;
    }
    return out;
}

/* root + "/" + rel into out; 0, or -1 when it does not fit. */
static int join(char *out, size_t size, const char *root, const char *rel)
{
    int n = snprintf(out, size, "%s/%s", root, rel);
    return n < 0 || (size_t)n >= size ? -1 : 0;
}

/* 0 when the target of a cleaned name stays inside root: no folder on the
 * way is a symbolic link (nor a folder entry's own folder), and a file does
 * not take the place of a folder. A file that replaces a link replaces the
 * link itself, inside root. Missing folders are fine: they are made later;
 * a file where a folder should be is found when the folder is made. */
static int target_ok(const char *root, const std::string &rel, bool folder)
{
    char path[INSTALL_PATH_SIZE];
    struct stat st;
    size_t pos = 0;

    if (rel.empty())
        return 0;
    for (;;) {
        size_t slash = rel.find('/', pos);
        bool last = slash == std::string::npos;
        if (join(path, sizeof path, root, rel.substr(0, last ? rel.size() : slash).c_str()) != 0)
            return -1;
        if (lstat(path, &st) != 0)
            return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
        if (last && !folder)
            return S_ISDIR(st.st_mode) ? -1 : 0;
        if (S_ISLNK(st.st_mode))
            return -1;
        if (last || !S_ISDIR(st.st_mode))
            return 0;
        pos = slash + 1;
    }
}

/* Nonzero when the file is a ZIP archive without entries: only the end
 * record, with its comment. minizip does not find an end record at the very
 * start of a file, so it cannot open such an archive itself. */
static int is_empty_archive(const char *package)
{
    unsigned char end[22];
    struct stat st;

    FILE *f = file_fopen(package, "rb");
    if (!f)
        return 0;
    size_t n = fread(end, 1, sizeof end, f);
    int empty = fstat(fileno(f), &st) == 0 && n == sizeof end &&
                memcmp(end, "PK\x05\x06", 4) == 0 &&
                (end[8] | end[9] | end[10] | end[11]) == 0 &&            /* entries */
                st.st_size == (off_t)(sizeof end + (end[20] | end[21] << 8));
    fclose(f);
    return empty;
}

/* Opens the package at its first entry. 0 with *zip set (none for an empty
 * archive) and the entry count, or -1. */
static int open_package(const char *package, unzFile *zip, unsigned long *count)
{
    unz_global_info global;

    *zip = NULL;
    *count = 0;
    unzFile z = unzOpen(package);
    if (!z)
        return is_empty_archive(package) ? 0 : -1;
    if (unzGetGlobalInfo(z, &global) != UNZ_OK || global.number_entry > UPDATE_ENTRIES_MAX ||
        (global.number_entry > 0 && unzGoToFirstFile(z) != UNZ_OK)) {
        unzClose(z);
        return -1;
    }
    *zip = z;
    *count = global.number_entry;
    return 0;
}

/* Reads and checks the current entry's record: name (name_size bytes), not
 * encrypted, a method that can be unpacked, the size it states within the
 * bound and, added to *total, within the total bound. 0 or -1. */
static int read_entry(unzFile zip, unz_file_info *info, char *name, size_t name_size, unsigned long *total)
{
    if (unzGetCurrentFileInfo(zip, info, name, (uLong)name_size, NULL, 0, NULL, 0) != UNZ_OK ||
        info->size_filename >= name_size || strlen(name) != info->size_filename ||
        !update_entry_name_ok(name))
        return -1;
    if (name[info->size_filename - 1] == '/')
        return 0;
    /* Encrypted entries would unpack as garbage; only stored and deflated
     * entries can be unpacked. */
    if ((info->flag & 1) != 0 || (info->compression_method != 0 && info->compression_method != Z_DEFLATED))
        return -1;
    if (info->uncompressed_size > (unsigned long)UPDATE_ENTRY_SIZE_MAX ||
        info->uncompressed_size > (unsigned long)UPDATE_TOTAL_SIZE_MAX - *total)
        return -1;
    *total += info->uncompressed_size;
    return 0;
}

int update_check_package(const char *package)
{
    char name[UPDATE_NAME_MAX + 1];
    unz_file_info info;
    unzFile zip;
    unsigned long count, total = 0;

    if (!package || open_package(package, &zip, &count) != 0)
        return -1;
    if (!zip)
        return 0;
    int result = 0;
    for (unsigned long i = 0; i < count && result == 0; i++) {
        if (read_entry(zip, &info, name, sizeof name, &total) != 0)
            result = -1;
        else if (i + 1 < count && unzGoToNextFile(zip) != UNZ_OK)
            result = -1;
    }
    /* The count of the end record and the entries found must agree. */
    if (result == 0 && count > 0 && unzGoToNextFile(zip) != UNZ_END_OF_LIST_OF_FILE)
        result = -1;
    unzClose(zip);
    return result;
}

/* Permissions of a staged file: the Unix mode the archive carries (entries
 * made on Unix), else those of the file it replaces, else rw-r--r--. Only
 * the executable bit is taken over, never set-id or sticky bits. */
static mode_t entry_mode(const unz_file_info *info, const char *target)
{
    struct stat st;
    mode_t mode;

    if ((info->version >> 8) == 3 && (info->external_fa >> 16) != 0)
        mode = (mode_t)(info->external_fa >> 16);
    else if (lstat(target, &st) == 0 && S_ISREG(st.st_mode))
        mode = st.st_mode;
    else
        return 0644;
    return (mode & 0111) ? 0755 : 0644;
}

/* Unpacks the current entry into path, counting the bytes that really come
 * out against the bounds (whatever the entry states); 0 or -1. */
static int stage_file(unzFile zip, const unz_file_info *info, const char *path, const char *target,
                      unsigned long *written)
{
    char buf[1023];
    int n;
    unsigned long size = 0;

    if (unzOpenCurrentFile(zip) != UNZ_OK)
        return -1;
    FILE *f = file_fopen(path, "wb");
    if (!f) {
        unzCloseCurrentFile(zip);
        return -1;
    }
    int result = 0;
    while ((n = unzReadCurrentFile(zip, buf, sizeof buf)) > 0) {
        size += (unsigned long)n;
        *written += (unsigned long)n;
        if (size > (unsigned long)UPDATE_ENTRY_SIZE_MAX || *written > (unsigned long)UPDATE_TOTAL_SIZE_MAX ||
            fwrite(buf, 1, (size_t)n, f) != (size_t)n) {
            result = -1;
            break;
        }
    }
    if (n < 0)
        result = -1;
    if (fchmod(fileno(f), entry_mode(info, target)) != 0)
        result = -1;
    if (fclose(f) != 0)
        result = -1;
    /* Checks the entry's CRC once it was read to its end. */
    if (unzCloseCurrentFile(zip) != UNZ_OK)
        result = -1;
    return result;
}

/* Checks and unpacks every entry into the stage folder; 0 or -1. May throw
 * std::bad_alloc before anything outside the stage changed. */
static int stage_all(const char *root, const char *package, std::vector<entry> &entries)
{
    char name[UPDATE_NAME_MAX + 1];
    char stage[INSTALL_PATH_SIZE];
    char target[INSTALL_PATH_SIZE];
    unz_file_info info;
    unzFile zip;
    unsigned long count, total = 0, written = 0;

    if (open_package(package, &zip, &count) != 0)
        return -1;
    if (!zip)
        return 0;   /* no entries installs nothing, and is still an update */
    /* Closes the archive also when an allocation below throws. */
    struct closer {
        unzFile zip;
        ~closer() { unzClose(zip); }
    } guard{zip};
    entries.reserve(count);
    int result = 0;
    for (unsigned long i = 0; i < count && result == 0; i++) {
        if (read_entry(zip, &info, name, sizeof name, &total) != 0) {
            result = -1;
            break;
        }
        size_t len = strlen(name);
        bool folder = name[len - 1] == '/';
        entry e{clean_name(name), folder, (int)i};
        if (join(target, sizeof target, root, e.name.c_str()) != 0 ||
            target_ok(root, e.name, folder) != 0) {
            result = -1;
            break;
        }
        if (!folder) {
            snprintf(stage, sizeof stage, "%s/%s/%d", root, UPDATE_STAGE_DIR, e.index);
            if (stage_file(zip, &info, stage, target, &written) != 0) {
                result = -1;
                break;
            }
        }
        entries.push_back(e);
        if (i + 1 < count && unzGoToNextFile(zip) != UNZ_OK)
            result = -1;
    }
    if (result == 0 && unzGoToNextFile(zip) != UNZ_END_OF_LIST_OF_FILE)
        result = -1;
    return result;
}

/* Makes the folders of the target rel (below root) that are missing: all of
 * them for a folder, the parents only for a file. Each folder made is added
 * to made before it is made. 0, or -1 when one cannot be made or something
 * other than a real folder stands in its place. */
static int make_folders(const char *root, const std::string &rel, bool folder, std::vector<std::string> &made)
{
    char dir[INSTALL_PATH_SIZE];
    struct stat st;
    size_t pos = 0;

    for (;;) {
        size_t slash = rel.find('/', pos);
        if (slash == std::string::npos) {
            if (!folder || rel.empty())
                return 0;
            slash = rel.size();
        }
        if (join(dir, sizeof dir, root, rel.substr(0, slash).c_str()) != 0)
            return -1;
        pos = slash + 1;
        if (lstat(dir, &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return -1;
        } else {
            made.push_back(dir);
            if (file_mkdir(dir) != 0) {
                made.pop_back();
                return -1;
            }
        }
        if (pos > rel.size())
            return 0;
    }
}

/* The old file's place in the work folder: "_tmp/<base name>.<index>". */
static int kept_path(char *out, size_t size, const char *root, const entry &e)
{
    size_t slash = e.name.rfind('/');
    const char *base = e.name.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    int n = snprintf(out, size, "%s/%s/%s.%d", root, UPDATE_WORK_DIR, base, e.index);
    return n < 0 || (size_t)n >= size ? -1 : 0;
}

/* Puts back what the placement did, newest first; allocates nothing. 0, or
 * -1 when an old file could not be put back (it stays in the work folder). */
static int undo(const char *root, const std::vector<entry> &entries, const std::vector<placed> &done,
                const std::vector<std::string> &made)
{
    char target[INSTALL_PATH_SIZE];
    char kept[INSTALL_PATH_SIZE];
    int result = 0;

    for (size_t i = done.size(); i-- > 0;) {
        const entry &e = entries[(size_t)done[i].entry];
        if (join(target, sizeof target, root, e.name.c_str()) != 0)
            continue;
        if (done[i].kept) {
            if (kept_path(kept, sizeof kept, root, e) != 0 || file_rename(kept, target) != 0)
                result = -1;
            else
                unlink(kept);   /* a rename between two links of one file leaves both */
        } else {
            unlink(target);
        }
    }
    for (size_t i = made.size(); i-- > 0;)
        rmdir(made[i].c_str());
    return result;
}

/* Moves the staged files into place; on failure undoes what it did. 0, -1,
 * or -2 when the undo could not put every old file back. */
static int place_all(const char *root, const std::vector<entry> &entries)
{
    std::vector<placed> done;
    std::vector<std::string> made;
    char target[INSTALL_PATH_SIZE];
    char kept[INSTALL_PATH_SIZE];
    char stage[INSTALL_PATH_SIZE];
    struct stat st;

    try {
        /* Reserved, so that recording a step never allocates after the
         * step changed the folder. */
        done.reserve(entries.size());
        for (size_t i = 0; i < entries.size(); i++) {
            const entry &e = entries[i];
            if (e.name.empty())
                continue;   /* "./": the program folder itself */
            bool ok = join(target, sizeof target, root, e.name.c_str()) == 0 &&
                      target_ok(root, e.name, e.folder) == 0;
            if (ok && e.folder) {
                /* As in an unpack in place, a folder that cannot be made is
                 * no failure by itself; a file inside it is. */
                make_folders(root, e.name, true, made);
                continue;
            }
            ok = ok && make_folders(root, e.name, false, made) == 0;
            bool had_old = ok && lstat(target, &st) == 0;
            /* A file never takes the place of a folder: the folder may hold
             * the user's own files, and "_tmp" is emptied at the next start. */
            if (had_old && S_ISDIR(st.st_mode))
                ok = false;
            if (ok && had_old) {
                ok = kept_path(kept, sizeof kept, root, e) == 0;
                /* The old file is kept for the undo; a hard link leaves the
                 * target in place until the rename below replaces it. */
                if (ok) {
                    unlink(kept);
                    if (linkat(AT_FDCWD, target, AT_FDCWD, kept, 0) != 0)
                        ok = file_rename(target, kept) == 0;
                }
            }
            if (!ok)
                return undo(root, entries, done, made) == 0 ? -1 : -2;
            done.push_back(placed{(int)i, had_old});
            snprintf(stage, sizeof stage, "%s/%s/%d", root, UPDATE_STAGE_DIR, e.index);
            if (file_rename(stage, target) != 0)
                return undo(root, entries, done, made) == 0 ? -1 : -2;
        }
    } catch (const std::bad_alloc &) {
        return undo(root, entries, done, made) == 0 ? -1 : -2;
    }
    return 0;
}

int update_install_in(const char *root, const char *package)
{
    char work[INSTALL_PATH_SIZE];
    char stage[INSTALL_PATH_SIZE];
    struct stat st;

    if (!root || !package || join(work, sizeof work, root, UPDATE_WORK_DIR) != 0 ||
        join(stage, sizeof stage, root, UPDATE_STAGE_DIR) != 0)
        return -1;
    /* The work folder must be a real folder of root, never a link out. */
    bool had_work = lstat(work, &st) == 0;
    if (had_work && !S_ISDIR(st.st_mode))
        return -1;
    /* Names, count and sizes first: a package refused here makes nothing. */
    if (update_check_package(package) != 0)
        return -1;
    if (lstat(stage, &st) == 0 && file_remove(stage) != 0)
        return -1;
    if (file_mkdir(stage) != 0) {
        if (!had_work)
            rmdir(work);
        return -1;
    }
    int result;
    std::vector<entry> entries;
    try {
        result = stage_all(root, package, entries);
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "update: out of memory\n");
        result = -1;
    }
    if (result == 0)
        result = place_all(root, entries);
    file_remove(stage);
    /* A work folder made here goes again, unless it keeps an old file that
     * could not be put back. */
    if (result == -1 && !had_work)
        rmdir(work);
    return result;
}

int update_install(const char *package)
{
    return update_install_in(".", package);
}
