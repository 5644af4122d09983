#include "browser_cookies.h"

#include "ombriva/command_line.h"
#include "ombriva/plain_text.h"

#include <QByteArray>
#include <QUrl>
#include <QtGlobal>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <cstdlib>
#endif

namespace ombriva {

namespace {

constexpr std::size_t MAX_COOKIE_PATH_BYTES = 1024;
// The browsers that seal their cookies with a key from the desktop's keyring, by the names they go by.
constexpr std::array<std::string_view, 9> SEALED_BROWSERS = {
    "chromium", "chromium-browser", "chrome", "google-chrome", "brave", "edge", "microsoft-edge", "opera", "vivaldi"};

// What a message names a path by.
std::string shown_path(const std::filesystem::path &path)
{
    return quoted(word_from_system(path.string()));
}

std::string lower(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return result;
}

// The sections of an INI file ("[Name]", then "key=value" lines) in order, each with its keys.
using IniSection = std::pair<std::string, std::map<std::string, std::string>>;

std::vector<IniSection> ini_sections(std::string_view text)
{
    std::vector<IniSection> sections;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        std::string_view line = text.substr(from, end - from);
        from = end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.starts_with('[') && line.ends_with(']')) {
            sections.emplace_back(std::string(line.substr(1, line.size() - 2)), std::map<std::string, std::string>());
            continue;
        }
        const std::size_t equals = line.find('=');
        if (sections.empty() || equals == std::string_view::npos || line.starts_with(';') || line.starts_with('#'))
            continue;
        sections.back().second.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
    }
    return sections;
}

struct FirefoxProfile {
    std::string name;
    std::filesystem::path folder;
    std::string path_value; // Path= as written
    bool marked_default = false;
};

// Firefox's folders that may hold profiles.ini, in the order they are tried.
std::vector<std::filesystem::path> firefox_folders(const std::filesystem::path &home)
{
    std::filesystem::path config = home / ".config";
    const QByteArray config_home = qgetenv("XDG_CONFIG_HOME");
    if (!config_home.isEmpty() && std::filesystem::path(config_home.toStdString()).is_absolute())
        config = config_home.toStdString();
    return {
        home / ".mozilla" / "firefox",
        config / "mozilla" / "firefox",
        home / "snap" / "firefox" / "common" / ".mozilla" / "firefox",
        home / ".var" / "app" / "org.mozilla.firefox" / ".mozilla" / "firefox",
    };
}

// The folder of the profile that wanted names (empty: the default one), or what is wrong.
std::variant<std::filesystem::path, std::string> profile_folder(const std::string &wanted,
                                                                const std::filesystem::path &home)
{
    if (home.empty())
        return std::string("HOME is not set, so Firefox's profiles cannot be found: give the profile's folder "
                           "(firefox:PATH)");
    std::filesystem::path root;
    std::error_code error;
    for (const std::filesystem::path &folder : firefox_folders(home)) {
        if (std::filesystem::is_regular_file(folder / "profiles.ini", error)) {
            root = folder;
            break;
        }
    }
    if (root.empty())
        return "no Firefox profiles are found: there is no " + shown_path(home / ".mozilla/firefox/profiles.ini") +
               " (nor one of the snap or the flatpak); give the profile's folder (firefox:PATH)";
    std::string why;
    const std::filesystem::path ini = root / "profiles.ini";
    const std::optional<std::string> text = read_small_file(ini, MAX_PROFILES_INI_BYTES, why);
    if (!text)
        return "cannot read " + shown_path(ini) + ": " + why;

    std::vector<FirefoxProfile> profiles;
    std::vector<std::string> install_defaults;
    for (const IniSection &entry : ini_sections(*text)) {
        const std::string &section = entry.first;
        const auto value = [&keys = entry.second](const std::string &key) {
            const auto found = keys.find(key);
            return found == keys.end() ? std::string() : found->second;
        };
        if (section.starts_with("Install") && !value("Default").empty())
            install_defaults.push_back(value("Default"));
        if (!section.starts_with("Profile") || value("Path").empty())
            continue;
        const std::string path = value("Path");
        profiles.push_back({.name = value("Name"),
                            .folder = value("IsRelative") == "0" ? std::filesystem::path(path) : root / path,
                            .path_value = path,
                            .marked_default = value("Default") == "1"});
    }
    const auto names = [&profiles] {
        std::string list;
        for (const FirefoxProfile &profile : profiles)
            list += (list.empty() ? "" : ", ") + quoted(word_from_system(profile.name));
        return list.empty() ? std::string("none") : list;
    };
    if (!wanted.empty()) {
        for (const FirefoxProfile &profile : profiles)
            if (profile.name == wanted)
                return profile.folder;
        return shown_path(ini) + " names no profile " + quoted(word_from_system(wanted)) +
               " (its profiles: " + names() + ")";
    }
    for (const std::string &chosen : install_defaults) {
        for (const FirefoxProfile &profile : profiles)
            if (profile.path_value == chosen)
                return profile.folder;
        const std::filesystem::path path(chosen);
        return path.is_absolute() ? path : root / path;
    }
    for (const FirefoxProfile &profile : profiles)
        if (profile.marked_default)
            return profile.folder;
    if (profiles.size() == 1)
        return profiles.front().folder;
    return shown_path(ini) + " names no default profile: name one (firefox:NAME, of " + names() + ")";
}

