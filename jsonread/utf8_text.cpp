/*
 * Replaces invalid UTF-8 by decoding into a QString and encoding back.
 */
#include "utf8_text.h"

#include <QString>

namespace jsonread {

std::string valid_utf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

} // namespace jsonread
