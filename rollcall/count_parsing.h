#pragma once

// Reading the count typed into the window's entry.

#include <QString>

#include <optional>

namespace rollcall {

// The largest count that a run accepts.
inline constexpr long long MAX_COUNT = 100'000'000;

// The count typed into the entry: every blank (the space character) removed, then optional white space,
// an optional sign, decimal digits, optional white space. Negative counts (other than -0) and counts above
// MAX_COUNT are refused like text that is no number.
std::optional<long long> parse_count(const QString &text);

} // namespace rollcall
