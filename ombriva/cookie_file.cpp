#include "cookie_file.h"

#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif
#ifndef _WIN32
#include <unistd.h>
#endif

namespace ombriva {

namespace {

constexpr std::string_view HTTP_ONLY_PREFIX = "#HttpOnly_";
constexpr std::size_t FIELDS = 7;
// 9999-12-31 23:59:59 UTC: an expiry that libcurl keeps.
constexpr std::int64_t FAR_FUTURE = 253402300799;

// The bytes of a jar under a name that libcurl opens as its cookie file, readable by this process alone. On
// Linux a file in memory, which nothing outlives; elsewhere a temporary file, removed as this ends.
class PrivateFile {
public:
    explicit PrivateFile(std::string_view bytes)
    {
#ifdef __linux__
        m_descriptor = ::memfd_create("ombriva-cookies", MFD_CLOEXEC);
        if (m_descriptor >= 0 && write_all(bytes)) {
            m_path = "/proc/self/fd/" + std::to_string(m_descriptor);
            // Without /proc, a file on disk instead.
            if (::access(m_path.c_str(), R_OK) == 0)
                return;
        }
        close_descriptor();
        m_path.clear();
#endif
#ifdef _WIN32
        (void)bytes;
        m_fault = "no private file for libcurl on this system";
#else
        std::error_code error;
        std::string name = (std::filesystem::temp_directory_path(error) / "ombriva-cookies-XXXXXX").string();
        m_descriptor = ::mkstemp(name.data());
        if (m_descriptor < 0) {
            m_fault = "cannot make a private file for libcurl: " + std::generic_category().message(errno);
            return;
        }
        m_removed = name;
        if (!write_all(bytes)) {
            m_fault = "cannot write a private file for libcurl: " + std::generic_category().message(errno);
            return;
        }
        m_path = name;
#endif
    }

    ~PrivateFile()
    {
        close_descriptor();
#ifndef _WIN32
        if (!m_removed.empty())
            ::unlink(m_removed.c_str());
#endif
    }

    PrivateFile(const PrivateFile &) = delete;
    PrivateFile &operator=(const PrivateFile &) = delete;

