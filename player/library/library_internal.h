/* Private to the media library: how the connection passes between
 * library_open / library_close (main thread) and a running scan, and what
 * the full rebuild (library_scan.cpp) shares with the update that reads only
 * what changed (library_update.cpp). Everything below but the first two
 * functions runs on the scan thread, inside the scan's transaction. */
#ifndef ORVO_LIBRARY_LIBRARY_INTERNAL_H
#define ORVO_LIBRARY_LIBRARY_INTERNAL_H

#include <stdint.h>
#include <sys/stat.h>

struct sqlite3;
struct db_res;

/* Makes db the connection of library_db and of the scans to come. */
void library_set_db(struct sqlite3 *db);
/* Stops a running scan (waiting up to wait_ms) and takes library_db away
 * from new scans. Returns the connection for the caller to close, or none
 * when there is none or when a scan still in the database will close it
 * itself once it has rolled back. */
struct sqlite3 *library_take_db(unsigned int wait_ms);

/* What the library keeps of each file it read, in orvop_file_state beside
 * the rows: the file's modification time (nanoseconds) and size as the
 * folder listing gave them, what the file became, and for a track the four
 * names as they were stored, in the spelling of its own tag. */
enum {
    LIBRARY_FILE_TRACK = 0,     /* an audio file with a track row */
    LIBRARY_FILE_UNTAGGED = 1,  /* an audio file without tags: a url row only */
    LIBRARY_FILE_PLAYLIST = 2,  /* a playlist row */
    LIBRARY_FILE_KINDS
};

/* Runs rows as the one scan on library_db, inside one transaction that is
 * committed when rows gives 0, no statement of the scan failed and the scan
 * was not stopped, else rolled back (also when memory runs out). -1 at once while another scan runs or
 * without a database. */
int library_scan_run(int (*rows)(void));
/* Runs one statement of the scan's transaction, made by db_mprintf, and
 * releases it; a failure is reported as "database error: %s\n" and ends
 * the running scan, which then rolls back (library_scan_failed). */
int library_scan_exec(char *sql);
/* The same for a query: *res gets the rows (none on failure). */
int library_scan_query(char *sql, struct db_res **res);
/* A running scan was asked to stop. */
int library_scan_stopped(void);
/* A statement of the running scan failed: nothing more may be written,
 * and the scan rolls back. */
int library_scan_failed(void);

/* Handles one listed file of the walk: 0, -1 when the file could not be
 * added (the walk reports it), LIBRARY_WALK_END to end the walk. */
enum { LIBRARY_WALK_END = 1 };
typedef int (*library_file_fn)(const char *path, const char *folder, const struct stat *st);
/* Walks the tree from root depth first, the files of a folder before its
 * sub-folders, in listing order, each real folder (device and inode) once
 * however many paths lead to it, the first path met being the one kept;
 * calls fn for each regular file and writes "error scanning file: %s\n"
 * for any other file and for each file fn could not add. Ends early when
 * the scan is stopped, one of its statements failed or fn returns
 * LIBRARY_WALK_END. */
void library_scan_walk(const char *root, library_file_fn fn);
/* Adds the rows of one file, as a full rebuild does, and its line in
 * orvop_file_state with the status st; 0 or -1. */
int library_scan_add(const char *path, const char *folder, const struct stat *st);
/* The full rebuild inside the open transaction: every table emptied, then
 * every file under the library folder read; 0, or -1 when a statement of
 * its own failed. */
int library_scan_rebuild_rows(void);
/* The modification time the state keeps: nanoseconds since 1970. */
int64_t library_file_mtime(const struct stat *st);

#endif
