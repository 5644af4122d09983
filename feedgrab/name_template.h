#pragma once

// A template for where each video goes below the run's folder, such as "{author}/{date}/{num}_{id}.mp4":
// literal text and fields of the entry, with '/' between folders. Each field is cleaned as names are, so
// that no entry can make a path of its own; the template itself is checked once, as it is read.

#include "feedgrab/file_naming.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace feedgrab {

// The names every run gave its videos before templates: byte for byte what DEFAULT_NAME_TEMPLATE makes.
inline constexpr std::string_view DEFAULT_NAME_TEMPLATE = "Downloads/{author}/{num}_{caption}_{id}.mp4";

// The date of an entry without a timestamp that reads as one.
inline constexpr std::string_view UNKNOWN_DATE = "unknown date";

// A folder's or a file's name that a template makes is at most this many bytes (what file systems take).
inline constexpr std::size_t MAX_NAME_BYTES = 255;
// A name's text up to the end of its {caption} is cut to this many code points, as names always were.
inline constexpr std::size_t CAPTION_PREFIX_CODE_POINTS = 28;
// Of a like or view count, at most this many code points.
inline constexpr std::size_t MAX_COUNT_CODE_POINTS = 32;
// Of a template, at most this many bytes.
inline constexpr std::size_t MAX_TEMPLATE_BYTES = 1024;

enum class NameField { Author, Num, Caption, Id, Date, Likes, Views };

// One piece of a name: literal text, or a field.
struct NamePiece {
    std::string text; // when literal
    std::optional<NameField> field;
};

// The fields of an entry that a template may name, as the service gave them.
struct NameFields {
    nlohmann::json author_name;
    long long num = 0;
    std::string caption;
    std::string id;
    std::optional<std::int64_t> timestamp_ms; // since 1970, UTC
    nlohmann::json likes;
    nlohmann::json views;
};

// Where a template puts one video: its folders below the run's folder, then its file's name.
struct TemplatePath {
    std::vector<std::string> folders;
    std::string file_name;
};

class NameTemplate {
public:
    // The template of text, or why it is no template: empty, longer than MAX_TEMPLATE_BYTES, absolute, a
    // '\', a control character or one of : * ? " < > | in its text, an empty, "." or ".." folder, a field it
    // does not know or a brace left open. A folder may name only {author}, {date} and {id}, which stay the
    // same from one run to the next; the file's name may name any field, and never ends in ".part".
    static std::variant<NameTemplate, std::string> parse(std::string_view text);
    // DEFAULT_NAME_TEMPLATE.
    static NameTemplate standard();

    const std::string &text() const { return m_text; }
    bool names_id() const;

    // The folders and the file name for an entry; nothing, with why, when a name would be empty, "." or
    // "..", longer than MAX_NAME_BYTES or end in ".part".
    std::optional<TemplatePath> render(const NameFields &fields, PathRules rules, std::string &why) const;
    // The folders alone (which name no field that changes between runs); nothing as for render.
    std::optional<std::vector<std::string>> render_folders(const NameFields &fields, PathRules rules,
                                                           std::string &why) const;
    // True when name may be the file's name that this template gave the same video (the same {id},
    // {author} and {date}) in an earlier run, whatever its number, caption or counts were then.
    bool may_name(std::string_view name, const NameFields &fields, PathRules rules) const;
    // True when name may be a file's name that this template gives some entry.
    bool may_name_any(std::string_view name) const;

private:
    std::string m_text;
    std::vector<std::vector<NamePiece>> m_segments; // the folders, then the file's name
};

// The day of a timestamp in milliseconds since 1970, "YYYY-MM-DD" in UTC; UNKNOWN_DATE when it lies
// before 1970 or after 9999.
std::string utc_date(std::optional<std::int64_t> timestamp_ms);

} // namespace feedgrab
