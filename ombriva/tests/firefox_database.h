#pragma once

// A Firefox profile's cookie database (cookies.sqlite, its table moz_cookies) as Firefox writes it, made with
// SQLite for the tests that read one.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ombriva_test {

// 2100-01-01, and 2024-03-09 12:00 UTC.
inline constexpr std::int64_t LATER = 4102444800;
inline constexpr std::int64_t EXPIRED = 1709985600;

// A row of moz_cookies: by default the service's did for its subdomains, HTTP-only.
struct Row {
    std::string host = ".kuaishou.com";
    std::string value = "web_from_firefox";
    std::int64_t expiry = LATER;
    std::string name = "did";
    std::string path = "/";
    int secure = 0;
    int http_only = 1;
    std::string origin_attributes;
};

// sql run on database; a test failure when it fails.
void exec(sqlite3 *database, const std::string &sql);

void insert(sqlite3 *database, const Row &row);

// A new database at path (its folders made) with Firefox's table of cookies and rows in it.
void write_database(const std::filesystem::path &path, const std::vector<Row> &rows);

} // namespace ombriva_test
