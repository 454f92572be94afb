/* Playlist files in M3U: the line reader fed in pieces, the reading of a
 * file with its bounds and the replacing write. Playlist files come from
 * anywhere (any ".m3u" of the library, a link to a device or a huge file):
 * only regular files up to M3U_MAX_BYTES are read, in pieces. No state of
 * its own; called on the main thread. */
#include "player/lists/m3u.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/file.h"
#include "platform/velk_test.h"

/* Playlist files are read in pieces of this size. */
#define M3U_PIECE 4096

int m3u_path_fits(const char *path)
{
    return strpbrk(path, "\r\n") == nullptr;
}

namespace {

/* The UTF-8 byte-order mark that editors on other systems put before the
 * text of a file. */
const unsigned char M3U_BOM[3] = {0xEF, 0xBB, 0xBF};

/* The M3U line reader, fed in pieces of any size: a line ends at CR or LF
 * or after M3U_MAX_LINE bytes (the rest is a line of its own), is cut at a
 * zero byte, and is an entry unless it is empty or begins with "#". A UTF-8
 * byte-order mark at the very start of the file is skipped, so that the
 * first line is read as the same line without it; elsewhere its bytes are
 * text like any other. finish() ends the file. */
struct M3uReader {
    const char *folder;
    void (*add)(const char *path, void *user);
    void *user;
    std::string line;
    unsigned int mark = 0;   /* bytes of a byte-order mark seen at the start */
    bool begun = false;      /* past the place where the mark could be */

    M3uReader(const char *in, void (*to)(const char *path, void *user), void *u)
        : folder(in), add(to), user(u)
    {
        line.reserve(M3U_MAX_LINE);
    }

    void feed(const char *bytes, unsigned int count)
    {
        for (unsigned int i = 0; i < count; i++) {
            char c = bytes[i];
            if (!begun) {
                if ((unsigned char)c == M3U_BOM[mark]) {
                    if (++mark == sizeof M3U_BOM)
                        begun = true;   /* the whole mark: skipped */
                    continue;
                }
                begin();
            }
            take(c);
        }
    }

    /* The start of the file held only part of a mark: its bytes are text. */
    void begin()
    {
        begun = true;
        for (unsigned int k = 0; k < mark; k++)
            take((char)M3U_BOM[k]);
        mark = 0;
    }

    void take(char c)
    {
        if (c == '\r' || c == '\n') {
            end_line();
            return;
        }
        line.push_back(c);
        if (line.size() >= M3U_MAX_LINE)
            end_line();
    }

    void finish()
    {
        if (!begun)
            begin();
        end_line();
    }

    void end_line()
    {
        size_t zero = line.find('\0');
        if (zero != std::string::npos)
            line.resize(zero);
        if (!line.empty() && line[0] != '#') {
            if (file_is_absolute_path(line.c_str())) {
                add(line.c_str(), user);
            } else {
                std::string full = std::string(folder) + "/" + line;
                file_resolve_path(&full[0]);
                add(full.c_str(), user);
            }
        }
        line.clear();
    }
};

/* A file's entries handed to the sink until it says stop. */
struct ReadState {
    const m3u_sink *sink;
    bool stopped;
};

void read_add(const char *path, void *user)
{
    ReadState *st = (ReadState *)user;
    if (!st->stopped && st->sink->add(path, st->sink->user) != 0)
        st->stopped = true;
}

}  // namespace

void m3u_parse(const char *bytes, unsigned int count, const char *folder,
               void (*add)(const char *path, void *user), void *user)
{
    M3uReader reader(folder, add, user);
    reader.feed(bytes, count);
    reader.finish();
}

/* One piece of a playlist file; the one place a test makes reading fail. */
static ssize_t m3u_read_piece(int fd, char *buf, size_t size)
{
    if (velk_fault_hit("list_cur_playlist_read")) {
        errno = EIO;
        return -1;
    }
    ssize_t n;
    do
        n = read(fd, buf, size);
    while (n < 0 && errno == EINTR);
    return n;
}

/* Opens a playlist file for reading: a regular file of at most
 * M3U_MAX_BYTES. It is opened without waiting, so that a FIFO or a device
 * never blocks the player, and refused. The descriptor, or -1 with result
 * set. */
static int m3u_open(const char *file, const m3u_sink *sink, m3u_result *result)
{
    /* Regular files only: a FIFO would block the screen forever. */
    int fd = file_open_regular(file);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            *result = M3U_MISSING;
            return -1;
        }
        sink->report("The playlist could not be read.", file, sink->user);
        *result = M3U_REFUSED;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        sink->report("The playlist could not be read.", file, sink->user);
        *result = M3U_REFUSED;
        return -1;
    }
    if (st.st_size > M3U_MAX_BYTES) {
        close(fd);
        sink->report("The playlist is too large.", file, sink->user);
        *result = M3U_REFUSED;
        return -1;
    }
    return fd;
}

/* The entries of fd into the sink; M3U_DONE or M3U_PART. */
static m3u_result m3u_read_fd(int fd, const char *file, const m3u_sink *sink)
{
    std::string copy = file;
    std::string folder = file_dirname(&copy[0]);
    ReadState st = {sink, false};
    M3uReader reader(folder.c_str(), read_add, &st);
    char piece[M3U_PIECE];
    unsigned long total = 0;
    for (;;) {
        ssize_t n = m3u_read_piece(fd, piece, sizeof piece);
        if (n < 0) {
            sink->report("The playlist could not be read.", file, sink->user);
            return M3U_PART;
        }
        if (n == 0)
            break;
        total += (unsigned long)n;
        if (total > M3U_MAX_BYTES) {
            /* It grew while it was read. */
            sink->report("The playlist is too large.", file, sink->user);
            return M3U_PART;
        }
        reader.feed(piece, (unsigned int)n);
        if (st.stopped)
            return M3U_PART;
    }
    reader.finish();
    return st.stopped ? M3U_PART : M3U_DONE;
}

m3u_result m3u_read(const char *file, const m3u_sink *sink)
{
    m3u_result result = M3U_DONE;
    int fd = m3u_open(file, sink, &result);
    if (fd < 0)
        return result;
    try {
        result = m3u_read_fd(fd, file, sink);
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
    return result;
}

int m3u_write(const char *file, const char *tmp, unsigned int count,
              const char *(*path)(unsigned int i, void *user), void *user)
{
    FILE *f = file_fopen(tmp, "wb");
    if (f == nullptr)
        return -1;
    bool ok = true;
    for (unsigned int i = 0; i < count && ok; i++)
        ok = fprintf(f, "%s\r\n", path(i, user)) >= 0;
    if (ok && file_sync(f) != 0)
        ok = false;
    if (fclose(f) != 0)
        ok = false;
    if (!ok || file_replace_synced(tmp, file) != 0) {
        file_remove(tmp);
        return -1;
    }
    return 0;
}