// A folder of this process's own, removed with everything in it as this ends.
class PrivateFolder {
public:
    PrivateFolder()
    {
        std::error_code error;
        std::string name = (std::filesystem::temp_directory_path(error) / "ombriva-cookies-XXXXXX").string();
#ifdef _WIN32
        m_fault = "no private folder for a copy on this system";
        (void)name;
#else
        if (::mkdtemp(name.data()) == nullptr)
            m_fault = std::generic_category().message(errno);
        else
            m_path = name;
#endif
    }
    ~PrivateFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    PrivateFolder(const PrivateFolder &) = delete;
    PrivateFolder &operator=(const PrivateFolder &) = delete;

    const std::filesystem::path &path() const
    {
        return m_path;
    }
    const std::string &fault() const
    {
        return m_fault;
    }

private:
    std::filesystem::path m_path;
    std::string m_fault;
};

// A copy of from at to, of at most limit bytes; nothing when it is done, else why not.
std::optional<std::string> copy_bounded(const std::filesystem::path &from, const std::filesystem::path &to,
                                        std::size_t limit)
{
    std::ifstream in(from, std::ios::binary);
    if (!in)
        return std::generic_category().message(errno);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!out)
        return "cannot make its copy: " + std::generic_category().message(errno);
    std::array<char, std::size_t{64} * 1024> piece{};
    std::size_t copied = 0;
    while (in.read(piece.data(), piece.size()).gcount() > 0) {
        copied += static_cast<std::size_t>(in.gcount());
        if (copied > limit)
            return "it is longer than " + std::to_string(limit >> 20) + " MiB";
        out.write(piece.data(), in.gcount());
    }
    if (in.bad())
        return std::generic_category().message(errno);
    out.close();
    if (!out)
        return "cannot write its copy: " + std::generic_category().message(errno);
    return std::nullopt;
}

// The domains whose cookies may go to host: itself and each parent, with and without a leading dot.
std::vector<std::string> cookie_domains(const std::string &host)
{
    std::vector<std::string> domains;
    for (std::size_t from = 0; from != std::string::npos;) {
        const std::string domain = host.substr(from);
        domains.push_back(domain);
        domains.push_back("." + domain);
        const std::size_t dot = host.find('.', from);
        from = dot == std::string::npos ? dot : dot + 1;
    }
    return domains;
}

using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

Statement prepared(sqlite3 *database, const std::string &sql)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(database, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    return {statement, sqlite3_finalize};
}

