#pragma once

// The download of one feed page: what a download run does with each page that has entries.

#include "file_naming.h"
#include "http_client.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace feedgrab {

// No total limit, so that a long video on a slow link finishes; a stalled one fails.
inline constexpr http::Limits video_fetch_limits{
    .total = std::chrono::milliseconds(0),
    .connect = std::chrono::milliseconds(15000),
    .stall_bytes_per_second = 1024,
    .stall_time = std::chrono::seconds(30),
};

struct DownloadRun;

// Called as a video arrives: its entry number, the bytes received and the total the server
// announced (0 when unknown); false ends the transfer at once.
using VideoProgress = std::function<bool(const DownloadRun &run, int entry, std::int64_t received, std::int64_t total)>;

// The state of one download run that lives across its pages.
struct DownloadRun {
    std::function<void(const std::string &)> log;       // hands one line to the activity log
    const std::atomic<bool> *status_download = nullptr; // false asks the run to stop; null never does
    std::filesystem::path working_dir;                  // Downloads/ is made below it
    http::ClientOptions client_options;                 // for the plain client that fetches the videos
    int page_number = 0;                                // of the page being handled, from 1
    int entry_count = 0;                                // entries of the run so far, over all its pages

    http::Limits video_limits = video_fetch_limits;
    PathRules rules = native_rules;
    // Made from client_options on first use and kept for the run, so that consecutive
    // videos may reuse connections.
    std::shared_ptr<http::Client> video_client;

    // For runs from the command line; the window leaves them as they are.
    bool skip_existing = false; // an entry whose video ID is already saved in its folder is not fetched
    VideoProgress video_progress;
    int saved = 0;   // entries whose video was saved
    int skipped = 0; // entries left out by skip_existing
    int failed = 0;  // entries that logged an "Error:" line
};

// Called in a download run for each page whose feeds array is not empty.
void download_page(const nlohmann::json &feeds, DownloadRun &run);

// The members of a feed entry that a download reads.
struct FeedEntry {
    nlohmann::json author_name;
    std::string caption;
    std::string photo_url;
    std::string id;
    nlohmann::json like_count;
    nlohmann::json view_count;
};

// Fills fields from a feed entry; returns "" when every member is there, or what is wrong.
std::string read_feed_entry(const nlohmann::json &feed, FeedEntry &fields);

// Logs one feed entry, fetches its video and saves it; a failure is logged as the
// "Error:" line and the run goes on.
void download_photoUrl(const nlohmann::json &feed, int num, DownloadRun &run);

// The file in folder that already holds the video with this ID (a name ending in
// "_<cleaned id>.mp4"), or nothing. The number in front of a name is the entry's place in the
// feed, which moves when the author posts again, so only the ID is compared.
std::optional<std::string> saved_video_with_id(const std::filesystem::path &folder, const std::string &id,
                                               PathRules rules = native_rules);

// Receives the body of a video through sink; returns "" on success or why it failed.
using VideoSource = std::function<std::string(const http::BodySink &sink)>;

// Streams what source delivers into "<file_name>.part" in folder (made with its parents
// when missing) and renames it over folder/file_name only when source succeeded, so a
// file of that name is only ever replaced by a complete video. A failure leaves no
// partial file behind. Returns "" on success or why it failed.
std::string save_video(const std::filesystem::path &folder, const std::string &file_name, const VideoSource &source);

// The tail of every "Error:" line.
inline constexpr const char *failure_hint =
    ",Failed to retrieve data, check for valid anchor ID or cookie may have expired!";

} // namespace feedgrab
