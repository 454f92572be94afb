/* Tests of libvelk-db: results of queries (no rows, NULL values, arrival
 * order, several statements), failures and db_err_msg (one per thread),
 * quoting through db_mprintf, and the serialized connection the player
 * shares between its main thread and the library scan thread. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <sqlite3.h>

#include "libs/db/db.h"

namespace {

// Each test runs on its own in-memory database holding an empty table t. Its columns have no
// declared type, so SQLite keeps a value as inserted: 2.5 stays a real and 'x' a text.
class DbTest : public testing::Test {
protected:
    void SetUp() override
    {
        db = db_open(":memory:");
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(db_exec(db, "CREATE TABLE t(a, b)", NULL), 0);
    }
    void TearDown() override
    {
        // googletest calls TearDown even after a fatal failure in SetUp, so db can still be null
        // here.
        if (db) {
            EXPECT_EQ(db_close(db), 0);
        }
    }
    sqlite3 *db = NULL;
};

TEST_F(DbTest, QueryWithoutRows)
{
    db_res *res = NULL;
    ASSERT_EQ(db_exec(db, "SELECT a, b FROM t", &res), 0);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->row_count, 0u);
    // The column count is taken from the first row, so with no rows it stays 0 although the SELECT
    // names two columns.
    EXPECT_EQ(res->column_count, 0u);
    EXPECT_EQ(res->column_names, nullptr);
    db_free_res(res);
    db_free_res(NULL);
}

TEST_F(DbTest, RowsInArrivalOrderWithNulls)
{
    ASSERT_EQ(db_exec(db, "INSERT INTO t VALUES (1, 'x'); INSERT INTO t VALUES (NULL, 'y');"
                          "INSERT INTO t VALUES (2.5, NULL)", NULL), 0);
    db_res *res = NULL;
    // ORDER BY rowid pins the order to that of the inserts, and the alias shows that names come
    // from the query, not from the table.
    ASSERT_EQ(db_exec(db, "SELECT a, b AS bee FROM t ORDER BY rowid", &res), 0);
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(res->row_count, 3u);
    ASSERT_EQ(res->column_count, 2u);
    ASSERT_NE(res->column_names, nullptr);
    EXPECT_STREQ(res->column_names[0], "a");
    EXPECT_STREQ(res->column_names[1], "bee");
    EXPECT_STREQ(res->rows[0][0], "1");
    EXPECT_STREQ(res->rows[0][1], "x");
    // An SQL NULL arrives as a null pointer, distinct from an empty string; other values arrive as
    // text, whatever their type.
    EXPECT_EQ(res->rows[1][0], nullptr);
    EXPECT_STREQ(res->rows[1][1], "y");
    EXPECT_STREQ(res->rows[2][0], "2.5");
    EXPECT_EQ(res->rows[2][1], nullptr);
    db_free_res(res);
}

TEST_F(DbTest, StatementsWithOtherColumnCounts)
{
    /* Rows keep the first row's column count: extra values are dropped,
     * missing ones are null (and nothing is written past a row). */
    db_res *res = NULL;
    ASSERT_EQ(db_exec(db, "SELECT 1; SELECT 2, 3, 4; SELECT 5 AS five", &res), 0);
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(res->row_count, 3u);
    ASSERT_EQ(res->column_count, 1u);
    // The name is the text of the first statement's expression; "five" from the last one is not
    // used.
    EXPECT_STREQ(res->column_names[0], "1");
    EXPECT_STREQ(res->rows[0][0], "1");
    EXPECT_STREQ(res->rows[1][0], "2");
    EXPECT_STREQ(res->rows[2][0], "5");
    db_free_res(res);

    ASSERT_EQ(db_exec(db, "SELECT 1, 2; SELECT 3", &res), 0);
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(res->row_count, 2u);
    ASSERT_EQ(res->column_count, 2u);
    EXPECT_STREQ(res->rows[1][0], "3");
    EXPECT_EQ(res->rows[1][1], nullptr);
    db_free_res(res);
}

