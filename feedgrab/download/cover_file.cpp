/*
 * Fetches a cover image over HTTP and hands it to save_video, which places it as it does a video.
 * The head callback notes the status and refuses a body that is not a 200; the sink writes the
 * chunks into the part file up to the size limit. Once the transfer is over, what the callbacks
 * noted is turned into one Outcome.
 */
#include "cover_file.h"

#include "feedgrab/download/part_file.h"
#include "feedgrab/download/video_file.h"

#include <string_view>

namespace feedgrab {

std::string cover_file_name(const std::string &video_name)
{
    return video_name + ".jpg";
}

Outcome save_cover(const CoverFetch &fetch, const std::filesystem::path &folder, const std::string &file_name)
{
    const VideoFiller fill = [&fetch](PartFile &part) {
        long status = 0;
        bool too_long = false;
        Outcome written;
        http::Request request;
        request.url = fetch.url;
        request.limits = http::Limits{.total = COVER_TIME_LIMIT, .connect = fetch.connect};
        request.on_head = [&status](const http::ReplyHead &head) {
            status = head.status;
            return head.status == 200;
        };
        const http::BodySink sink = [&](std::string_view chunk) {
            // Tested before the write, so the part never grows past the limit; a body of exactly
            // MAX_COVER_BYTES still passes.
            if (static_cast<std::size_t>(part.size()) + chunk.size() > MAX_COVER_BYTES) {
                too_long = true;
                return false;
            }
            written = part.write(chunk);
            return written.done();
        };
        const http::Response response = fetch.client->perform(request, sink);
        // The sink's own reasons come first: it ended the transfer itself, and the response's
        // error would hide why.
        if (!written.done())
            return written;
        if (too_long)
            return Outcome::failed("the cover is larger than " + std::to_string(MAX_COVER_BYTES >> 20) + " MiB");
        if (response.error == http::CANCELLED_ERROR)
            return Outcome::stopped();
        // Still 0 when the head callback did not run.
        if (status == 0)
            status = response.status;
        if (status != 200 && (response.error.empty() || response.error == http::HEAD_REFUSED_ERROR))
            return Outcome::failed("the cover's server answered " + std::to_string(status));
        if (!response.ok())
            return Outcome::failed("the cover could not be fetched: " + response.error);
        if (part.size() == 0)
            return Outcome::failed("the cover is empty");
        if (fetch.date)
            return part.set_modified(*fetch.date);
        return Outcome{};
    };
    return save_video(folder, file_name, fill);
}

} // namespace feedgrab
