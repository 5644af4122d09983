/*
 * Reads a profile from a word that is either an ID or the address of a page. An address goes
 * through checks of its URL and scheme, then its host, then its path, and the first that fails
 * returns a message made of the quoted word, the reason and what to give instead.
 */
#include "profile_address.h"

#include "ombriva/plain_text.h"

#include <QString>
#include <QStringList>
#include <QUrl>

namespace ombriva {

namespace {

QString without_www(const QString &host)
{
    return host.startsWith(QLatin1String("www.")) ? host.mid(4) : host;
}

} // namespace

std::variant<ProfileWord, std::string> profile_of_word(std::string_view word, std::string_view service_host)
{
    const QString text = word_from_system(word);
    // The ID is the word's bytes as they came, with no further check; an empty word gives an empty
    // ID.
    if (!text.contains(QLatin1String("://")) && !text.contains(QLatin1Char('/')))
        return ProfileWord{.id = std::string(word)};
    const QString host = QString::fromUtf8(service_host.data(), static_cast<qsizetype>(service_host.size()));
    const std::string shown = quoted(text);
    const std::string instead =
        ": give a profile's ID, or the address of its page (https://" + host.toStdString() + "/profile/<ID>)";
    const QUrl url(text.contains(QLatin1String("://")) ? text : QStringLiteral("https://") + text, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return shown + " is an address, not a profile ID" + instead;
    // QUrl gives the host in lower case, so the service's is lowered to match.
    if (url.host().isEmpty() || without_www(url.host()) != without_www(host.toLower()))
        return shown + " is no address of " + host.toStdString() + instead;
    // Decoded before the split: "/profile/a%2Fb" yields four parts and is refused. A query or
    // fragment is not part of path().
    QStringList parts = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'));
    // "/profile/<ID>" and "/profile/<ID>/" as the parts "", "profile", the ID and maybe "".
    if (parts.size() == 4 && parts.back().isEmpty())
        parts.removeLast();
    if (parts.size() != 3 || !parts.at(0).isEmpty() || parts.at(1) != QLatin1String("profile") ||
        parts.at(2).trimmed().isEmpty())
        return shown + " is an address, not a profile ID" + instead;
    return ProfileWord{.id = system_bytes(parts.at(2)), .from_address = true};
}

std::string profile_address_note(const ProfileWord &profile, std::string_view word)
{
    return "the profile ID " + visible_text(profile.id) + " is taken from the address " +
           quoted(word_from_system(word));
}

} // namespace ombriva
