// The did cookie of a Firefox profile, in a home folder of the test's own: profiles.ini and a cookies.sqlite
// made here with SQLite, as Firefox writes them.

#include "ombriva/browser_cookies.h"

#include "case_names.h"
#include "firefox_database.h"
#include "test_files.h"

#include <QTemporaryDir>

#include <sqlite3.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using ombriva_test::exec;
using ombriva_test::EXPIRED;
using ombriva_test::insert;
using ombriva_test::LATER;
using ombriva_test::Row;
using ombriva_test::write_database;
using testing::HasSubstr;
using testsupport::write_file;

namespace fs = std::filesystem;

namespace ombriva {
namespace {

const std::string FEED = "https://www.kuaishou.com/graphql";
class FirefoxProfile : public testing::Test {
protected:
    fs::path home() const { return fs::path(m_home.path().toStdString()); }
    fs::path firefox() const { return home() / ".mozilla/firefox"; }

    // profiles.ini of two profiles, "default-release" (the default one) and "work", in Firefox's folder.
    void two_profiles(const std::vector<Row> &release, const std::vector<Row> &work = {})
    {
        write_file(firefox() / "profiles.ini", "[Install4F96D1932A9F858E]\nDefault=ab12.default-release\nLocked=1\n\n"
                                               "[Profile1]\nName=work\nIsRelative=1\nPath=cd34.work\n\n"
                                               "[Profile0]\nName=default-release\nIsRelative=1\n"
                                               "Path=ab12.default-release\n\n"
                                               "[General]\nStartWithLastProfile=1\nVersion=2\n");
        write_database(firefox() / "ab12.default-release/cookies.sqlite", release);
        write_database(firefox() / "cd34.work/cookies.sqlite", work);
    }

    std::variant<BrowserCookie, std::string> read(const std::string &source) const
    {
        return browser_cookie(source, FEED, "did", home());
    }

    CookieLookup lookup(const std::string &source) const
    {
        const auto found = read(source);
        if (const auto *why = std::get_if<std::string>(&found)) {
            ADD_FAILURE() << *why;
            return {};
        }
        return std::get<BrowserCookie>(found).lookup;
    }

