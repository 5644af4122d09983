#include "video_path.h"

#include "feedgrab/file_naming.h"

namespace feedgrab {

std::filesystem::path utf8_path(std::string_view text)
{
    // A path built from char8_t text is read as UTF-8, whatever the platform's own narrow
    // encoding.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_text(const std::filesystem::path &path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool directly_inside(const std::filesystem::path &folder, const std::filesystem::path &path)
{
    const std::filesystem::path normal = path.lexically_normal();
    const std::filesystem::path name = normal.filename();
    // A path ending in a separator has an empty filename and is refused.
    return !name.empty() && name != "." && name != ".." && normal.parent_path() == folder.lexically_normal();
}

std::optional<std::filesystem::path> video_folder(const std::filesystem::path &working_dir,
                                                  const nlohmann::json &author_name, PathRules rules)
{
    std::string name = author_folder_name(author_name, rules);
    if (name.empty())
        name = UNKNOWN_AUTHOR_FOLDER;
    const std::filesystem::path downloads = (working_dir / "Downloads").lexically_normal();
    const std::filesystem::path folder = (downloads / utf8_path(name)).lexically_normal();
    // A name read as "a/b" would have Downloads/a as its parent, so it gives nothing.
    if (!directly_inside(downloads, folder))
        return std::nullopt;
    return folder;
}

} // namespace feedgrab