std::string column_text(sqlite3_stmt *statement, int column)
{
    const unsigned char *text = sqlite3_column_text(statement, column);
    return text == nullptr ? std::string()
                           : std::string(reinterpret_cast<const char *>(text),
                                         static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

// What SQLite says is wrong with the database at shown.
std::string database_fault(sqlite3 *database, const std::string &shown)
{
    const int code = sqlite3_errcode(database);
    if (code == SQLITE_NOTADB)
        return shown + " is not an SQLite database";
    return "cannot read " + shown + ": " + sqlite3_errmsg(database);
}

// The cookies of name for host that the copy at path holds, as lines of a Netscape jar into jar; nothing when
// they are read, else what is wrong.
std::optional<std::string> jar_of_database(const std::filesystem::path &path, const std::string &shown,
                                           const std::string &host, std::string_view name, std::string &jar)
{
    sqlite3 *opened = nullptr;
    // Read and write: a write-ahead log beside it is taken into it as it opens.
    const int code = sqlite3_open_v2(path.string().c_str(), &opened, SQLITE_OPEN_READWRITE, nullptr);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> database(opened, sqlite3_close);
    if (code != SQLITE_OK)
        return database_fault(database.get(), shown);

    // The table and the columns that tell a cookie; originAttributes marks a container's or a private window's.
    const Statement columns = prepared(database.get(), "PRAGMA table_info(moz_cookies)");
    if (!columns)
        return database_fault(database.get(), shown);
    std::vector<std::string> names;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(columns.get())) == SQLITE_ROW)
        names.push_back(column_text(columns.get(), 1));
    if (step != SQLITE_DONE)
        return database_fault(database.get(), shown);
    const auto has = [&names](const char *column) {
        return std::find(names.begin(), names.end(), column) != names.end();
    };
    if (names.empty())
        return shown + " holds no table of cookies (moz_cookies): is it a Firefox profile's cookies.sqlite?";
    for (const char *needed : {"host", "name", "value", "path", "expiry", "isSecure"})
        if (!has(needed))
            return shown + "'s table of cookies has no column " + needed +
                   ": is it a Firefox profile's cookies.sqlite?";

    const std::vector<std::string> domains = cookie_domains(host);
    // The value and the path cut to one byte past their bounds: nothing longer is copied out of the database.
    std::string sql = "SELECT host, substr(path, 1, " + std::to_string(MAX_COOKIE_PATH_BYTES + 1) + "), isSecure, " +
                      std::string(has("isHttpOnly") ? "isHttpOnly" : "0") +
                      ", expiry, substr(value, 1, ?1), length(CAST(value AS BLOB)) FROM moz_cookies WHERE name = ?2" +
                      (has("originAttributes") ? " AND originAttributes = ''" : "") + " AND host IN (";
    for (std::size_t i = 0; i < domains.size(); ++i)
        sql += (i == 0 ? "?" : ", ?") + std::to_string(i + 3);
    // A few of each domain at most: one of each path.
    sql += ") LIMIT 256";
    const Statement query = prepared(database.get(), sql);
    if (!query)
        return database_fault(database.get(), shown);
    sqlite3_bind_int64(query.get(), 1, static_cast<sqlite3_int64>(MAX_COOKIE_VALUE_BYTES) + 1);
    sqlite3_bind_text(query.get(), 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    for (std::size_t i = 0; i < domains.size(); ++i)
        sqlite3_bind_text(query.get(), static_cast<int>(i) + 3, domains[i].c_str(), -1, SQLITE_TRANSIENT);

    while ((step = sqlite3_step(query.get())) == SQLITE_ROW) {
        const std::string domain = column_text(query.get(), 0);
        const std::string path_text = column_text(query.get(), 1);
        const std::string value = column_text(query.get(), 5);
        if (static_cast<std::size_t>(sqlite3_column_int64(query.get(), 6)) > MAX_COOKIE_VALUE_BYTES)
            return shown + " holds a " + std::string(name) + " cookie for " + host + " longer than " +
                   std::to_string(MAX_COOKIE_VALUE_BYTES) + " bytes";
        // A field with a tab or a line end is no line of a jar; a path that long is no cookie's.
        const auto whole = [](const std::string &field) { return field.find_first_of("\t\r\n") == std::string::npos; };
        if (!whole(domain) || !whole(path_text) || !whole(value) || path_text.size() > MAX_COOKIE_PATH_BYTES)
            continue;
        std::int64_t expiry = sqlite3_column_int64(query.get(), 4);
        // Newer versions count it in milliseconds: no cookie lasts until the year 5138.
        if (expiry > 100'000'000'000)
            expiry /= 1000;
        jar += (sqlite3_column_int(query.get(), 3) != 0 ? "#HttpOnly_" : "") + domain + "\t" +
               (domain.starts_with('.') ? "TRUE" : "FALSE") + "\t" + (path_text.empty() ? "/" : path_text) + "\t" +
               (sqlite3_column_int(query.get(), 2) != 0 ? "TRUE" : "FALSE") + "\t" + std::to_string(expiry) + "\t" +
               std::string(name) + "\t" + value + "\n";
    }
    if (step != SQLITE_DONE)
        return database_fault(database.get(), shown);
    return std::nullopt;
}

} // namespace

std::variant<BrowserCookie, std::string> browser_cookie(std::string_view source, std::string_view url,
                                                        std::string_view name, const std::filesystem::path &home)
{
    const std::size_t colon = source.find(':');
    const std::string browser = lower(source.substr(0, colon));
    const std::string wanted = colon == std::string_view::npos ? std::string() : std::string(source.substr(colon + 1));
    if (std::find(SEALED_BROWSERS.begin(), SEALED_BROWSERS.end(), browser) != SEALED_BROWSERS.end())
        return browser +
               " keeps its cookies sealed with a key from the desktop's keyring, which ombriva does not "
               "open: export the site's cookies from " +
               browser +
               " into a cookie file (in the Netscape format, as a cookie-export extension writes it) and "
               "give it with --cookies FILE";
    if (browser != "firefox")
        return "ombriva reads the cookies of firefox (firefox or firefox:PROFILE); for another browser, export "
               "the site's cookies into a cookie file and give it with --cookies FILE";

    // A profile's name, or its folder or database when it looks like a path.
    std::filesystem::path chosen;
    if (wanted.find('/') != std::string::npos || wanted == "." || wanted == "..") {
        std::string path = wanted;
        if (path.starts_with("~/") && !home.empty())
            path = (home / path.substr(2)).string();
        chosen = path_of_bytes(path);
    } else {
        auto found = profile_folder(wanted, home);
        if (auto *why = std::get_if<std::string>(&found))
            return std::move(*why);
        chosen = std::get<std::filesystem::path>(found);
    }
    std::error_code error;
    const bool folder = std::filesystem::is_directory(chosen, error);
    const std::filesystem::path database = folder ? chosen / "cookies.sqlite" : chosen;
    const std::string shown = shown_path(database);
    if (!std::filesystem::exists(chosen, error))
        return "there is no profile " + shown_path(chosen);
    if (!std::filesystem::is_regular_file(database, error))
        return "the profile " + shown_path(chosen) + " holds no cookies.sqlite (has Firefox run with it?)";
    const auto size = std::filesystem::file_size(database, error);
    if (error)
        return "cannot read " + shown + ": " + error.message();
    if (size > MAX_COOKIE_DATABASE_BYTES)
        return shown + " is longer than " + std::to_string(MAX_COOKIE_DATABASE_BYTES >> 20) + " MiB";

    // The browser holds the database locked: a copy of it, and of its write-ahead log, which may hold its newest
    // cookies, is read instead.
    const PrivateFolder copy;
    if (copy.path().empty())
        return "cannot make a private folder for a copy of " + shown + ": " + copy.fault();
    const std::filesystem::path copied = copy.path() / "cookies.sqlite";
    if (auto why = copy_bounded(database, copied, MAX_COOKIE_DATABASE_BYTES))
        return "cannot read " + shown + ": " + *why;
    std::filesystem::path log = database;
    log += "-wal";
    if (std::filesystem::exists(log, error)) {
        std::filesystem::path copied_log = copied;
        copied_log += "-wal";
        if (auto why = copy_bounded(log, copied_log, MAX_COOKIE_DATABASE_BYTES))
            return "cannot read " + shown_path(log) + ": " + *why;
    }

    const std::string host = QUrl(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())))
                                 .host(QUrl::FullyEncoded)
                                 .toLower()
                                 .toStdString();
    std::string jar;
    if (auto why = jar_of_database(copied, shown, host, name, jar))
        return std::move(*why);
    auto found = cookie_for_url(jar, url, name);
    if (auto *why = std::get_if<std::string>(&found))
        return "cannot read " + shown + ": " + *why;
    return BrowserCookie{.lookup = std::get<CookieLookup>(std::move(found)),
                         .profile = shown_path(folder ? chosen : database)};
}

} // namespace ombriva
