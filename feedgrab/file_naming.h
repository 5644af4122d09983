#pragma once

// Names of the folders and files that a download makes, from what the service says.
//
// Every text these functions return is valid UTF-8: each byte that is not part of a valid
// UTF-8 sequence comes out as U+FFFD, so that a name never breaks a path or the log.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace feedgrab {

// Which file system's naming rules apply.
enum class PathRules { Posix, Windows };

#ifdef _WIN32
inline constexpr PathRules NATIVE_RULES = PathRules::Windows;
#else
inline constexpr PathRules NATIVE_RULES = PathRules::Posix;
#endif

// The folder of an author whose name is empty or null.
inline constexpr std::string_view UNKNOWN_AUTHOR_FOLDER = "unknown user";

// The author's name with every slash, backslash, C0 control character and DEL removed; ""
// when the result is empty, "." or "..", or when the name is null or not text.
// On Windows rules also without : * ? " < > |, and without the dots and blanks at the end
// that Windows would drop.
std::string author_folder_name(const nlohmann::json &name, PathRules rules = NATIVE_RULES);

// The entry number, padded with zeros to at least three digits: 7 gives "007", 1000 "1000".
std::string three_digit_number(long long number);

// The caption without blanks, line feeds, tabs and \ / : * ? " < > |. Not cut.
std::string clean_caption(std::string_view caption);

// The video ID without slashes, backslashes, control characters and DEL (and, on Windows
// rules, treated as an author folder name is).
std::string clean_video_id(std::string_view id, PathRules rules = NATIVE_RULES);

// The first max_code_points code points of a UTF-8 text.
std::string cut_code_points(std::string_view text, std::size_t max_code_points);

// "<number>_<cleaned caption>" cut to 28 code points, then "_<video ID>.mp4"; control
// characters and DEL leave the caption too.
std::string video_file_name(long long number, std::string_view caption, std::string_view video_id,
                            PathRules rules = NATIVE_RULES);

} // namespace feedgrab
