#pragma once

// Text from outside made safe to show and to put in a path.

#include <string>
#include <string_view>

namespace jsonread {

// The text with every byte that is not part of a valid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

} // namespace jsonread
