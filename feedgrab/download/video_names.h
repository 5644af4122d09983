#pragma once

// Where each video of a run goes when the command line gives an output template, and the names the run's
// entries took, so that two videos that a template gives one name never replace each other.

#include "feedgrab/download/download_options.h"
#include "feedgrab/feed_reply.h"
#include "feedgrab/file_naming.h"
#include "feedgrab/name_template.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace feedgrab {

// Shared by every job of a run, and by each profile of it.
class VideoNames {
public:
    explicit VideoNames(NameTemplate names) : m_template(std::move(names)) {}

    const NameTemplate &name_template() const { return m_template; }

    // Takes paths for the video with cleaned_id, in the order the run's entries come to them: all of them, or
    // none when another video took one of them earlier, whose ID it gives (the same video may take its names
    // again).
    std::optional<std::string> take(const std::vector<std::filesystem::path> &paths, const std::string &cleaned_id);

private:
    NameTemplate m_template;
    std::mutex m_mutex;
    std::map<std::filesystem::path, std::string> m_taken; // path: the cleaned ID of its video
};

// The fields of an entry that a template names; num is its place in the feed.
NameFields name_fields(const FeedEntry &fields, long long num);

// The folder of the entry's video: options.output's folders below working_dir, or
// working_dir/Downloads/<author> without a template; nothing, with why, when a name is refused or the
// folder would lie outside.
std::optional<std::filesystem::path> entry_video_folder(const FeedEntry &fields, const DownloadOptions &options,
                                                        PathRules rules, std::string &why);

// The name of the entry's video in its folder; "" with why when the template's name is refused.
std::string entry_file_name(const FeedEntry &fields, long long num, const DownloadOptions &options, PathRules rules,
                            std::string &why);

// The video at path and the files beside it that options write (its info, its cover), taken for the video
// with cleaned_id (see VideoNames::take); nothing without options.output.
std::optional<std::string> take_video_names(const std::filesystem::path &path, const std::string &cleaned_id,
                                            const DownloadOptions &options);

// Takes the name that options.output gives the entry (see VideoNames::take), when it has one and the entry
// reads as one: the jobs of a run take their names in feed order as they are handed out.
void take_entry_name(const nlohmann::json &feed, long long num, const DownloadOptions &options, PathRules rules);

// The file in folder that already holds the entry's video (not empty), as its template named it in any run
// (see NameTemplate::may_name; saved_video_with_id without a template), or nothing. A temporary file and a
// file beside a video (its info, its cover) are no video.
std::optional<std::string> saved_video_of(const std::filesystem::path &folder, const FeedEntry &fields,
                                          const DownloadOptions &options, PathRules rules);

} // namespace feedgrab
