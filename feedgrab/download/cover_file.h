#pragma once

// An entry's cover image saved beside its video, whole or not at all, as a video is.

#include "feedgrab/download/outcome.h"

#include "httpsession/http_client.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace feedgrab {

// A cover is a picture of a few hundred KiB; a longer reply is no cover.
inline constexpr std::size_t MAX_COVER_BYTES = std::size_t{16} << 20;
// A cover that takes longer than this to arrive is given up.
inline constexpr std::chrono::milliseconds COVER_TIME_LIMIT{60000};

struct CoverFetch {
    http::Client *client = nullptr;
    std::string url;
    std::chrono::milliseconds connect{http::CONNECT_TIME_LIMIT};
    // The file's modification time; nothing: the time it is saved.
    std::optional<std::chrono::system_clock::time_point> date;
};

// "<video name>.jpg".
std::string cover_file_name(const std::string &video_name);

// Fetches the cover into a temporary file in folder and puts it in place as file_name once it is whole: a
// reply that is not 200, an empty one or one longer than MAX_COVER_BYTES leaves nothing, and an older cover of
// that name as it was. Why not, Cancelled when the client's transfers were cancelled.
Outcome save_cover(const CoverFetch &fetch, const std::filesystem::path &folder, const std::string &file_name);

} // namespace feedgrab
