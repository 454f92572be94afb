/* Files, folders and paths: opening through the fault seam (regular files
 * only where a FIFO or device must not block the caller), sorted folder
 * listings, text-only path helpers, and creating and removing folder trees.
 * Called from the main thread, the library scan and the update and lyrics
 * threads; no state is kept between calls, so any thread may call. Removing a
 * tree works on descriptors (openat, unlinkat, O_NOFOLLOW) so that a symbolic
 * link inside it, or one swapped in meanwhile, never leads the removal out of
 * the tree. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/velk_test.h"

FILE *file_fopen(const char *path, const char *mode)
{
    if (velk_fault_hit("file_fopen")) {
        errno = EIO;
        return NULL;
    }
    if (!path || !mode) {
        errno = EINVAL;
        return NULL;
    }
    /* Streams stay out of programs started later (the player restarts itself
     * after an update). */
    char m[16];
    int n = snprintf(m, sizeof m, "%se", mode);
    return fopen(path, n > 0 && (size_t)n < sizeof m ? m : mode);
}

int file_open(const char *path, int flags)
{
    if (velk_fault_hit("file_open")) {
        errno = EIO;
        return -1;
    }
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    return open(path, flags | O_CLOEXEC, 0666);
}

/* Set only by tests, while no reader runs. */
static std::atomic<file_open_hook> file_open_hook_test{nullptr};

#ifdef VELK_TEST_SEAM
void file_test_set_open_hook(file_open_hook hook)
{
    file_open_hook_test.store(hook, std::memory_order_release);
}
#endif

