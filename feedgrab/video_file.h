#pragma once

// The complete-or-nothing writer of one video file.

#include "http_client.h"

#include <filesystem>
#include <functional>
#include <string>

namespace feedgrab {

// Receives the body of a video through sink; returns "" on success or why it failed.
using VideoSource = std::function<std::string(const http::BodySink &sink)>;

// Streams what source delivers into "<file_name>.part" in folder (made with its parents
// when missing) and renames it over folder/file_name only when source succeeded, so a
// file of that name is only ever replaced by a complete video. Whatever stood at the
// temporary name is removed first, a link too (never followed), and the file is made
// new. A failure leaves no partial file behind. Returns "" on success or why it failed,
// a failed write with the system's reason.
std::string save_video(const std::filesystem::path &folder, const std::string &file_name, const VideoSource &source);

} // namespace feedgrab
