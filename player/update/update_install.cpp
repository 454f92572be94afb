/* Install of a verified update package over the working directory (the
 * program folder), on the update thread. Two phases: every archive entry is
 * unpacked into "_tmp/stage/<index>" and its checksum checked; only when the
 * whole archive came out cleanly are the folders made and the staged files
 * renamed into place, in archive order. Every file that gets replaced, also
 * one that cannot be opened for writing such as the running executable,
 * keeps its old content at "_tmp/<base name>.<index>" (a hard link, or the
 * file itself moved there where the file system has no hard links). If a
 * step fails part-way, what was placed is undone in reverse order, so the
 * folder is either all old or all new. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <unzip.h>

#include "platform/file.h"
#include "player/update/update.h"

namespace {

struct entry {
    std::string name;    /* archive name, checked */
    bool folder;         /* name ends in "/" */
    int index;           /* 0-based, archive order */
};

/* One step of the placement, for the undo. */
struct placed {
    std::string target;
    std::string kept;    /* old file's copy in the work folder; "" when new */
};

}  // namespace

int update_entry_name_ok(const char *name)
{
    size_t len;

    if (!name || !*name || name[0] == '/')
        return 0;
    len = strlen(name);
    bool folder = name[len - 1] == '/';
    bool first = true;
    const char *seg = name;
    while (*seg) {
        const char *end = strchr(seg, '/');
        size_t n = end ? (size_t)(end - seg) : strlen(seg);
        if (n == 2 && seg[0] == '.' && seg[1] == '.')
            return 0;
        bool skip = n == 0 || (n == 1 && seg[0] == '.');
        /* The work folder belongs to the update itself (case-blind: the
         * console's card may be FAT). */
        if (first && !skip) {
            if (n == strlen(UPDATE_WORK_DIR) && strncasecmp(seg, UPDATE_WORK_DIR, n) == 0)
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

/* Unpacks the current entry into path; 0 or -1. */
static int stage_file(unzFile zip, const unz_file_info *info, const char *path, const char *target)
{
    char buf[1023];
    int n;

    /* Encrypted entries would unpack as garbage. */
    if ((info->flag & 1) != 0 || unzOpenCurrentFile(zip) != UNZ_OK)
        return -1;
    FILE *f = file_fopen(path, "wb");
    if (!f) {
        unzCloseCurrentFile(zip);
        return -1;
    }
    int result = 0;
    while ((n = unzReadCurrentFile(zip, buf, sizeof buf)) > 0) {
        if (fwrite(buf, 1, (size_t)n, f) != (size_t)n) {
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

/* Unpacks and checks every entry into the stage folder; 0 or -1. */
static int stage_all(const char *package, std::vector<entry> &entries)
{
    char name[512];
    char stage[64];
    char target[1024];
    unz_global_info global;
    unz_file_info info;

    unzFile zip = unzOpen(package);
    if (!zip)
        return is_empty_archive(package) ? 0 : -1;
    if (unzGetGlobalInfo(zip, &global) != UNZ_OK) {
        unzClose(zip);
        return -1;
    }
    /* No entries installs nothing, and is still an update. */
    int err = global.number_entry == 0 ? UNZ_END_OF_LIST_OF_FILE : unzGoToFirstFile(zip);
    if (err != UNZ_OK && err != UNZ_END_OF_LIST_OF_FILE) {
        unzClose(zip);
        return -1;
    }
    for (int i = 0; err == UNZ_OK; i++) {
        if (unzGetCurrentFileInfo(zip, &info, name, sizeof name, NULL, 0, NULL, 0) != UNZ_OK ||
            info.size_filename >= sizeof name || strlen(name) != info.size_filename ||
            !update_entry_name_ok(name) ||
            snprintf(target, sizeof target, "%s/%s", ".", name) >= (int)sizeof target) {
            unzClose(zip);
            return -1;
        }
        size_t len = strlen(name);
        bool folder = name[len - 1] == '/';
        if (!folder) {
            snprintf(stage, sizeof stage, "%s/%d", UPDATE_STAGE_DIR, i);
            if (stage_file(zip, &info, stage, target) != 0) {
                unzClose(zip);
                return -1;
            }
        }
        entries.push_back(entry{name, folder, i});
        err = unzGoToNextFile(zip);
    }
    unzClose(zip);
    return err == UNZ_END_OF_LIST_OF_FILE ? 0 : -1;
}

static bool is_dir(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

/* Makes the folders of path that are missing: all of them for a folder, the
 * parents only for a file. Each folder made is added to made. 0, or -1 when
 * one cannot be made (for example a file stands in its place). */
static int make_folders(const std::string &path, bool folder, std::vector<std::string> &made)
{
    size_t pos = 2;   /* after "./" */
    for (;;) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) {
            if (!folder || pos >= path.size())
                return 0;
            slash = path.size();
        }
        std::string dir = path.substr(0, slash);
        pos = slash + 1;
        if (slash == 0 || path[slash - 1] == '/' || is_dir(dir.c_str()))
            continue;
        struct stat st;
        if (lstat(dir.c_str(), &st) == 0 || file_mkdir(dir.c_str()) != 0)
            return -1;
        made.push_back(dir);
    }
}

static void undo(const std::vector<placed> &done, const std::vector<std::string> &made)
{
    for (size_t i = done.size(); i-- > 0;) {
        const placed &p = done[i];
        if (!p.kept.empty())
            file_rename(p.kept.c_str(), p.target.c_str());
        else
            unlink(p.target.c_str());
    }
    for (size_t i = made.size(); i-- > 0;)
        rmdir(made[i].c_str());
}

/* Moves the staged files into place; on failure undoes what it did. */
static int place_all(const std::vector<entry> &entries)
{
    std::vector<placed> done;
    std::vector<std::string> made;
    char kept[512];
    char stage[64];
    struct stat st;

    for (const entry &e : entries) {
        std::string target = "./" + e.name;
        if (e.folder) {
            /* As in an unpack in place, a folder that cannot be made is no
             * failure by itself; a file inside it is. */
            make_folders(target, true, made);
            continue;
        }
        if (make_folders(target, false, made) != 0) {
            undo(done, made);
            return -1;
        }
        placed p;
        p.target = target;
        if (lstat(target.c_str(), &st) == 0) {
            /* A file never takes the place of a folder: the folder may hold
             * the user's own files, and "_tmp" is emptied at the next start. */
            if (S_ISDIR(st.st_mode)) {
                undo(done, made);
                return -1;
            }
            std::vector<char> base(e.name.begin(), e.name.end());
            base.push_back('\0');
            snprintf(kept, sizeof kept, "%s/%s.%d", UPDATE_WORK_DIR, file_basename(base.data()), e.index);
            /* The old file is kept for the undo; a hard link leaves the
             * target in place until the rename below replaces it. */
            unlink(kept);
            if (linkat(AT_FDCWD, target.c_str(), AT_FDCWD, kept, 0) != 0) {
                if (file_rename(target.c_str(), kept) != 0) {
                    undo(done, made);
                    return -1;
                }
            }
            p.kept = kept;
        }
        done.push_back(p);
        snprintf(stage, sizeof stage, "%s/%d", UPDATE_STAGE_DIR, e.index);
        if (file_rename(stage, target.c_str()) != 0) {
            undo(done, made);
            return -1;
        }
    }
    return 0;
}

int update_install(const char *package)
{
    std::vector<entry> entries;
    struct stat st;

    if (!package)
        return -1;
    if (lstat(UPDATE_STAGE_DIR, &st) == 0 && file_remove(UPDATE_STAGE_DIR) != 0)
        return -1;
    if (file_mkdir(UPDATE_STAGE_DIR) != 0)
        return -1;
    int result = stage_all(package, entries);
    if (result == 0)
        result = place_all(entries);
    file_remove(UPDATE_STAGE_DIR);
    return result;
}