int file_open_regular(const char *path)
{
    file_open_hook hook = file_open_hook_test.load(std::memory_order_acquire);
    if (hook)
        hook(path);
    if (velk_fault_hit("file_open_regular")) {
        errno = EIO;
        return -1;
    }
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    /* O_NONBLOCK lets the open of a FIFO return at once instead of waiting
     * for a writer; the type is then checked on the descriptor itself, so
     * nothing can be swapped in between. */
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    /* Regular files never block; the flag goes so that callers read as
     * usual. */
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

FILE *file_fopen_regular(const char *path)
{
    int fd = file_open_regular(path);
    if (fd < 0)
        return NULL;
    FILE *f = fdopen(fd, "rb");
    if (!f) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

namespace {

/* The entries of a listing while it is read: every kept name in one block
 * of text, and per entry only its place in the block and whether it is a
 * folder (and its status when the caller wants it). The names are sorted
 * through an index, never moved. */
struct listing {
    std::vector<char> text;            /* the names, each ended by a NUL */
    std::vector<uint32_t> name;        /* offset of each entry's name in text */
    std::vector<uint8_t> is_dir;
    std::vector<struct stat> st;       /* only when the caller wants statuses */

    const char *name_of(uint32_t i) const { return text.data() + name[i]; }
};

/* Folders first, ".." first among them, then by name (byte order). */
struct entry_before {
    const listing &l;
    bool operator()(uint32_t a, uint32_t b) const
    {
        if (l.is_dir[a] != l.is_dir[b])
            return l.is_dir[a] != 0;
        const char *na = l.name_of(a), *nb = l.name_of(b);
        bool ua = strcmp(na, "..") == 0, ub = strcmp(nb, "..") == 0;
        if (ua || ub)
            return ua && !ub;
        return strcmp(na, nb) < 0;
    }
};

/* The root lists ".." as itself; it is left out there. */
bool is_root(const char *dir)
{
    struct stat self, parent;
    std::string up = std::string(dir) + "/..";
    return stat(dir, &self) == 0 && stat(up.c_str(), &parent) == 0 &&
           self.st_dev == parent.st_dev && self.st_ino == parent.st_ino;
}

void clear_outputs(char ***names, char ***paths, struct stat **extra,
                   unsigned int *count, unsigned int *dirs)
{
    if (names)
        *names = NULL;
    if (paths)
        *paths = NULL;
    if (extra)
        *extra = NULL;
    if (count)
        *count = 0;
    if (dirs)
        *dirs = 0;
}

/* One block: n pointers, then the texts they point to, each prefix + a
 * name in the order given. At least one pointer, so that an empty listing
 * gives an array and not none. */
char **text_array(const listing &l, const std::vector<uint32_t> &order, const std::string &prefix)
{
    size_t n = order.size();
    size_t bytes = (n ? n : 1) * sizeof(char *) + n * prefix.size() + l.text.size();
    char **out = (char **)malloc(bytes);
    if (!out)
        return NULL;
    char *next = (char *)(out + (n ? n : 1));
    out[0] = NULL;
    for (size_t i = 0; i < n; i++) {
        const char *name = l.name_of(order[i]);
        size_t len = strlen(name) + 1;
        out[i] = next;
        memcpy(next, prefix.data(), prefix.size());
        memcpy(next + prefix.size(), name, len);
        next += prefix.size() + len;
    }
    return out;
}

/* Reads the entries of d, whose path with a slash is prefix, into l (with
 * their statuses when want_st), at most FILE_LIST_MAX_ENTRIES: "." is left
 * out, ".." at the root, and what filter refuses. 0, or the errno of a
 * failed read (ENOMEM when memory ran out). */
int read_entries(DIR *d, const std::string &prefix, bool root, bool want_st,
                 file_filter filter, listing &l)
{
    std::string path = prefix;   /* the entry's path, for stat and the filter */
    int failed = 0;
    try {
        while (l.name.size() < FILE_LIST_MAX_ENTRIES) {
            errno = 0;
            struct dirent *e = readdir(d);
            if (!e) {
                failed = errno != 0;
                break;
            }
            if (strcmp(e->d_name, ".") == 0 || (root && strcmp(e->d_name, "..") == 0))
                continue;
            path.resize(prefix.size());
            path += e->d_name;
            /* A link counts as what it points to; a broken one as a file. An
             * entry gone since readdir is left out. */
            struct stat st;
            if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0)
                continue;
            if (filter && !filter(e->d_name, path.c_str(), &st))
                continue;
            size_t len = strlen(e->d_name) + 1;
            if (l.text.size() + len > UINT32_MAX)
                break;
            l.name.push_back((uint32_t)l.text.size());
            l.text.insert(l.text.end(), e->d_name, e->d_name + len);
            l.is_dir.push_back(S_ISDIR(st.st_mode) ? 1 : 0);
            if (want_st)
                l.st.push_back(st);
        }
    } catch (...) {
        failed = 1;
    }
    return failed ? (errno ? errno : ENOMEM) : 0;
}

/* The sorted outputs of l that the caller wants, all or none; 0 or -1
 * (ENOMEM). */
int give_outputs(const listing &l, const std::string &prefix, char ***names, char ***paths,
                 struct stat **extra, unsigned int *count, unsigned int *dirs)
{
    size_t n = l.name.size();
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; i++)
        order[i] = (uint32_t)i;
    std::sort(order.begin(), order.end(), entry_before{l});
    unsigned int ndirs = 0;
    for (size_t i = 0; i < n; i++)
        ndirs += l.is_dir[i];

    /* Only the outputs the caller wants are made. */
    char **out_names = names ? text_array(l, order, std::string()) : NULL;
    char **out_paths = paths ? text_array(l, order, prefix) : NULL;
    struct stat *out_st = NULL;
    if (extra) {
        out_st = (struct stat *)malloc((n ? n : 1) * sizeof(struct stat));
        for (size_t i = 0; out_st && i < n; i++)
            out_st[i] = l.st[order[i]];
    }
    if ((names && !out_names) || (paths && !out_paths) || (extra && !out_st)) {
        file_free_dir(out_names, out_paths, out_st, (unsigned int)n);
        errno = ENOMEM;
        return -1;
    }
    if (names)
        *names = out_names;
    if (paths)
        *paths = out_paths;
    if (extra)
        *extra = out_st;
    if (count)
        *count = (unsigned int)n;
    if (dirs)
        *dirs = ndirs;
    return 0;
}

}

static int list_dir(const char *dir, char ***names, char ***paths,
                    struct stat **extra, unsigned int *count,
                    unsigned int *dirs, file_filter filter)
{
    bool root = is_root(dir);
    std::string prefix = dir;
    if (prefix.back() != '/')
        prefix += '/';
    DIR *d = opendir(dir);
    if (!d)
        return -1;

    listing l;
    int err = read_entries(d, prefix, root, extra != NULL, filter, l);
    closedir(d);
    if (err != 0) {
        errno = err;
        return -1;
    }
    return give_outputs(l, prefix, names, paths, extra, count, dirs);
}