    // Empty when there is none, and fault says why.
    const std::string &path() const
    {
        return m_path;
    }
    const std::string &fault() const
    {
        return m_fault;
    }

private:
    bool write_all(std::string_view bytes) const
    {
#ifdef _WIN32
        (void)bytes;
        return false;
#else
        while (!bytes.empty()) {
            const ::ssize_t written = ::write(m_descriptor, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
#endif
    }

    void close_descriptor()
    {
#ifndef _WIN32
        if (m_descriptor >= 0)
            ::close(m_descriptor);
#endif
        m_descriptor = -1;
    }

    int m_descriptor = -1;
    std::string m_path;
    std::string m_removed; // a file on disk to remove
    std::string m_fault;
};

// A cookie as libcurl lists it back (CURLINFO_COOKIELIST, in the Netscape format).
struct ListedCookie {
    std::string domain; // without the leading dot of one for the subdomains too
    bool subdomains = false;
    std::string path;
    bool secure = false;
    std::string name;
    std::string value;
};

// The fields of a Netscape line, "#HttpOnly_" left out; fewer or more than seven: none.
std::optional<std::array<std::string_view, FIELDS>> netscape_fields(std::string_view line, bool &http_only)
{
    http_only = line.starts_with(HTTP_ONLY_PREFIX);
    if (http_only)
        line.remove_prefix(HTTP_ONLY_PREFIX.size());
    std::array<std::string_view, FIELDS> fields;
    for (std::size_t i = 0; i < FIELDS; ++i) {
        const std::size_t tab = line.find('\t');
        if ((tab == std::string_view::npos) != (i + 1 == FIELDS))
            return std::nullopt;
        fields[i] = line.substr(0, tab);
        line.remove_prefix(tab == std::string_view::npos ? line.size() : tab + 1);
    }
    return fields;
}

// What libcurl keeps of jar, as it reads a cookie file: comments, broken lines and expired cookies left out.
std::variant<std::vector<ListedCookie>, std::string> loaded_cookies(std::string_view jar)
{
    const PrivateFile file(jar);
    if (file.path().empty())
        return file.fault();
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return std::string("libcurl could not start");
    curl_easy_setopt(curl.get(), CURLOPT_COOKIEFILE, file.path().c_str());
    curl_easy_setopt(curl.get(), CURLOPT_COOKIELIST, "RELOAD");
    curl_slist *list = nullptr;
    if (curl_easy_getinfo(curl.get(), CURLINFO_COOKIELIST, &list) != CURLE_OK)
        return std::string("libcurl could not list the cookies");
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned(list, curl_slist_free_all);
    std::vector<ListedCookie> cookies;
    for (const curl_slist *item = list; item != nullptr; item = item->next) {
        bool http_only = false;
        const auto fields = netscape_fields(item->data, http_only);
        if (!fields)
            continue;
        const auto &f = *fields;
        ListedCookie cookie{.domain = std::string(f[0]),
                            .subdomains = f[1] == "TRUE",
                            .path = std::string(f[2]),
                            .secure = f[3] == "TRUE",
                            .name = std::string(f[5]),
                            .value = std::string(f[6])};
        if (cookie.subdomains && cookie.domain.starts_with('.'))
            cookie.domain.erase(0, 1);
        cookies.push_back(std::move(cookie));
    }
    return cookies;
}

bool same_text(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == (y >= 'A' && y <= 'Z' ? y - 'A' + 'a' : y);
           });
}

// The request that a cookie may go with, in the terms of libcurl's own match.
struct CookieRequest {
    std::string host;
    std::string path;
    bool secure = false;
    bool numeric = false; // an IP address: no subdomains
};

CookieRequest cookie_request(std::string_view url)
{
    const QUrl address(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())));
    CookieRequest request;
    request.host = address.host(QUrl::FullyEncoded).toStdString();
    request.path = address.path(QUrl::FullyEncoded).toStdString();
    if (request.path.empty())
        request.path = "/";
    // libcurl takes loopback names for secure too.
    request.secure = address.scheme() == QLatin1String("https") || request.host == "localhost" ||
                     request.host == "127.0.0.1" || request.host == "::1";
    request.numeric = request.host.find(':') != std::string::npos ||
                      std::all_of(request.host.begin(), request.host.end(),
                                  [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
    return request;
}

// libcurl's own rules for a cookie's domain and path against a request's host and path.
bool goes_with(const ListedCookie &cookie, const CookieRequest &request)
{
    if (cookie.secure && !request.secure)
        return false;
    const std::string &host = request.host;
    const std::string &domain = cookie.domain;
    const bool domain_matches =
        (cookie.subdomains && !request.numeric)
            ? host.size() >= domain.size() &&
                  same_text(std::string_view(host).substr(host.size() - domain.size()), domain) &&
                  (host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.')
            : same_text(host, domain);
    if (!domain_matches)
        return false;
    // The cookie's path as libcurl keeps it for matching: quotes and a last '/' left out, "/" unless it starts so.
    std::string_view path = cookie.path;
    if (path.starts_with('"'))
        path.remove_prefix(1);
    if (path.ends_with('"'))
        path.remove_suffix(1);
    if (!path.starts_with('/'))
        path = "/";
    if (path.ends_with('/'))
        path.remove_suffix(1);
    const std::string_view wanted = request.path;
    return wanted.starts_with(path) && (wanted.size() == path.size() || wanted[path.size()] == '/');
}

// The cookie of name that libcurl sends first with the request: the longest path, then the longest domain.
const ListedCookie *first_sent(const std::vector<ListedCookie> &cookies, const CookieRequest &request,
                               std::string_view name)
{
    const ListedCookie *best = nullptr;
    for (const ListedCookie &cookie : cookies) {
        if (cookie.name != name || !goes_with(cookie, request))
            continue;
        if (best == nullptr || cookie.path.size() > best->path.size() ||
            (cookie.path.size() == best->path.size() && cookie.domain.size() > best->domain.size()))
            best = &cookie;
    }
    return best;
}

} // namespace

std::variant<CookieLookup, std::string> cookie_for_url(std::string_view jar, std::string_view url,
                                                       std::string_view name)
{
    const CookieRequest request = cookie_request(url);
    auto loaded = loaded_cookies(jar);
    if (auto *fault = std::get_if<std::string>(&loaded))
        return std::move(*fault);
    CookieLookup lookup;
    if (const ListedCookie *cookie = first_sent(std::get<std::vector<ListedCookie>>(loaded), request, name)) {
        lookup.value = cookie->value;
        return lookup;
    }

    // libcurl drops an expired cookie as it reads the jar. Each line of the name that has expired is read again
    // with an expiry libcurl keeps and its number for a value: those that would go with the request say when
    // the cookie expired.
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    std::vector<std::int64_t> expiries;
    std::string again;
    for (std::size_t from = 0; from < jar.size();) {
        const std::size_t end = std::min(jar.find('\n', from), jar.size());
        std::string_view line = jar.substr(from, end - from);
        from = end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        bool http_only = false;
        const auto fields = netscape_fields(line, http_only);
        if (!fields || (!http_only && line.starts_with('#')) || (*fields)[5] != name)
            continue;
        const std::string_view expiry_field = (*fields)[4];
        std::int64_t expiry = 0;
        const auto [end_of_number, error] =
            std::from_chars(expiry_field.data(), expiry_field.data() + expiry_field.size(), expiry);
        if (error != std::errc() || end_of_number != expiry_field.data() + expiry_field.size() || expiry <= 0 ||
            expiry >= now)
            continue;
        again += std::string(http_only ? HTTP_ONLY_PREFIX : "");
        for (std::size_t i = 0; i < 4; ++i)
            again.append((*fields)[i]).append("\t");
        again += std::to_string(FAR_FUTURE) + "\t" + std::string(name) + "\t" + std::to_string(expiries.size()) + "\n";
        expiries.push_back(expiry);
    }
    if (expiries.empty())
        return lookup;
    auto reread = loaded_cookies(again);
    if (auto *fault = std::get_if<std::string>(&reread))
        return std::move(*fault);
    for (const ListedCookie &cookie : std::get<std::vector<ListedCookie>>(reread)) {
        std::size_t number = 0;
        const auto parsed = std::from_chars(cookie.value.data(), cookie.value.data() + cookie.value.size(), number);
        if (parsed.ec != std::errc() || number >= expiries.size() || cookie.name != name || !goes_with(cookie, request))
            continue;
        lookup.expired_at = std::max(lookup.expired_at.value_or(0), expiries[number]);
    }
    return lookup;
}

std::string utc_day(std::int64_t seconds)
{
    const auto moment = static_cast<std::time_t>(seconds);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &moment);
#else
    gmtime_r(&moment, &utc);
#endif
    std::array<char, 16> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%d", &utc);
    return {text.data(), length};
}

} // namespace ombriva
