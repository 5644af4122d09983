/*
 * Reads typed text in one pass: blanks go first, so "1 000" gives 1000, then come one optional
 * sign and digits only.
 */
#include "count_parsing.h"

namespace rollcall {

std::optional<long long> parse_count(const QString &text)
{
    QString rest = text;
    rest.remove(QLatin1Char(' '));
    rest = rest.trimmed();
    qsizetype at = 0;
    bool negative = false;
    if (at < rest.size() && (rest[at] == QLatin1Char('+') || rest[at] == QLatin1Char('-'))) {
        negative = rest[at] == QLatin1Char('-');
        ++at;
    }
    if (at == rest.size())
        return std::nullopt;
    long long value = 0;
    for (; at < rest.size(); ++at) {
        const char16_t c = rest[at].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        // Checked after every digit, so `value` never exceeds 1,000,000,009 and cannot overflow,
        // however long the text.
        if (value > MAX_COUNT)
            return std::nullopt;
    }
    if (negative && value != 0)
        return std::nullopt;
    return value;
}

} // namespace rollcall
