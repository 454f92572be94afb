/* libvelk-db: a thin layer over SQLite 3 for the player's media library.
 * Owns nothing but db_err_msg, one per thread; connections, results and formatted SQL belong
 * to the caller until db_close, db_free_res and db_free. Called from the
 * player's main thread and from its library scan thread on one shared
 * connection; see db_open for how that is made safe. */
#include "libs/db/db.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sqlite3.h>

#include "platform/container.h"

__thread char db_err_msg[256];

namespace {

/* What the row callback of one db_exec fills in. */
struct db_gather {
    db_res *res;
    linked_list rows;   /* row arrays in arrival order */
    int out_of_memory;
};

} // namespace

static void db_set_error(const char *msg)
{
    snprintf(db_err_msg, sizeof db_err_msg, "%s", msg ? msg : "");
}

sqlite3 *db_open(const char *path)
{
    /* The player uses one connection from its main thread and from the
     * library scan thread at the same time, so the connection is opened in
     * SQLite's serialized mode: SQLite itself then takes a mutex around every
     * call on it. */
    sqlite3 *db = NULL;
    int rc = sqlite3_open_v2(path ? path : "", &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             NULL);
    if (rc != SQLITE_OK) {
        db_set_error(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        return NULL;
    }
    db_set_error("");
    return db;
}

int db_close(sqlite3 *db)
{
    return sqlite3_close(db);
}

static char *db_strdup(const char *s)
{
    if (!s)
        return NULL;
    size_t n = strlen(s) + 1;
    char *copy = (char *)malloc(n);
    if (copy)
        memcpy(copy, s, n);
    return copy;
}

static void db_free_row(char **row, uint32_t column_count)
{
    if (!row)
        return;
    for (uint32_t i = 0; i < column_count; i++)
        free(row[i]);
    free(row);
}

/* Called by SQLite once per result row. A text of several statements can
 * bring rows with other column counts than the first one: each row array
 * keeps column_count entries, extra values are dropped and missing ones are
 * null, so that no row is written or read past its end. */
static int db_row(void *data, int n, char **values, char **names)
{
    db_gather *g = (db_gather *)data;
    db_res *res = g->res;
    if (n < 0)
        n = 0;
    if (!res->column_names) {
        char **copy = (char **)calloc(n > 0 ? n : 1, sizeof *copy);
        if (!copy)
            goto out_of_memory;
        res->column_names = copy;
        res->column_count = (uint32_t)n;
        for (int i = 0; i < n; i++) {
            copy[i] = db_strdup(names[i]);
            if (names[i] && !copy[i])
                goto out_of_memory;
        }
    }
    {
        uint32_t columns = res->column_count;
        char **row = (char **)calloc(columns > 0 ? columns : 1, sizeof *row);
        if (!row)
            goto out_of_memory;
        for (uint32_t i = 0; i < columns && i < (uint32_t)n; i++) {
            row[i] = db_strdup(values[i]);
            if (values[i] && !row[i]) {
                db_free_row(row, columns);
                goto out_of_memory;
            }
        }
        if (linked_add(&g->rows, row) != 0) {
            db_free_row(row, columns);
            goto out_of_memory;
        }
    }
    return 0;

out_of_memory:
    g->out_of_memory = 1;
    return 1;  /* makes sqlite3_exec stop and fail */
}

int db_exec(sqlite3 *db, const char *sql, db_res **res)
{
    char *err = NULL;
    if (!res) {
        int rc = sqlite3_exec(db, sql, NULL, NULL, &err);
        if (rc != SQLITE_OK) {
            db_set_error(err ? err : sqlite3_errstr(rc));
            sqlite3_free(err);
            return -1;
        }
        db_set_error("");
        return 0;
    }

    *res = NULL;
    db_gather g;
    g.res = (db_res *)calloc(1, sizeof *g.res);
    g.out_of_memory = 0;
    if (!g.res) {
        db_set_error("out of memory");
        return -1;
    }
    linked_init(&g.rows);
    *res = g.res;

    int rc = sqlite3_exec(db, sql, db_row, &g, &err);
    if (rc == SQLITE_OK && g.rows.count > 0) {
        g.res->rows = (char ***)calloc(g.rows.count, sizeof *g.res->rows);
        if (!g.res->rows)
            g.out_of_memory = 1;
    }
    if (rc != SQLITE_OK || g.out_of_memory) {
        db_set_error(g.out_of_memory ? "out of memory" : err ? err : sqlite3_errstr(rc));
        sqlite3_free(err);
        for (linked_node *node = g.rows.first; node; node = node->next)
            db_free_row((char **)node->item, g.res->column_count);
        linked_clear(&g.rows);
        db_free_res(g.res);
        *res = NULL;
        return -1;
    }

    db_set_error("");
    uint32_t i = 0;
    for (linked_node *node = g.rows.first; node; node = node->next)
        g.res->rows[i++] = (char **)node->item;
    g.res->row_count = i;
    linked_clear(&g.rows);
    return 0;
}

void db_free_res(db_res *res)
{
    if (!res)
        return;
    if (res->column_names) {
        for (uint32_t i = 0; i < res->column_count; i++)
            free(res->column_names[i]);
        free(res->column_names);
    }
    if (res->rows) {
        for (uint32_t i = 0; i < res->row_count; i++)
            db_free_row(res->rows[i], res->column_count);
        free(res->rows);
    }
    free(res);
}

char *db_vmprintf(const char *format, va_list args)
{
    return sqlite3_vmprintf(format, args);
}

char *db_mprintf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *sql = sqlite3_vmprintf(format, args);
    va_end(args);
    return sql;
}

void db_free(void *sql)
{
    sqlite3_free(sql);
}
