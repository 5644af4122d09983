#pragma once

// Names of the folders and files that a download makes, from what the service says.

#include <nlohmann/json.hpp>

#include <string>

namespace feedgrab {

// Which file system's naming rules apply.
enum class PathRules { Posix, Windows };

#ifdef _WIN32
inline constexpr PathRules native_rules = PathRules::Windows;
#else
inline constexpr PathRules native_rules = PathRules::Posix;
#endif

// The author's name with every slash and backslash removed; "" when the result is
// empty, "." or "..", or when the name is null or not text.
std::string author_folder_name(const nlohmann::json &name, PathRules rules = native_rules);

} // namespace feedgrab
