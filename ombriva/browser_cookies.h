#pragma once

// A cookie read from a browser's own profile (--cookies-from-browser BROWSER[:PROFILE]): Firefox's cookie
// database (cookies.sqlite, its table moz_cookies), read from a private copy of it and of its write-ahead log,
// since the browser keeps it locked while it runs. The browsers that seal their cookies with a key from the
// desktop's keyring (those of the Chromium family) are refused with what to do instead.

#include "ombriva/cookie_file.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace ombriva {

// A cookie database is a few MB; its write-ahead log has the same bound.
inline constexpr std::size_t MAX_COOKIE_DATABASE_BYTES = std::size_t{128} * 1024 * 1024;
// A browser keeps a cookie of at most 4 KiB; a longer value is refused.
inline constexpr std::size_t MAX_COOKIE_VALUE_BYTES = 4096;
// profiles.ini is a few lines.
inline constexpr std::size_t MAX_PROFILES_INI_BYTES = std::size_t{1024} * 1024;

struct BrowserCookie {
    CookieLookup lookup;
    std::string profile; // the profile's folder, or the database given, as a message names it
};

// The cookie called name that the profile of source ("firefox", "firefox:PROFILE": a profile's name in
// profiles.ini, or its folder, or its cookies.sqlite) sends with a request to url, by libcurl's rules (see
// cookie_for_url). Without PROFILE, the default profile of profiles.ini in the first of Firefox's folders under
// home that has one (~/.mozilla/firefox, ~/.config/mozilla/firefox, those of the snap and of the flatpak): its
// [Install...] section's Default=, else the profile marked Default=1, else the only one. A string says what is
// wrong, for a message after "--cookies-from-browser 'BROWSER[:PROFILE]': ". home may be empty (HOME unset).
std::variant<BrowserCookie, std::string> browser_cookie(std::string_view source, std::string_view url,
                                                        std::string_view name, const std::filesystem::path &home);

} // namespace ombriva
