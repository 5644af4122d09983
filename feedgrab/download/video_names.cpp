/*
 * Works out the folder and file name of an entry's video and remembers which video holds which
 * path. With an output template, an entry's fields go through name_fields into the template, and
 * the resulting path and its side files are claimed in VideoNames. Without one, the fixed
 * Downloads layout is used and nothing is claimed. Claims last as long as the VideoNames object,
 * and its mutex lets several jobs claim at once.
 */
#include "video_names.h"

#include "feedgrab/download/cover_file.h"
#include "feedgrab/download/entry_download.h"
#include "feedgrab/entry_date.h"
#include "feedgrab/video_path.h"

#include <system_error>

namespace feedgrab {

namespace fs = std::filesystem;

std::optional<std::string> VideoNames::take(const std::vector<fs::path> &paths, const std::string &cleaned_id)
{
    const std::lock_guard lock(m_mutex);
    for (const fs::path &path : paths)
        if (const auto taken = m_taken.find(path.lexically_normal());
            taken != m_taken.end() && taken->second != cleaned_id)
            return taken->second;
    // emplace leaves an existing entry as it is. After the loop above, such an entry can only
    // belong to this same ID.
    for (const fs::path &path : paths)
        m_taken.emplace(path.lexically_normal(), cleaned_id);
    return std::nullopt;
}

std::optional<std::string> take_video_names(const fs::path &path, const std::string &cleaned_id,
                                            const DownloadOptions &options)
{
    if (!options.output)
        return std::nullopt;
    std::vector<fs::path> paths{path};
    const std::string name = utf8_text(path.filename());
    // Side files are claimed only when the options write them, so an unwritten info or cover name
    // stays open to another video.
    if (options.write_info)
        paths.push_back(path.parent_path() / utf8_path(info_file_name(name)));
    if (options.write_cover)
        paths.push_back(path.parent_path() / utf8_path(cover_file_name(name)));
    return options.output->take(paths, cleaned_id);
}

NameFields name_fields(const FeedEntry &fields, long long num)
{
    // A timestamp that cannot be read leaves timestamp_ms empty and does not fail the entry.
    const std::optional<PostTime> posted = read_post_time(fields.timestamp);
    return NameFields{
        .author_name = fields.author_name,
        .num = num,
        .caption = fields.caption,
        .id = fields.id,
        .timestamp_ms = posted ? std::optional<std::int64_t>(posted->time_since_epoch().count()) : std::nullopt,
        .likes = fields.like_count,
        .views = fields.view_count,
    };
}

std::optional<fs::path> entry_video_folder(const FeedEntry &fields, const DownloadOptions &options, PathRules rules,
                                           std::string &why)
{
    if (!options.output) {
        std::optional<fs::path> folder = video_folder(options.working_dir, fields.author_name, rules);
        if (!folder)
            why = "the author's folder would lie outside Downloads";
        return folder;
    }
    // The entry's place in the feed is not known here, so folders are rendered with num 0.
    const std::optional<std::vector<std::string>> names =
        options.output->name_template().render_folders(name_fields(fields, 0), rules, why);
    if (!names)
        return std::nullopt;
    const fs::path top = options.working_dir.lexically_normal();
    fs::path folder = top;
    for (const std::string &name : *names) {
        // Normalizing makes a climbing name visible: below /v/a, the name ".." gives /v/, which is
        // not directly inside /v/a. Checking level by level refuses it even where the final path
        // would still be under the working folder.
        const fs::path next = (folder / utf8_path(name)).lexically_normal();
        // Each name is cleaned of separators; this holds whatever a name turns out to be.
        if (!directly_inside(folder, next)) {
            why = "the output template gives a folder outside --dir";
            return std::nullopt;
        }
        folder = next;
    }
    return folder;
}

std::string entry_file_name(const FeedEntry &fields, long long num, const DownloadOptions &options, PathRules rules,
                            std::string &why)
{
    // The fixed scheme leaves why untouched; only the template path below reports a refusal
    // through it.
    if (!options.output)
        return video_file_name(num, fields.caption, fields.id, rules);
    std::optional<TemplatePath> path = options.output->name_template().render(name_fields(fields, num), rules, why);
    return path ? path->file_name : std::string();
}

void take_entry_name(const nlohmann::json &feed, long long num, const DownloadOptions &options, PathRules rules)
{
    FeedEntry fields;
    // Entries that fail to read, or are marked unusable, claim nothing and so cannot block a later
    // entry's name.
    if (!options.output || !read_feed_entry(feed, fields).empty() || !fields.unusable.empty())
        return;
    std::string why;
    const std::optional<fs::path> folder = entry_video_folder(fields, options, rules, why);
    // An empty name stands for a refusal of either the folder or the file name, and why is dropped
    // with it.
    const std::string name = folder ? entry_file_name(fields, num, options, rules, why) : std::string();
    if (!name.empty())
        (void)take_video_names(*folder / utf8_path(name), clean_video_id(fields.id, rules), options);
}

std::optional<std::string> saved_video_of(const fs::path &folder, const FeedEntry &fields,
                                          const DownloadOptions &options, PathRules rules)
{
    if (!options.output)
        return saved_video_with_id(folder, fields.id, rules);
    const NameTemplate &names = options.output->name_template();
    // The video may have been saved when the entry had another place in the feed, so num is just a
    // filler for may_name.
    const NameFields named = name_fields(fields, 0);
    // A side file is known by its stem: x.mp4.json is beside a video when x.mp4 is a name the
    // template may give. A .part file counts as one whatever its stem.
    const auto beside_a_video = [&](const std::string &name) {
        for (const std::string_view tail : {".json", ".jpg", ".part"})
            if (name.ends_with(tail) &&
                names.may_name(std::string_view(name).substr(0, name.size() - tail.size()), named, rules))
                return true;
        return name.ends_with(".part");
    };
    std::error_code error;
    // The error-code forms do not throw: a folder that is missing or cannot be listed ends the
    // loop and gives nothing.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = utf8_text(it->path().filename());
        std::error_code unreadable;
        // The name tests come first, so the file system is asked only about likely files. On
        // failure file_size returns the largest value, which would pass the size test, hence the
        // final look at unreadable.
        if (names.may_name(name, named, rules) && !beside_a_video(name) && it->is_regular_file(unreadable) &&
            it->file_size(unreadable) > 0 && !unreadable)
            return name;
    }
    return std::nullopt;
}

} // namespace feedgrab
