#pragma once

// The page cursors that a run has asked with, to notice a service that hands one back again
// (which would loop for ever), in memory that stays flat however long a feed runs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

namespace feedgrab {

// Far more pages than a profile has: 200,000 videos at 20 a page.
inline constexpr std::size_t EXACT_CURSORS = 10000;

class CursorHistory {
public:
    // The first exact_limit cursors are kept (as digests), so that the first one to come back is
    // noticed at once; past them a feed that goes round in a circle is noticed within a few
    // rounds of it, with nothing more kept.
    explicit CursorHistory(std::size_t exact_limit = EXACT_CURSORS) : m_limit(exact_limit) {}

    // Records cursor; true when the run has asked with it before.
    bool repeated(std::string_view cursor);

private:
    using Digest = std::array<unsigned char, 16>; // the first half of a SHA-256

    std::size_t m_limit;
    std::set<Digest> m_first;
    // Brent's cycle finding over the cursors after the first ones: one cursor kept, replaced by
    // the latest whenever the count since it reaches the next power of two.
    Digest m_kept{};
    bool m_has_kept = false;
    std::uint64_t m_since_kept = 0;
    std::uint64_t m_power = 1;
};

} // namespace feedgrab
