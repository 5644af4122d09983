#include "video_file.h"

#include <string_view>

namespace feedgrab {

std::string save_video(const std::filesystem::path &folder, const std::string &file_name, const VideoSource &source,
                       PartKind kind)
{
    PartFile part;
    if (std::string why = part.open(folder, file_name, kind); !why.empty())
        return why;
    std::string write_error;
    const http::BodySink sink = [&](std::string_view chunk) {
        write_error = part.write(chunk);
        return write_error.empty();
    };
    std::string failure = source(sink);
    if (!write_error.empty())
        failure = write_error; // the fetch's own text only says that the sink refused
    if (failure.empty())
        failure = part.put_in_place();
    if (!failure.empty())
        part.discard();
    return failure;
}

} // namespace feedgrab