TEST_F(DbTest, FailuresSetTheMessageAndSuccessClearsIt)
{
    // The pointer is never followed; its non-null start shows that db_exec itself resets the
    // result on failure.
    db_res *res = (db_res *)&res;  /* anything but null */
    EXPECT_EQ(db_exec(db, "SELECT * FROM missing", &res), -1);
    EXPECT_EQ(res, nullptr);
    EXPECT_STREQ(db_err_msg, "no such table: missing");

    ASSERT_EQ(db_exec(db, "SELECT a FROM t", &res), 0);
    EXPECT_STREQ(db_err_msg, "");
    db_free_res(res);

    /* Without a result; statements before the failing one stay done. */
    EXPECT_EQ(db_exec(db, "INSERT INTO t VALUES (7, 8); BOGUS", NULL), -1);
    EXPECT_STREQ(db_err_msg, "near \"BOGUS\": syntax error");
    // Outside a transaction SQLite commits each statement by itself, so the row (7, 8) outlives
    // the syntax error after it.
    ASSERT_EQ(db_exec(db, "SELECT a FROM t", &res), 0);
    ASSERT_EQ(res->row_count, 1u);
    EXPECT_STREQ(res->rows[0][0], "7");
    db_free_res(res);

    /* A failure after some rows were gathered leaves no result behind. */
    res = NULL;
    // The row (7, 8) stored above is what gives the first SELECT something to gather before the
    // second fails.
    EXPECT_EQ(db_exec(db, "SELECT a FROM t; SELECT * FROM missing", &res), -1);
    EXPECT_EQ(res, nullptr);
    EXPECT_STREQ(db_err_msg, "no such table: missing");
    EXPECT_EQ(db_exec(db, "SELECT 1", NULL), 0);
    EXPECT_STREQ(db_err_msg, "");
}

TEST_F(DbTest, LongMessageIsCut)
{
    const std::string name(300, 'n');
    const std::string message = "no such table: " + name;
    EXPECT_EQ(db_exec(db, ("SELECT * FROM " + name).c_str(), NULL), -1);
    // The full message has 15 + 300 = 315 characters; the 255 kept are the 15 of the prefix and
    // 240 of the name.
    EXPECT_EQ(strlen(db_err_msg), 255u);
    EXPECT_EQ(std::string(db_err_msg), message.substr(0, 255));
}

TEST_F(DbTest, QuotingThroughTheFormatter)
{
    const char *value = "it's \"quoted\"; DROP TABLE t; --";
    // %Q adds the outer quotes, doubles inner apostrophes and turns a null pointer into a bare
    // NULL. The cast matters because a variadic call would not convert NULL to a pointer.
    char *sql = db_mprintf("INSERT INTO t VALUES (%Q, %Q)", value, (const char *)NULL);
    ASSERT_NE(sql, nullptr);
    EXPECT_STREQ(sql, "INSERT INTO t VALUES ('it''s \"quoted\"; DROP TABLE t; --', NULL)");
    ASSERT_EQ(db_exec(db, sql, NULL), 0);
    db_free(sql);

    // %q only doubles apostrophes, so the format has to bring its own quotes.
    sql = db_mprintf("SELECT a, b FROM t WHERE a = '%q'", value);
    db_res *res = NULL;
    ASSERT_EQ(db_exec(db, sql, &res), 0);
    db_free(sql);
    ASSERT_EQ(res->row_count, 1u);
    // The doubled apostrophe exists only in the SQL text; the stored value equals the input.
    EXPECT_STREQ(res->rows[0][0], value);
    EXPECT_EQ(res->rows[0][1], nullptr);
    db_free_res(res);
}

TEST(Db, OpenFailureAndSuccess)
{
    EXPECT_EQ(db_open("/nonexistent-folder/library.db"), nullptr);
    EXPECT_STREQ(db_err_msg, "unable to open database file");

    std::string path = testing::TempDir() + "/db_test_" + std::to_string(getpid()) + ".db";
    sqlite3 *db = db_open(path.c_str());
    ASSERT_NE(db, nullptr);
    // Also shows that a successful open clears the message left by the failed one above.
    EXPECT_STREQ(db_err_msg, "");
    EXPECT_EQ(db_close(db), 0);
    remove(path.c_str());
}

TEST_F(DbTest, EachThreadKeepsItsOwnMessage)
{
    /* The scan thread fails while the main thread still reads its own
     * failure's text: neither may see the other's. */
    EXPECT_EQ(db_exec(db, "SELECT * FROM missing", NULL), -1);
    std::string scan_message;
    std::thread scan([&] {
        EXPECT_STREQ(db_err_msg, "");
        EXPECT_EQ(db_exec(db, "BOGUS", NULL), -1);
        scan_message = db_err_msg;
    });
    scan.join();
    EXPECT_EQ(scan_message, "near \"BOGUS\": syntax error");
    EXPECT_STREQ(db_err_msg, "no such table: missing");
}

TEST(Db, ConnectionIsSerialized)
{
    /* With SQLite's default set to multi-thread, only the open flags can
     * give the connection its own mutex. */
    ASSERT_EQ(sqlite3_shutdown(), SQLITE_OK);
    // SQLite accepts this setting only while it is shut down, hence the shutdown before and the
    // initialize after. It holds for the whole process, so later connections start from it too.
    ASSERT_EQ(sqlite3_config(SQLITE_CONFIG_MULTITHREAD), SQLITE_OK);
    ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
    sqlite3 *db = db_open(":memory:");
    ASSERT_NE(db, nullptr);
    // SQLite returns a null mutex for a connection that is not serialized.
    EXPECT_NE(sqlite3_db_mutex(db), nullptr);
    EXPECT_EQ(db_close(db), 0);
}

} // namespace
