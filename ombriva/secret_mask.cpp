#include "secret_mask.h"

#include "ombriva/plain_text.h"

#include <QByteArray>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace ombriva {

namespace {

constexpr std::string_view HIDDEN = "***";

} // namespace

std::optional<std::pair<std::size_t, std::size_t>> proxy_password(std::string_view url)
{
    std::size_t from = 0;
    const std::size_t scheme_end = url.find(':');
    const auto scheme_letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '.';
    };
    if (scheme_end != std::string_view::npos && scheme_end > 0 && url.substr(scheme_end + 1).starts_with('/') &&
        std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(scheme_end), scheme_letter)) {
        from = scheme_end + 1;
        while (from < url.size() && url[from] == '/')
            ++from;
    }
    // The last '@': a password may hold a '/' or an '@' of its own.
    const std::size_t at = url.rfind('@');
    if (at == std::string_view::npos || at < from)
        return std::nullopt;
    const std::size_t colon = url.find(':', from);
    if (colon == std::string_view::npos || colon + 1 >= at)
        return std::nullopt;
    return std::pair{colon + 1, at - colon - 1};
}

void SecretMask::add(const std::string &secret, const std::string &shown)
{
    // Inside a JSON string: quotes, backslashes and control characters escaped.
    const auto in_json = [](const std::string &text) {
        const std::string quoted = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return quoted.substr(1, quoted.size() - 2);
    };
    const std::array<std::pair<std::string, std::string>, 3> forms = {{
        {secret, shown},
        {visible_text(secret), visible_text(shown)},
        {in_json(secret), in_json(shown)},
    }};
    for (const auto &form : forms) {
        if (!form.first.empty() && std::none_of(m_replacements.begin(), m_replacements.end(),
                                                [&form](const auto &known) { return known.first == form.first; }))
            m_replacements.push_back(form);
    }
    // A longer secret first, so that one inside another leaves nothing of it.
    std::stable_sort(m_replacements.begin(), m_replacements.end(),
                     [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
}

void SecretMask::add_proxy(std::string_view url)
{
    const auto span = proxy_password(url);
    if (!span)
        return;
    const std::string password(url.substr(span->first, span->second));
    const std::string shown = ":" + std::string(HIDDEN) + "@";
    add(":" + password + "@", shown);
    const std::string decoded = QByteArray::fromPercentEncoding(QByteArray::fromStdString(password)).toStdString();
    if (decoded != password)
        add(":" + decoded + "@", shown);
}

void SecretMask::add_environment_proxies()
{
    static constexpr std::array<const char *, 6> NAMES = {"https_proxy", "HTTPS_PROXY", "http_proxy",
                                                          "HTTP_PROXY",  "all_proxy",   "ALL_PROXY"};
    for (const char *name : NAMES)
        if (qEnvironmentVariableIsSet(name))
            add_proxy(qgetenv(name).toStdString());
}

void SecretMask::add_value(std::string_view value)
{
    if (value.size() >= MIN_HIDDEN_VALUE_BYTES)
        add(std::string(value), std::string(HIDDEN));
}

std::string SecretMask::masked(std::string text) const
{
    for (const auto &[secret, shown] : m_replacements) {
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + shown.size()))
            text.replace(at, secret.size(), shown);
    }
    return text;
}

SecretMask run_secrets(const std::string &proxy, const std::string &did)
{
    SecretMask mask;
    mask.add_proxy(proxy);
    mask.add_environment_proxies();
    mask.add_value(did);
    return mask;
}

} // namespace ombriva
