/* Playlist files in M3U: the line reader, the reading of a file in pieces
 * and the writing of one that replaces the old one whole. Shared by the
 * current playlist ("current.m3u") and the saved playlists the library scan
 * found. No state of its own; any thread, though only the main thread uses
 * it today. */
#ifndef ORVO_LISTS_M3U_H
#define ORVO_LISTS_M3U_H

/* A playlist file larger than this is not read. 2 MiB holds the longest
 * queue in extended M3U (a "#EXTINF" line beside each path) and keeps a
 * hostile file from tying up the console; current.m3u never grows past it,
 * because the queue itself is held to it (see list_cur_playlist.h). */
#define M3U_MAX_BYTES (2 * 1024 * 1024)
/* Bytes of one playlist line; the rest of a longer line is a line of its
 * own, so a queued path is at most this long or it could not be read back. */
#define M3U_MAX_LINE 1023

/* Whether a playlist line can hold path: it has no CR or LF, which would
 * end the line and make two entries of it. 1 or 0. */
int m3u_path_fits(const char *path);

/* The playlist file reader alone: calls add(path, user) for every entry of
 * the M3U bytes, relative entries resolved against folder. Entries are at
 * most M3U_MAX_LINE bytes before the folder is put in front. */
void m3u_parse(const char *bytes, unsigned int count, const char *folder,
               void (*add)(const char *path, void *user), void *user);

/* How a playlist file was read. */
enum m3u_result {
    M3U_DONE,      /* read whole */
    M3U_MISSING,   /* no such file: no entry given */
    M3U_REFUSED,   /* not opened, no regular file or too large: no entry given */
    M3U_PART,      /* an error or stop cut it short: the entries before it were given */
};

/* What m3u_read does with what it reads. */
typedef struct m3u_sink {
    /* An entry of the file; 0 to read on, -1 to stop (the result is M3U_PART). */
    int (*add)(const char *path, void *user);
    /* Why the file could not be read (or only part of it): text names it,
     * file is the playlist. Not called for a missing file. */
    void (*report)(const char *text, const char *file, void *user);
    void *user;
} m3u_sink;

/* Reads the playlist file: a regular file of at most M3U_MAX_BYTES, opened
 * without waiting (a FIFO or a device never blocks the player), read in
 * pieces. Relative entries are resolved against the file's folder. May
 * throw std::bad_alloc, as may sink->add. */
enum m3u_result m3u_read(const char *file, const m3u_sink *sink);

/* Writes count paths (path(i, user) for each) into tmp, CR LF after each,
 * puts it on the disk and renames it over file, so that a crash, a power
 * cut or a full disk leaves the last complete file in place; 0, or -1 with
 * file as it was and tmp removed. */
int m3u_write(const char *file, const char *tmp, unsigned int count,
              const char *(*path)(unsigned int i, void *user), void *user);

#endif