int file_list_dir(const char *dir, char ***names, char ***paths,
                  struct stat **extra, unsigned int *count,
                  unsigned int *dirs, file_filter filter)
{
    clear_outputs(names, paths, extra, count, dirs);
    if (velk_fault_hit("file_list_dir")) {
        errno = EIO;
        return -1;
    }
    if (!dir || !*dir) {
        errno = ENOENT;
        return -1;
    }
    try {
        return list_dir(dir, names, paths, extra, count, dirs, filter);
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}

/* Each array is one block with its texts (text_array). */
void file_free_dir(char **names, char **paths, struct stat *extra, unsigned int count)
{
    (void)count;
    free(names);
    free(paths);
    free(extra);
}

char *file_get_ext(const char *path)
{
    if (!path)
        return NULL;
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    const char *dot = strrchr(name, '.');
    if (!dot || dot == name)
        return NULL;
    return (char *)dot;
}

/* Cuts trailing slashes, keeping a lone "/"; returns the new length. */
static size_t cut_slashes(char *path)
{
    size_t len = strlen(path);
    while (len > 1 && path[len - 1] == '/')
        path[--len] = '\0';
    return len;
}

char *file_basename(char *path)
{
    if (!path || !*path)
        return (char *)".";
    cut_slashes(path);
    if (strcmp(path, "/") == 0)
        return path;
    char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

char *file_dirname(char *path)
{
    if (!path || !*path)
        return (char *)".";
    cut_slashes(path);
    char *slash = strrchr(path, '/');
    if (!slash)
        return (char *)".";
    while (slash > path && slash[-1] == '/')
        slash--;
    if (slash == path)
        return (char *)"/";
    *slash = '\0';
    return path;
}

int file_is_absolute_path(const char *path)
{
    return path && path[0] == '/';
}

int file_resolve_path(char *path)
{
    if (!path || !*path)
        return 0;
    bool absolute = path[0] == '/';
    size_t base = absolute ? 1 : 0;   /* output before base is never removed */
    size_t w = base;                  /* end of the output */
    size_t keep = base;               /* end of leading ".." of a relative path */
    const char *r = path;
    while (*r) {
        while (*r == '/')
            r++;
        if (!*r)
            break;
        size_t len = strcspn(r, "/");
        if (len == 1 && r[0] == '.') {
            /* nothing */
        } else if (len == 2 && r[0] == '.' && r[1] == '.') {
            if (w > keep) {
                /* Drop the last segment and its separator. */
                size_t i = w;
                while (i > keep && path[i - 1] != '/')
                    i--;
                w = i > base ? i - 1 : i;
                if (w < keep)
                    w = keep;
            } else if (!absolute) {
                if (w > base)
                    path[w++] = '/';
                path[w++] = '.';
                path[w++] = '.';
                keep = w;
            }
        } else {
            if (w > base)
                path[w++] = '/';
            /* The output never runs ahead of the text still to be read. */
            memmove(path + w, r, len);
            w += len;
        }
        r += len;
    }
    if (w == 0)
        path[w++] = '.';
    path[w] = '\0';
    return 0;
}

static int absolute_path(const char *path, char *out, unsigned int size)
{
    std::string full;
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) {
            out[0] = '\0';
            return -1;
        }
        full = cwd;
        full += '/';
    }
    full += path;
    /* out may be path itself, so the result is built apart. */
    std::vector<char> buf(full.begin(), full.end());
    buf.push_back('\0');
    file_resolve_path(buf.data());
    size_t len = strlen(buf.data());
    if (len + 1 > size) {
        out[0] = '\0';
        return -1;
    }
    memcpy(out, buf.data(), len + 1);
    return 0;
}

int file_get_absolute_path(const char *path, char *out, unsigned int size)
{
    if (!path || !out || size == 0)
        return -1;
    try {
        return absolute_path(path, out, size);
    } catch (...) {
        out[0] = '\0';
        return -1;
    }
}

