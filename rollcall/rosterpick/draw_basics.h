#pragma once

// What the picker's parts share: the failure, the draw range and the spelling of a drawn name.

#include <stdexcept>
#include <string>
#include <string_view>

namespace rosterpick {

// A list that is missing or unreadable, or a malformed line reached by a draw.
class PickError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A draw is u in [0, 1) times this; a cumulative value is in percent.
inline constexpr double DRAW_RANGE = 90.0;

// First character upper case, every other character lower case.
std::string capitalised(std::string_view name);

} // namespace rosterpick
