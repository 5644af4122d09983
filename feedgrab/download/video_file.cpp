#include "video_file.h"

#include <string_view>
#include <utility>

namespace feedgrab {

Outcome save_video(const std::filesystem::path &folder, const std::string &file_name, const VideoFiller &fill,
                   PartKind kind)
{
    PartFile part;
    Outcome result;
    if (std::string why = part.open(folder, file_name, kind); !why.empty()) {
        result = Outcome::failed(std::move(why), part.room_error());
    } else {
        result = fill(part);
        if (result.done())
            if (std::string why = part.put_in_place(); !why.empty())
                result = Outcome::failed(std::move(why), part.room_error());
    }
    // A write the filler reported as a plain failure may still have met a full disk.
    if (result.end() == Outcome::End::Failed && part.room_error() != 0)
        result = Outcome::failed(result.reason(), part.room_error());
    if (!result.done())
        part.discard();
    return result;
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
        if (!write_error.empty())
            failure = std::move(write_error);
        return failure.empty() ? Outcome{} : Outcome::failed(std::move(failure));
    };
    Outcome result = save_video(folder, file_name, fill, kind);
    if (room_error != nullptr)
        *room_error = result.error();
    return result.reason();
}

} // namespace feedgrab
