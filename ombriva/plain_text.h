#pragma once

// Text from outside the program as the bytes it came in: made safe to print on a terminal, and carried
// unchanged through Qt's command-line parser, which holds words as UTF-16.

#include <QString>

#include <string>
#include <string_view>

namespace ombriva {

// text with every control character made visible: C0 controls and DEL as "\x1b", C1 controls as "\u009b", and
// bytes that are not UTF-8 as "\xff". Everything else stays as it is.
std::string visible_text(std::string_view text);

// A word of the command line (bytes, as the system hands them over) as text. Bytes that are not UTF-8 become the
// lone surrogates U+DC80 to U+DCFF, so that system_bytes gives the word back unchanged.
QString word_from_system(std::string_view bytes);

// The bytes of a word that word_from_system made; other text as UTF-8.
std::string system_bytes(const QString &word);

// The word between single quotes, made visible, for a message about it.
std::string quoted(const QString &word);

} // namespace ombriva
