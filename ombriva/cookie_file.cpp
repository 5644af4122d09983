/*
 * Finds one cookie's value for a host in the text of a cookie file. A single pass splits each line
 * at its tabs, drops those that do not fit or have expired, and keeps the best match so far along
 * with the length of its domain. The path and secure fields play no part in the choice.
 */
#include "cookie_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <ctime>

namespace ombriva {

namespace {

constexpr std::string_view HTTP_ONLY_PREFIX = "#HttpOnly_";
constexpr std::size_t FIELDS = 7;

std::string lower(std::string_view text)
{
    std::string result(text);
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which bytes above 0x7F may be where char is signed.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

} // namespace

std::optional<std::string> cookie_for_host(std::string_view text, std::string_view host, std::string_view name)
{
    const std::string wanted_host = lower(host);
    std::optional<std::string> found;
    std::size_t found_domain = 0;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        std::string_view line = text.substr(from, end - from);
        from = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.starts_with(HTTP_ONLY_PREFIX))
            line.remove_prefix(HTTP_ONLY_PREFIX.size());
        else if (line.empty() || line.front() == '#')
            continue;

        std::array<std::string_view, FIELDS> fields;
        std::size_t count = 0;
        // Leaves count at FIELDS for exactly seven fields. A line that runs out of tabs stops
        // below it, and a tab in the last field makes it 6 + 2 = 8. An empty value after the last
        // tab still counts as a field.
        for (std::size_t start = 0; count < FIELDS; ++count) {
            const std::size_t tab = line.find('\t', start);
            if (count + 1 == FIELDS) {
                fields[count] = line.substr(start);
                count += tab == std::string_view::npos ? 1 : 2; // more than seven fields: no cookie line
                break;
            }
            if (tab == std::string_view::npos)
                break;
            fields[count] = line.substr(start, tab - start);
            start = tab + 1;
        }
        if (count != FIELDS || fields[5] != name)
            continue;
        // An expired cookie is no cookie; 0 (or no number) is one for the browser's session.
        long long expiry = 0;
        // A number too large for long long leaves expiry at 0, so such a cookie is kept like a
        // session one.
        if (std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), expiry).ec == std::errc() &&
            expiry > 0 && expiry < static_cast<long long>(std::time(nullptr)))
            continue;

        std::string domain = lower(fields[0]);
        const bool dotted = domain.starts_with('.');
        if (dotted)
            domain.erase(0, 1);
        const bool subdomains = dotted || lower(fields[1]) == "true";
        const bool matches =
            !domain.empty() && (wanted_host == domain ||
                                (subdomains && wanted_host.size() > domain.size() && wanted_host.ends_with(domain) &&
                                 wanted_host[wanted_host.size() - domain.size() - 1] == '.'));
        // The most specific domain, and of two alike the later line, as a browser's export lists them.
        if (matches && (!found || domain.size() >= found_domain)) {
            found = std::string(fields[6]);
            found_domain = domain.size();
        }
    }
    return found;
}

} // namespace ombriva
