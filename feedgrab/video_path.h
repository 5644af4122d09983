#pragma once

// Where a video lies on disk: its author's folder directly inside Downloads, and paths
// held as UTF-8 text on every platform.

#include "feedgrab/file_naming.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace feedgrab {

// A UTF-8 text as a path on every platform.
std::filesystem::path utf8_path(std::string_view text);

// A path as UTF-8 text on every platform (std::filesystem::path::string() uses the ANSI
// code page on Windows).
std::string utf8_text(const std::filesystem::path &path);

// True when path, once normalised, is a direct child of folder (normalised too).
bool directly_inside(const std::filesystem::path &folder, const std::filesystem::path &path);

// working_dir/Downloads/<author folder name or "unknown user">, normalised; nothing when
// that would not be a folder directly inside Downloads.
std::optional<std::filesystem::path> video_folder(const std::filesystem::path &working_dir,
                                                  const nlohmann::json &author_name, PathRules rules = NATIVE_RULES);

} // namespace feedgrab