static int is_dir(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int file_mkdir(const char *path)
{
    if (velk_fault_hit("file_mkdir")) {
        errno = EIO;
        return -1;
    }
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    char p[PATH_MAX];
    if (snprintf(p, sizeof p, "%s", path) >= (int)sizeof p) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (size_t i = 1; p[i]; i++) {
        if (p[i] != '/' || p[i - 1] == '/')
            continue;
        p[i] = '\0';
        if (mkdir(p, 0777) != 0 && errno != EEXIST)
            return -1;
        p[i] = '/';
    }
    if (mkdir(p, 0777) != 0 && errno != EEXIST)
        return -1;
    if (!is_dir(path)) {
        errno = ENOTDIR;
        return -1;
    }
    return 0;
}

/* Removes everything inside the open folder fd (which it closes). Entries
 * are looked at without following links, and sub-folders are opened with
 * O_NOFOLLOW, so a link is removed as a link. Goes on past failures and
 * reports the first. */
static int remove_contents(int fd)
{
    int dup_fd = dup(fd);
    DIR *d = dup_fd >= 0 ? fdopendir(dup_fd) : NULL;
    if (!d) {
        if (dup_fd >= 0)
            close(dup_fd);
        close(fd);
        return -1;
    }
    /* Names first: removing while reading may make readdir skip entries. */
    std::vector<std::string> names;
    int result = 0;
    try {
        while (struct dirent *e = readdir(d)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        }
    } catch (...) {
        result = -1;
    }
    closedir(d);
    for (const std::string &name : names) {
        struct stat st;
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                result = -1;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            int child = openat(fd, name.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 || remove_contents(child) != 0)
                result = -1;
            if (unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0)
                result = -1;
        } else if (unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
            result = -1;
        }
    }
    close(fd);
    return result;
}

int file_remove(const char *path)
{
    if (velk_fault_hit("file_remove")) {
        errno = EIO;
        return -1;
    }
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    /* "link/" would name the folder behind the link; the link is meant. */
    char p[PATH_MAX];
    if (snprintf(p, sizeof p, "%s", path) >= (int)sizeof p) {
        errno = ENAMETOOLONG;
        return -1;
    }
    cut_slashes(p);
    if (strcmp(p, "/") == 0) {
        errno = EBUSY;
        return -1;
    }
    struct stat st;
    if (lstat(p, &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode))
        return unlink(p);
    int fd = open(p, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int result = remove_contents(fd);
    if (rmdir(p) != 0)
        result = -1;
    return result;
}

int file_rename(const char *from, const char *to)
{
    if (velk_fault_hit("file_rename")) {
        errno = EIO;
        return -1;
    }
    if (!from || !to) {
        errno = EINVAL;
        return -1;
    }
    return rename(from, to);
}

/* {==== durable writes */

/* Set only by tests, while no writer runs. */
static std::atomic<file_sync_hook> file_sync_hook_test{nullptr};

#ifdef VELK_TEST_SEAM
void file_test_set_sync_hook(file_sync_hook hook)
{
    file_sync_hook_test.store(hook, std::memory_order_release);
}
#endif

static void sync_step(const char *step, const char *path)
{
    file_sync_hook hook = file_sync_hook_test.load(std::memory_order_acquire);
    if (hook)
        hook(step, path);
}

/* Flushes f and syncs it; path (or none) names it to the test hook. */
static int sync_stream(FILE *f, const char *path)
{
    if (!f) {
        errno = EINVAL;
        return -1;
    }
    if (fflush(f) != 0)
        return -1;
    if (velk_fault_hit("file_sync")) {
        errno = EIO;
        return -1;
    }
    if (fsync(fileno(f)) != 0)
        return -1;
    sync_step("sync", path);
    return 0;
}

int file_sync(FILE *f)
{
    return sync_stream(f, NULL);
}

int file_write_synced(const char *tmp, const void *data, size_t count)
{
    if (!tmp || (!data && count > 0)) {
        errno = EINVAL;
        return -1;
    }
    FILE *f = file_fopen(tmp, "wb");
    if (!f)
        return -1;
    bool ok = count == 0 || fwrite(data, 1, count, f) == count;
    if (ok && sync_stream(f, tmp) != 0)
        ok = false;
    if (fclose(f) != 0)
        ok = false;
    return ok ? 0 : -1;
}

int file_replace_synced(const char *tmp, const char *path)
{
    if (file_rename(tmp, path) != 0)
        return -1;
    sync_step("rename", path);
    char folder[PATH_MAX];
    if (snprintf(folder, sizeof folder, "%s", path) >= (int)sizeof folder)
        return 0;
    const char *dir = file_dirname(folder);
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        if (fsync(fd) == 0)
            sync_step("sync_folder", dir);
        close(fd);
    }
    return 0;
}

int file_write_durable(const char *path, const void *data, size_t count)
{
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    char tmp[PATH_MAX];
    if (snprintf(tmp, sizeof tmp, "%s.tmp", path) >= (int)sizeof tmp) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (file_write_synced(tmp, data, count) != 0 || file_replace_synced(tmp, path) != 0) {
        int err = errno;
        unlink(tmp);
        errno = err;
        return -1;
    }
    return 0;
}

/* }==== */
