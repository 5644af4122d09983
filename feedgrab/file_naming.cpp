/*
 * Builds folder and file names from text that the service sends. Names, captions and IDs pass
 * through jsonread::valid_utf8 first and then lose the characters that a file name must not hold;
 * video_file_name joins number, caption and ID into one name. An author name or an ID can come out
 * empty, which the callers have to expect.
 */
#include "file_naming.h"

#include "jsonread/utf8_text.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <cstdio>

namespace feedgrab {

namespace {

// C0 control characters and DEL: no name holds them on any rules.
bool is_control(char c)
{
    // A plain char may be signed; UTF-8 bytes from 0x80 up would then be negative, count as below
    // 0x20 and be removed.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

bool windows_forbids(char c)
{
    return std::string_view(":*?\"<>|").find(c) != std::string_view::npos;
}

// Removes what the rules forbid in one name; all of it is ASCII, so no UTF-8
// sequence is split.
void strip_for(std::string &name, PathRules rules)
{
    std::erase_if(name, [rules](char c) {
        return c == '/' || c == '\\' || is_control(c) || (rules == PathRules::Windows && windows_forbids(c));
    });
    if (rules == PathRules::Windows) {
        while (!name.empty() && (name.back() == '.' || name.back() == ' '))
            name.pop_back();
    }
}

} // namespace

std::string author_folder_name(const nlohmann::json &name, PathRules rules)
{
    if (!name.is_string())
        return {};
    std::string folder = jsonread::valid_utf8(name.get_ref<const std::string &>());
    strip_for(folder, rules);
    // Tested after the stripping, which can itself produce these names: without the Windows rules
    // "./." becomes "..". Either one would mean an existing directory instead of a new folder.
    if (folder == "." || folder == "..")
        return {};
    return folder;
}

std::string three_digit_number(long long number)
{
    char text[32];
    // Three is a minimum width: 7 gives "007", while 1234 stays "1234".
    std::snprintf(text, sizeof text, "%03lld", number);
    return text;
}

std::string clean_caption(std::string_view caption)
{
    constexpr std::string_view REMOVED = " \\/:*?\"<>|\n\t";
    std::string cleaned = jsonread::valid_utf8(caption);
    std::erase_if(cleaned, [&](char c) { return REMOVED.find(c) != std::string_view::npos; });
    return cleaned;
}

std::string clean_video_id(std::string_view id, PathRules rules)
{
    std::string cleaned = jsonread::valid_utf8(id);
    strip_for(cleaned, rules);
    return cleaned;
}

std::string cut_code_points(std::string_view text, std::size_t max_code_points)
{
    // A cut by bytes could split a UTF-8 sequence, so the text is counted and cut as whole code
    // points.
    const QList<uint> code_points = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUcs4();
    const auto kept = std::min(static_cast<std::size_t>(code_points.size()), max_code_points);
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(code_points.constData()), static_cast<qsizetype>(kept))
        .toStdString();
}

std::string video_file_name(long long number, std::string_view caption, std::string_view video_id, PathRules rules)
{
    std::string cleaned = clean_caption(caption);
    std::erase_if(cleaned, is_control);
    // The 28 code points include the number: "007_" leaves 24 for the caption. The ID is joined
    // after the cut and so is not shortened, which matters because saved_video_with_id finds files
    // by it.
    return cut_code_points(three_digit_number(number) + "_" + cleaned, 28) + "_" + clean_video_id(video_id, rules) +
           ".mp4";
}

} // namespace feedgrab
