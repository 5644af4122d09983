#include "video_file.h"

#include <string_view>

namespace feedgrab {

std::string save_video(const std::filesystem::path &folder, const std::string &file_name, const VideoFiller &fill,
                       PartKind kind, int *room_error)
{
    PartFile part;
    std::string failure = part.open(folder, file_name, kind);
    if (failure.empty()) {
        failure = fill(part);
        if (failure.empty())
            failure = part.put_in_place();
    }
    if (room_error != nullptr)
        *room_error = failure.empty() ? 0 : part.room_error();
    if (!failure.empty())
        part.discard();
    return failure;
}

std::string save_video(const std::filesystem::path &folder, const std::string &file_name, const VideoSource &source,
                       PartKind kind, int *room_error)
{
    const VideoFiller fill = [&source](PartFile &part) {
        std::string write_error;
        const http::BodySink sink = [&](std::string_view chunk) {
            write_error = part.write(chunk);
            return write_error.empty();
        };
        std::string failure = source(sink);
        // The fetch's own text only says that the sink refused.
        return write_error.empty() ? failure : write_error;
    };
    return save_video(folder, file_name, fill, kind, room_error);
}

} // namespace feedgrab
