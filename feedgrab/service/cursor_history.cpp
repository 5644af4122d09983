/*
 * Spots a repeated page cursor by its digest, checked against a set until that is full, then also
 * against one kept digest that moves on.
 */
#include "cursor_history.h"

#include <QByteArrayView>
#include <QCryptographicHash>

#include <algorithm>

namespace feedgrab {

bool CursorHistory::repeated(std::string_view cursor)
{
    const QByteArray hash = QCryptographicHash::hash(
        QByteArrayView(cursor.data(), static_cast<qsizetype>(cursor.size())), QCryptographicHash::Sha256);
    Digest digest{};
    std::copy_n(reinterpret_cast<const unsigned char *>(hash.constData()), digest.size(), digest.begin());

    if (m_first.size() < m_limit)
        return !m_first.insert(digest).second;
    if (m_first.contains(digest) || (m_has_kept && digest == m_kept))
        return true;
    // The kept digest moves at the 1st, 3rd and 7th new cursor past the limit; the 3rd, compared
    // with the next four, catches a loop of up to four.
    if (++m_since_kept >= m_power) {
        m_kept = digest;
        m_has_kept = true;
        m_since_kept = 0;
        m_power *= 2;
    }
    return false;
}

} // namespace feedgrab
