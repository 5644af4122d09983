/*
 * Writes one video to disk through a PartFile: the file is opened, filled and only then put in
 * place, and the second overload turns a streaming source into such a filler.
 */
#include "video_file.h"

#include <string_view>

namespace feedgrab {

std::string save_video(const std::filesystem::path &folder, const std::string &file_name, const VideoFiller &fill,
                       PartKind kind)
{
    PartFile part;
    if (std::string why = part.open(folder, file_name, kind); !why.empty())
        return why;
    std::string failure = fill(part);
    if (failure.empty())
        failure = part.put_in_place();
    // Reached by a failed fill and by a failed put_in_place alike.
    if (!failure.empty())
        part.discard();
    return failure;
}

std::string save_video(const std::filesystem::path &folder, const std::string &file_name, const VideoSource &source,
                       PartKind kind)
{
    const VideoFiller fill = [&source](PartFile &part) {
        // Kept outside the sink, so a refused write fails the save even if source returns "".
        std::string write_error;
        const http::BodySink sink = [&](std::string_view chunk) {
            write_error = part.write(chunk);
            return write_error.empty();
        };
        std::string failure = source(sink);
        // The fetch's own text only says that the sink refused.
        return write_error.empty() ? failure : write_error;
    };
    return save_video(folder, file_name, fill, kind);
}

} // namespace feedgrab
