#include "video_file.h"

#include <string_view>
#include <utility>

namespace feedgrab {

Outcome save_video(const std::filesystem::path &folder, const std::string &file_name, const VideoFiller &fill,
                   PartKind kind)
{
    PartFile part;
    Outcome result = part.open(folder, file_name, kind);
    if (result.done()) {
        result = fill(part);
        if (result.done())
            result = part.put_in_place();
    }
    // A write the filler reported as a plain failure may still have met a full disk.
    if (result.end() == Outcome::End::Failed && part.room_error() != 0)
        result = Outcome::failed(result.reason(), part.room_error());
    if (!result.done())
        part.discard();
    return result;
}

Outcome save_video(const std::filesystem::path &folder, const std::string &file_name, const VideoSource &source,
                   PartKind kind)
{
    const VideoFiller fill = [&source](PartFile &part) {
        Outcome written;
        const http::BodySink sink = [&](std::string_view chunk) {
            written = part.write(chunk);
            return written.done();
        };
        const Outcome received = source(sink);
        // The fetch's own text only says that the sink refused.
        return written.done() ? received : written;
    };
    return save_video(folder, file_name, fill, kind);
}

} // namespace feedgrab
