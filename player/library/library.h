/* The media library: the database "library.db" in the working directory,
 * its schema and version, the one shared connection library_db, the scan
 * that rebuilds it from the files under cfg_library_path, and the update
 * that reads only the files that changed since.
 * library_open and library_close run on the main thread at start-up and
 * shutdown; library_scan and library_update run on the library update
 * thread; the main thread
 * queries library_db meanwhile (SQLite serialises the calls). library_close
 * stops a running scan first, so the connection never closes under it. */
#ifndef ORVO_LIBRARY_LIBRARY_H
#define ORVO_LIBRARY_LIBRARY_H

struct sqlite3;

/* The connection to "library.db"; none before library_open and after
 * library_close. Written on the main thread only. */
extern struct sqlite3 *library_db;
/* Longest time library_close waits for a running scan to roll back and
 * leave the database (ms); past it the scan closes the connection itself. */
extern unsigned int library_close_wait_ms;

/* Opens (or creates) the database and checks its schema; 0 or -1 (a
 * connection opened stays open for library_close). */
int library_open(void);
/* Stops a running scan, then closes the connection when there is one;
 * always 0. */
int library_close(void);
/* Accepts version 1, creates the schema for no version or version 0, refuses
 * anything else without touching the file; 0 or -1. */
int library_check_schema(void);

/* Rebuilds the whole library in one transaction, reading every file; 0 when
 * it was committed. A scan that fails or is stopped rolls back, keeping the
 * old library. Only one scan (or update) runs at a time: a second call
 * meanwhile returns -1 at once. */
int library_scan(void);
/* Brings the library up to date with the files under cfg_library_path and
 * gives the rows library_scan would give, reading only the files that are
 * new or whose modification time or size changed (a file that could not be
 * read is tried again each time); the rows of files gone go. The first
 * update of a library that has no file list yet reads every file, and so
 * does one whose rows no longer match its file list or that has more files
 * than LIBRARY_UPDATE_MAX_FILES. Transaction, stop and results as for
 * library_scan. */
int library_update(void);
/* The update holds the library's file list in memory: at most this many
 * files, their paths together at most this many bytes. */
#define LIBRARY_UPDATE_MAX_FILES 50000u
#define LIBRARY_UPDATE_MAX_PATH_BYTES (4u * 1024u * 1024u)
/* Scans the files of one folder, then its sub-folders, depth first (the
 * rows only, without the file list the update compares with). */
void library_scan_dir(const char *path);
/* Adds one audio or playlist file found in folder; 0 or -1. */
int library_add_file(const char *path, const char *folder);
/* Asks a running scan or update to stop at its next file or folder and roll
 * back, and waits up to wait_ms for it to leave the database. 0 when no scan
 * is in the database any more, -1 when one still is (the request stays). */
int library_scan_stop(unsigned int wait_ms);

#endif
