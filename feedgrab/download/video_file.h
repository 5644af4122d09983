#pragma once

// The complete-or-nothing writer of one video file.

#include "feedgrab/download/outcome.h"
#include "feedgrab/download/part_file.h"

#include "httpsession/http_client.h"

#include <filesystem>
#include <functional>
#include <string>

namespace feedgrab {

// Receives the body of a video through sink; why it failed.
using VideoSource = std::function<Outcome(const http::BodySink &sink)>;
// Fills the open temporary file with the video (it may empty it and start again); Done once it holds
// the whole video.
using VideoFiller = std::function<Outcome(PartFile &part)>;

// Streams what source delivers into a temporary file of this run's own in folder (made with its
// parents when missing; see PartFile) and puts it in place as folder/file_name only when source
// succeeded, so a file of that name is only ever replaced by a complete video, whatever other
// runs write the same video at the same time. Nothing at a temporary name is ever written
// through. A failure leaves no partial file behind, and an empty folder that only this video
// made goes again. A failed write says why with the system's reason and the video's name, and ends
// as DiskFull when it was for want of room on the folder's device.
Outcome save_video(const std::filesystem::path &folder, const std::string &file_name, const VideoSource &source,
                   PartKind kind = BEST_PART_KIND);
// The same with a filler that writes the file itself; what the filler says ends the save unless it is
// Done.
Outcome save_video(const std::filesystem::path &folder, const std::string &file_name, const VideoFiller &fill,
                   PartKind kind = BEST_PART_KIND);

} // namespace feedgrab
