/* libvelk-db: SQLite access for the media library. Opens and closes database
 * files, formats SQL with SQLite's quoting formatter (%q, %Q), runs SQL and
 * hands back complete results as tables of strings. The text of the calling
 * thread's last failure is in db_err_msg ("" after a success): each thread
 * has its own, so the library scan thread and the main thread never read
 * each other's message. */
#ifndef VELK_DB_H
#define VELK_DB_H

#include <stdarg.h>
#include <stdint.h>
#include "platform/export.h"

struct sqlite3;

VELK_BEGIN_DECLS

/* A complete query result; every part is owned by the record and released
 * by db_free_res. */
typedef struct db_res {
    uint32_t row_count;
    uint32_t column_count;  /* of the first row; 0 without rows */
    char ***rows;           /* row_count rows of column_count values; null for SQL NULL */
    char **column_names;    /* column_count names; null without rows */
} db_res;
VELK_STATIC_ASSERT(offsetof(db_res, row_count) == 0 && VELK_FOLLOWS(db_res, row_count, column_count) &&
                       VELK_FOLLOWS(db_res, column_count, rows) && VELK_FOLLOWS(db_res, rows, column_names),
                   "the fields of db_res in order");
VELK_RECORD_SIZE(db_res, 16, 24);

/* Thread-local: __thread is the one spelling C and C++ callers share. */
VELK_EXPORT extern __thread char db_err_msg[256];

/* The connection, or null with the message in db_err_msg. */
VELK_EXPORT struct sqlite3 *db_open(const char *path);
/* SQLite's result code of closing (0 on success). */
VELK_EXPORT int db_close(struct sqlite3 *db);
/* Runs one or more statements; with res, *res gets the rows (null on
 * failure). 0, or -1 with the message in db_err_msg. */
VELK_EXPORT int db_exec(struct sqlite3 *db, const char *sql, db_res **res);
VELK_EXPORT void db_free_res(db_res *res);
/* New SQL text from SQLite's formatter; release it with db_free. */
VELK_EXPORT char *db_mprintf(const char *format, ...);
VELK_EXPORT char *db_vmprintf(const char *format, va_list args);
VELK_EXPORT void db_free(void *sql);

VELK_END_DECLS

#endif
