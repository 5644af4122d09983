#pragma once

// The secrets that no line of a run may show, whoever puts them into it (libcurl quoting a proxy it cannot read,
// the service, a message): a proxy's password, shown as "http://ann:***@proxy.example:3128", and the did
// cookie's value, shown as "***".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombriva {

// A did is a few dozen characters; a shorter value is no secret worth hiding, and hiding it would garble the
// lines where those few letters happen to stand.
inline constexpr std::size_t MIN_HIDDEN_VALUE_BYTES = 8;

// Where the password of a proxy's URL stands (after the user's ':', before the last '@', past a "scheme:" and
// its slashes): its first byte and its length; none for a URL without one.
std::optional<std::pair<std::size_t, std::size_t>> proxy_password(std::string_view url);

class SecretMask {
public:
    // The password of a proxy's URL (between the user's ':' and the last '@'), as written and percent-decoded,
    // wherever ":<password>@" stands. A URL without one adds nothing.
    void add_proxy(std::string_view url);
    // The proxies that libcurl takes from the environment: https_proxy, http_proxy, all_proxy (and in capitals).
    void add_environment_proxies();
    // value wherever it stands, unless it is shorter than MIN_HIDDEN_VALUE_BYTES.
    void add_value(std::string_view value);

    // text with each secret masked: as it is, as a line shows it (see visible_text) and inside a JSON string.
    std::string masked(std::string text) const;
    bool empty() const { return m_replacements.empty(); }

private:
    void add(const std::string &secret, const std::string &shown);

    std::vector<std::pair<std::string, std::string>> m_replacements; // the longest first
};

// The secrets of a run that asks services: its --proxy, the environment's proxies and the did (may be "").
SecretMask run_secrets(const std::string &proxy, const std::string &did = {});

} // namespace ombriva
