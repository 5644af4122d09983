#include "firefox_database.h"

#include <gtest/gtest.h>

namespace ombriva_test {

namespace {

// The table as Firefox makes it.
const char *const MOZ_COOKIES = "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL "
                                "DEFAULT '', name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER, "
                                "lastAccessed INTEGER, creationTime INTEGER, isSecure INTEGER, isHttpOnly INTEGER, "
                                "inBrowserElement INTEGER DEFAULT 0, sameSite INTEGER DEFAULT 0, rawSameSite INTEGER "
                                "DEFAULT 0, schemeMap INTEGER DEFAULT 0, CONSTRAINT moz_uniqueid UNIQUE (name, host, "
                                "path, originAttributes))";

} // namespace

void exec(sqlite3 *database, const std::string &sql)
{
    char *error = nullptr;
    EXPECT_EQ(sqlite3_exec(database, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
}

void insert(sqlite3 *database, const Row &row)
{
    sqlite3_stmt *statement = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(database,
                           "INSERT INTO moz_cookies (originAttributes, name, value, host, path, expiry, "
                           "lastAccessed, creationTime, isSecure, isHttpOnly) VALUES (?, ?, ?, ?, ?, ?, 1, 1, ?, ?)",
                           -1, &statement, nullptr),
        SQLITE_OK);
    sqlite3_bind_text(statement, 1, row.origin_attributes.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, row.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 3, row.value.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 4, row.host.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 5, row.path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 6, row.expiry);
    sqlite3_bind_int(statement, 7, row.secure);
    sqlite3_bind_int(statement, 8, row.http_only);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
    sqlite3_finalize(statement);
}

void write_database(const std::filesystem::path &path, const std::vector<Row> &rows)
{
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::remove(path);
    sqlite3 *database = nullptr;
    ASSERT_EQ(sqlite3_open(path.string().c_str(), &database), SQLITE_OK);
    exec(database, MOZ_COOKIES);
    for (const Row &row : rows)
        insert(database, row);
    sqlite3_close(database);
}

} // namespace ombriva_test
