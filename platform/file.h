/* Files, folders and paths. Safe on any thread.
 *
 * file_list_dir lists a folder: folders first (".." first among them, except
 * for "/"; "." never), then files, each group sorted by name (byte order).
 * For each entry it gives the name, the path (folder, "/", name; no second
 * "/" when the folder ends in one) and its status record (stat, following
 * symbolic links; a broken link is a file with the link's own status). An
 * entry is kept when the filter is none or filter(name, path, status) is
 * nonzero. dirs is the number of leading folder entries. A listing keeps
 * at most FILE_LIST_MAX_ENTRIES entries: the entries read after them (in
 * the file system's own order) are left out. Each output may be none: only
 * the arrays asked for are made (names and paths are each one block of
 * pointers and texts, about 8 bytes and the text an entry; a status record
 * is about 100 to 150 bytes). The arrays are released with file_free_dir,
 * also when count is 0. On failure (-1) every output is none or 0.
 *
 * Path helpers work on text only and never touch the file system, except
 * file_get_absolute_path, which reads the working directory. */
#ifndef VELK_FILE_H
#define VELK_FILE_H

#include <stddef.h>
#include <stdio.h>
#include <sys/stat.h>
#include "platform/export.h"

VELK_BEGIN_DECLS

/* Entries one listing keeps: a FAT folder holds at most 65,535. */
#define FILE_LIST_MAX_ENTRIES 65535u

typedef int (*file_filter)(const char *name, const char *path, const struct stat *st);

VELK_EXPORT FILE *file_fopen(const char *path, const char *mode);
/* open(2) with the given flags (0: read only); descriptor or -1. */
VELK_EXPORT int file_open(const char *path, int flags);
/* Opens a regular file for reading: descriptor or -1. A FIFO, device, socket
 * or folder is refused (errno EINVAL) without blocking, since opening a FIFO
 * for reading waits for a writer forever. A symbolic link is followed. */
VELK_EXPORT int file_open_regular(const char *path);
/* The same as a stdio stream opened "rb", or none. */
VELK_EXPORT FILE *file_fopen_regular(const char *path);

VELK_EXPORT int file_list_dir(const char *dir, char ***names, char ***paths,
                              struct stat **extra, unsigned int *count,
                              unsigned int *dirs, file_filter filter);
VELK_EXPORT void file_free_dir(char **names, char **paths, struct stat *extra,
                               unsigned int count);

/* Pointer to the last dot of the last path component (not its first
 * character), or none. */
VELK_EXPORT char *file_get_ext(const char *path);
/* Both may change the text in place (trailing slashes are cut) and return a
 * pointer into it, or to a constant "." or "/" text that must not be changed.
 * "a/b/" -> "b" and "a"; "/a" -> "a" and "/"; "a" -> "a" and "."; "/" -> "/"
 * and "/". */
VELK_EXPORT char *file_basename(char *path);
VELK_EXPORT char *file_dirname(char *path);
/* Absolute form of path (working directory in front of a relative path),
 * resolved as file_resolve_path does; 0, or -1 when it does not fit. */
VELK_EXPORT int file_get_absolute_path(const char *path, char *out, unsigned int size);
VELK_EXPORT int file_is_absolute_path(const char *path);
/* In place: drops "." segments, empty segments and trailing slashes, and
 * ".." with the segment before it ("/.." stays "/"; leading ".." of a
 * relative path stay). Returns 0. */
VELK_EXPORT int file_resolve_path(char *path);
/* Creates the folder and its missing parents; 0 when it exists afterwards. */
VELK_EXPORT int file_mkdir(const char *path);
/* Removes a file, a symbolic link (never what it points to) or a folder with
 * everything in it; 0 or -1. */
VELK_EXPORT int file_remove(const char *path);
VELK_EXPORT int file_rename(const char *from, const char *to);

/* Durable writes. A file is replaced so that after a crash or a power cut
 * it holds either its old bytes or the new ones, never a part of them or
 * nothing: the new bytes go to a temporary file in the same folder, which
 * is put on the disk (fsync), renamed over the file, and then the folder
 * itself is put on the disk, since the rename is an entry of the folder.
 * file_write_durable does all of it with the temporary file "<path>.tmp";
 * the steps are here apart for writers that stream their bytes, name their
 * temporary file themselves or have work between the steps. */
/* Flushes the stream and puts its bytes on the disk; 0 or -1. */
VELK_EXPORT int file_sync(FILE *f);
/* Writes count bytes of data as the file tmp (made or emptied) and puts
 * them on the disk; 0, or -1 with tmp perhaps left for the caller to
 * remove. */
VELK_EXPORT int file_write_synced(const char *tmp, const void *data, size_t count);
/* Renames tmp, written completely and synced, over path and puts the
 * folder on the disk; 0, or -1 when the rename failed (tmp is left for the
 * caller). A folder that cannot be synced leaves the rename to the
 * system's own write-back: the new file is in place either way. */
VELK_EXPORT int file_replace_synced(const char *tmp, const char *path);
/* The whole durable write of path; 0, or -1 with the old file as it was
 * and no temporary file left. */
VELK_EXPORT int file_write_durable(const char *path, const void *data, size_t count);

VELK_END_DECLS

#ifdef __cplusplus
#include <string>

/* The path of the entry name of folder, as the paths of file_list_dir
 * give it (no second "/" when folder ends in one). */
inline std::string file_entry_path(const char *folder, const char *name)
{
    std::string p = folder;
    if (p.empty() || p.back() != '/')
        p += '/';
    return p + name;
}

/* For C++ callers: the outputs of one file_list_dir, released by
 * file_free_dir however the caller leaves (memory may run out in its
 * work). Fill it by one call only. */
struct file_listing {
    char **names = NULL;
    char **paths = NULL;
    struct stat *extra = NULL;
    unsigned int count = 0;
    unsigned int dirs = 0;

    file_listing() = default;
    file_listing(const file_listing &) = delete;
    file_listing &operator=(const file_listing &) = delete;
    ~file_listing() { file_free_dir(names, paths, extra, count); }

    /* The path of entry i of folder's listing made with names only, as the
     * paths array would give it. */
    std::string path(const char *folder, unsigned int i) const
    {
        return file_entry_path(folder, names[i]);
    }
};
#endif

#endif
