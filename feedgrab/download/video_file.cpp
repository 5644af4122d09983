/*
 * Runs a save as open, fill, put in place: a failure at one step skips the later ones and ends in
 * a discard of the temporary file. The overload taking a source wraps it in a filler and calls the
 * other, so both keep that order.
 */
#include "video_file.h"

#include <string_view>
#include <utility>

namespace feedgrab {

TransferResult save_video(const std::filesystem::path &folder, const std::string &file_name, const VideoFiller &fill,
                          PartKind kind)
{
    PartFile part;
    TransferResult result;
    if (std::string why = part.open(folder, file_name, kind); !why.empty()) {
        result = TransferResult::failed(std::move(why), part.room_error());
    } else {
        // A cancelled fill stays Cancelled even if the disk was full, as only Failed is rebuilt
        // below.
        result = fill(part);
        if (result.done())
            if (std::string why = part.put_in_place(); !why.empty())
                result = TransferResult::failed(std::move(why), part.room_error());
    }
    // A write the filler reported as a plain failure may still have met a full disk.
    if (result.end == TransferEnd::Failed && part.room_error() != 0)
        result = TransferResult::failed(std::move(result.reason), part.room_error());
    // Also reached when open() or put_in_place() failed.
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
        // Carries no room error: the overload called below reads it from the part, so ENOSPC still
        // reaches room_error.
        return failure.empty() ? TransferResult{} : TransferResult::failed(std::move(failure));
    };
    TransferResult result = save_video(folder, file_name, fill, kind);
    if (room_error != nullptr)
        *room_error = result.room_error;
    return std::move(result.reason);
}

} // namespace feedgrab