    std::string fault(const std::string &source) const
    {
        const auto found = read(source);
        if (!std::holds_alternative<std::string>(found)) {
            ADD_FAILURE() << "no fault";
            return {};
        }
        return std::get<std::string>(found);
    }

private:
    QTemporaryDir m_home;
};

TEST_F(FirefoxProfile, TheDefaultProfileIsThatOfTheInstallSection)
{
    two_profiles({Row{.value = "web_release"}}, {Row{.value = "web_work"}});
    EXPECT_EQ(lookup("firefox").value, "web_release");
    EXPECT_EQ(lookup("Firefox").value, "web_release");
    EXPECT_EQ(std::get<BrowserCookie>(read("firefox")).profile,
              "'" + (firefox() / "ab12.default-release").string() + "'");
}

TEST_F(FirefoxProfile, AProfileIsNamedOrGivenByItsFolderOrDatabase)
{
    two_profiles({Row{.value = "web_release"}}, {Row{.value = "web_work"}});
    EXPECT_EQ(lookup("firefox:work").value, "web_work");
    EXPECT_EQ(lookup("firefox:" + (firefox() / "cd34.work").string()).value, "web_work");
    EXPECT_EQ(lookup("firefox:" + (firefox() / "cd34.work/cookies.sqlite").string()).value, "web_work");
    EXPECT_EQ(lookup("firefox:~/.mozilla/firefox/cd34.work").value, "web_work");
    EXPECT_EQ(fault("firefox:play"), "'" + (firefox() / "profiles.ini").string() +
                                         "' names no profile 'play' (its profiles: 'work', 'default-release')");
    EXPECT_EQ(fault("firefox:/nonexistent/profile"), "there is no profile '/nonexistent/profile'");
    fs::create_directories(home() / "empty");
    EXPECT_EQ(fault("firefox:" + (home() / "empty").string()),
              "the profile '" + (home() / "empty").string() + "' holds no cookies.sqlite (has Firefox run with it?)");
}

// Without an [Install...] section: the profile marked Default=1, else the only one. A path that is not relative
// stands as it is.
TEST_F(FirefoxProfile, WithoutAnInstallSectionTheMarkedOrTheOnlyProfile)
{
    const fs::path elsewhere = home() / "elsewhere/profile";
    write_database(elsewhere / "cookies.sqlite", {Row{.value = "web_marked"}});
    write_database(firefox() / "x.other/cookies.sqlite", {Row{.value = "web_other"}});
    write_file(firefox() / "profiles.ini", "[Profile0]\nName=other\nIsRelative=1\nPath=x.other\n\n[Profile1]\n"
                                           "Name=marked\nIsRelative=0\nPath=" +
                                               elsewhere.string() + "\nDefault=1\n");
    EXPECT_EQ(lookup("firefox").value, "web_marked");
    write_file(firefox() / "profiles.ini", "[Profile0]\r\nName=other\r\nIsRelative=1\r\nPath=x.other\r\n");
    EXPECT_EQ(lookup("firefox").value, "web_other");
    write_file(firefox() / "profiles.ini",
               "[Profile0]\nName=other\nIsRelative=1\nPath=x.other\n\n[Profile1]\nName=marked\nIsRelative=0\nPath=" +
                   elsewhere.string() + "\n");
    EXPECT_EQ(fault("firefox"), "'" + (firefox() / "profiles.ini").string() +
                                    "' names no default profile: name one (firefox:NAME, of 'other', 'marked')");
}

TEST_F(FirefoxProfile, TheSnapsFolderServesWhenThereIsNoOther)
{
    const fs::path snap = home() / "snap/firefox/common/.mozilla/firefox";
    write_file(snap / "profiles.ini", "[Profile0]\nName=default\nIsRelative=1\nPath=s.default\nDefault=1\n");
    write_database(snap / "s.default/cookies.sqlite", {Row{.value = "web_snap"}});
    EXPECT_EQ(lookup("firefox").value, "web_snap");
}

TEST_F(FirefoxProfile, WithoutProfilesIniOrHomeTheProfileMustBeGiven)
{
    EXPECT_EQ(fault("firefox"), "no Firefox profiles are found: there is no '" +
                                    (home() / ".mozilla/firefox/profiles.ini").string() +
                                    "' (nor one of the snap or the flatpak); give the profile's folder (firefox:PATH)");
    const auto found = browser_cookie("firefox", FEED, "did", {});
    ASSERT_TRUE(std::holds_alternative<std::string>(found));
    EXPECT_EQ(std::get<std::string>(found),
              "HOME is not set, so Firefox's profiles cannot be found: give the profile's folder (firefox:PATH)");
}

TEST_F(FirefoxProfile, ABrowserThatSealsItsCookiesIsRefusedWithWhatToDo)
{
    for (const char *browser : {"chromium", "chrome", "brave", "edge", "opera", "vivaldi", "Chrome:Default"}) {
        SCOPED_TRACE(browser);
        EXPECT_THAT(fault(browser), HasSubstr("keeps its cookies sealed with a key from the desktop's keyring"));
        EXPECT_THAT(fault(browser), HasSubstr("give it with --cookies FILE"));
    }
    EXPECT_EQ(fault("netscape"), "ombriva reads the cookies of firefox (firefox or firefox:PROFILE); for another "
                                 "browser, export the site's cookies into a cookie file and give it with --cookies "
                                 "FILE");
}

// The rows of the default profile's database, and what is taken of them, by libcurl's rules.
struct RowsCase {
    const char *name;
    std::vector<Row> rows;
    std::optional<std::string> value;
    std::optional<std::int64_t> expired_at = std::nullopt;
};

class FirefoxRows : public FirefoxProfile, public testing::WithParamInterface<RowsCase> {};

TEST_P(FirefoxRows, GiveTheCookieOfTheFeedRequest)
{
    two_profiles(GetParam().rows);
    const CookieLookup found = lookup("firefox");
    EXPECT_EQ(found.value, GetParam().value);
    EXPECT_EQ(found.expired_at, GetParam().expired_at);
}

const RowsCase ROWS[] = {
    {"the services did", {Row{}}, "web_from_firefox"},
    {"of the host itself", {Row{.host = "www.kuaishou.com", .http_only = 0}}, "web_from_firefox"},
    {"a secure one", {Row{.secure = 1}}, "web_from_firefox"},
    {"none", {}, std::nullopt},
    {"another site's", {Row{.host = ".example.com"}}, std::nullopt},
    {"another name", {Row{.name = "didv"}}, std::nullopt},
    {"of another path", {Row{.path = "/profile"}}, std::nullopt},
    {"of a container tab", {Row{.origin_attributes = "^userContextId=1"}}, std::nullopt},
    {"the host's before its parent's",
     {Row{.value = "web_parent"}, Row{.host = "www.kuaishou.com", .value = "web_host"}},
     "web_host"},
    {"an expired one", {Row{.expiry = EXPIRED}}, std::nullopt, EXPIRED},
    {"an expired one beside a fresh one",
     {Row{.host = "www.kuaishou.com", .expiry = EXPIRED}, Row{.value = "web_fresh"}},
     "web_fresh"},
    {"an expiry in milliseconds", {Row{.expiry = LATER * 1000}}, "web_from_firefox"},
    {"an expired one in milliseconds", {Row{.expiry = EXPIRED * 1000}}, std::nullopt, EXPIRED},
    {"a path too long to be a cookie's", {Row{.path = "/" + std::string(2000, 'a')}}, std::nullopt},
    // Such a value would be another line of a cookie file.
    {"a value with a line end", {Row{.value = "web\n.kuaishou.com\tTRUE\t/\tFALSE\t0\tdid\tweb_forged"}}, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Table, FirefoxRows, testing::ValuesIn(ROWS), ombriva_test::named_cases(&RowsCase::name));

TEST_F(FirefoxProfile, AValueTooLongIsRefused)
{
    two_profiles({Row{.value = std::string(MAX_COOKIE_VALUE_BYTES + 1, 'a')}});
    EXPECT_EQ(fault("firefox"), "'" + (firefox() / "ab12.default-release/cookies.sqlite").string() +
                                    "' holds a did cookie for www.kuaishou.com longer than 4096 bytes");
    two_profiles({Row{.value = std::string(MAX_COOKIE_VALUE_BYTES, 'a')}});
    EXPECT_EQ(lookup("firefox").value, std::string(MAX_COOKIE_VALUE_BYTES, 'a'));
}

TEST_F(FirefoxProfile, ADatabaseOfAnotherShapeIsToldAsSuch)
{
    two_profiles({});
    const fs::path database = firefox() / "ab12.default-release/cookies.sqlite";
    const std::string shown = "'" + database.string() + "'";

    write_file(database, "# Netscape HTTP Cookie File\n.kuaishou.com\tTRUE\t/\tFALSE\t0\tdid\tweb_text\n");
    EXPECT_EQ(fault("firefox"), shown + " is not an SQLite database");

    fs::remove(database);
    sqlite3 *opened = nullptr;
    ASSERT_EQ(sqlite3_open(database.string().c_str(), &opened), SQLITE_OK);
    exec(opened, "CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url TEXT)");
    sqlite3_close(opened);
    EXPECT_EQ(fault("firefox"),
              shown + " holds no table of cookies (moz_cookies): is it a Firefox profile's cookies.sqlite?");

    ASSERT_EQ(sqlite3_open(database.string().c_str(), &opened), SQLITE_OK);
    exec(opened, "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT, host TEXT)");
    sqlite3_close(opened);
    EXPECT_EQ(fault("firefox"), shown + "'s table of cookies has no column path: is it a Firefox profile's "
                                        "cookies.sqlite?");

    // Larger than the bound: refused before a byte is copied.
    fs::resize_file(database, MAX_COOKIE_DATABASE_BYTES + 1);
    EXPECT_EQ(fault("firefox"), shown + " is longer than 128 MiB");
}

// Firefox keeps the database locked while it runs, its newest cookies in the write-ahead log: the copy of both
// gives them.
TEST_F(FirefoxProfile, TheCookieOfTheWriteAheadLogOfALockedDatabaseIsRead)
{
    two_profiles({});
    const fs::path database = firefox() / "ab12.default-release/cookies.sqlite";
    sqlite3 *browser = nullptr;
    ASSERT_EQ(sqlite3_open(database.string().c_str(), &browser), SQLITE_OK);
    exec(browser, "PRAGMA journal_mode=WAL");
    exec(browser, "PRAGMA wal_autocheckpoint=0");
    exec(browser, "PRAGMA locking_mode=EXCLUSIVE");
    insert(browser, Row{.value = "web_in_the_log"});
    ASSERT_TRUE(fs::exists(database.string() + "-wal"));
    EXPECT_GT(fs::file_size(database.string() + "-wal"), 0U);

    // Another reader of the database itself is locked out.
    sqlite3 *reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(database.string().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(reader, "SELECT count(*) FROM moz_cookies", nullptr, nullptr, nullptr), SQLITE_BUSY);
    sqlite3_close(reader);

    // The copy goes into a temporary folder of the test's own.
    const QTemporaryDir temporary;
    const QByteArray was = qgetenv("TMPDIR");
    qputenv("TMPDIR", temporary.path().toUtf8());
    EXPECT_EQ(lookup("firefox").value, "web_in_the_log");
    if (was.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", was);
    // Nothing of the copy is left, and the browser's log is still its own.
    EXPECT_THAT(testsupport::files_below(temporary.path().toStdString()), testing::IsEmpty());
    EXPECT_TRUE(fs::exists(database.string() + "-wal"));
    sqlite3_close(browser);
}

} // namespace
} // namespace ombriva
