/*
 * Parses a template text once into segments, each a list of literal and field pieces, and from
 * then on works only on those segments. Rendering goes through the pieces of a segment in order,
 * puts in the cleaned value of each field, and gives the folders first and the file's name last,
 * or nothing and a reason. The same pieces also serve the other way round: they become a pattern
 * that tells whether a file found on disk may have been named by this template. Both directions
 * take field values from one function, so a name made earlier and its pattern agree on cleaning.
 */
#include "name_template.h"

#include "feedgrab/entry_date.h"
#include "jsonread/utf8_text.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

namespace feedgrab {

namespace {

// 9999-12-31T23:59:59.999Z.
constexpr std::int64_t LAST_TIMESTAMP_MS = 253402300799999;

struct FieldName {
    std::string_view name;
    NameField field;
};
// Searched by name when a template is parsed and by field when an error names one. A new field
// needs a row here, a mention in FIELD_LIST, which is kept by hand, and a case in field_value.
constexpr std::array<FieldName, 7> FIELD_NAMES{{
    {"author", NameField::Author},
    {"num", NameField::Num},
    {"caption", NameField::Caption},
    {"id", NameField::Id},
    {"date", NameField::Date},
    {"likes", NameField::Likes},
    {"views", NameField::Views},
}};
constexpr const char *FIELD_LIST = "{author}, {num}, {caption}, {id}, {date}, {likes} and {views}";

bool is_control(char c)
{
    // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would all
    // count as below 0x20 without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// Stays the same for a video from one run to the next, so that a folder may name it.
bool lasting(NameField field)
{
    return field == NameField::Author || field == NameField::Date || field == NameField::Id;
}

std::string field_name(NameField field)
{
    for (const FieldName &known : FIELD_NAMES)
        if (known.field == field)
            return "{" + std::string(known.name) + "}";
    return {};
}

// Accepts a count of whatever JSON type the service sent. A string is taken without its quotes, a
// number as JSON writes it; an object such as {"a":1} comes out as {a1}, since the cleaning takes
// its quotes and colon.
std::string count_name(const nlohmann::json &count)
{
    std::string text;
    if (count.is_string())
        text = count.get_ref<const std::string &>();
    else if (count.is_null())
        text = "None";
    else if (count.is_boolean())
        text = count.get<bool>() ? "True" : "False";
    else
        text = count.dump();
    // Cleaning comes before the cut, so that the limit counts only characters that stay in the
    // name.
    text = clean_caption(text);
    std::erase_if(text, is_control);
    return cut_code_points(text, MAX_COUNT_CODE_POINTS);
}

std::string field_value(NameField field, const NameFields &fields, PathRules rules)
{
    switch (field) {
    // The fallback keeps a folder that is only {author} from being empty, which render_segment
    // would refuse.
    case NameField::Author: {
        std::string name = author_folder_name(fields.author_name, rules);
        return name.empty() ? std::string(UNKNOWN_AUTHOR_FOLDER) : name;
    }
    case NameField::Num:
        return three_digit_number(fields.num);
    case NameField::Caption: {
        std::string caption = clean_caption(fields.caption);
        std::erase_if(caption, is_control);
        return caption;
    }
    // A cleaned ID may be empty; the name then depends on the pieces around it, and a segment of
    // {id} alone is refused when rendered.
    case NameField::Id:
        return clean_video_id(fields.id, rules);
    case NameField::Date:
        return utc_date(fields.timestamp_ms);
    case NameField::Likes:
        return count_name(fields.likes);
    case NameField::Views:
        return count_name(fields.views);
    }
    return {};
}

// Only name is folded to lower case, and only its ASCII letters, so ending must be given in lower
// case. "CLIP.PART" thus ends with ".part".
bool ends_with(std::string_view name, std::string_view ending)
{
    if (name.size() < ending.size())
        return false;
    const std::string_view tail = name.substr(name.size() - ending.size());
    return std::equal(tail.begin(), tail.end(), ending.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

// A temporary file's name, or that of a kept part's note, which the sweep of a folder removes.
bool ends_with_part(std::string_view name)
{
    return ends_with(name, ".part") || ends_with(name, ".part.json");
}

// The pieces of one name, or why not.
std::variant<std::vector<NamePiece>, std::string> parse_segment(std::string_view text)
{
    // "{num}_{id}.mp4" gives four pieces: Num, "_", Id and ".mp4". Neighbouring literal
    // characters, escaped braces among them, share one piece, and no literal piece is empty; parse
    // and name_pattern rely on both.
    std::vector<NamePiece> pieces;
    const auto literal = [&pieces](char c) {
        if (pieces.empty() || pieces.back().field)
            pieces.emplace_back();
        pieces.back().text += c;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Doubled braces are tested before single ones, from left to right: "{{{num}" is a literal
        // '{' followed by the field.
        if (c == '{' && i + 1 < text.size() && text[i + 1] == '{') {
            literal('{');
            ++i;
        } else if (c == '}' && i + 1 < text.size() && text[i + 1] == '}') {
            literal('}');
            ++i;
        } else if (c == '}') {
            return std::string("a '}' closes no field (write '}}' for the character)");
        } else if (c == '{') {
            // The name runs to the first '}', so "{a{b}" looks up "a{b" and is refused, as is
            // "{}".
            const std::size_t end = text.find('}', i);
            if (end == std::string_view::npos)
                return std::string("a '{' opens a field that no '}' closes (write '{{' for the character)");
            const std::string_view name = text.substr(i + 1, end - i - 1);
            const auto *known = std::find_if(FIELD_NAMES.begin(), FIELD_NAMES.end(),
                                             [name](const FieldName &field) { return field.name == name; });
            if (known == FIELD_NAMES.end())
                return "{" + std::string(name) + "} is no field; the fields are " + FIELD_LIST;
            pieces.push_back(NamePiece{.text = {}, .field = known->field});
            // Stops on the closing brace; the loop's own step moves past it.
            i = end;
        } else {
            literal(c);
        }
    }
    return pieces;
}

// A pattern of names: literal text, and runs of any text of at least a few characters.
struct PatternToken {
    std::string text;
    bool any = false;
    std::size_t least = 0; // of an any
};

// Keeps every position that the tokens so far can end at, instead of trying one split and going
// back. For any text, "_" and "ab" against "1_ab", the positions go from 0 to 0..4, then to 2,
// then to 4, the end of the name: a match.
bool matches(const std::vector<PatternToken> &pattern, std::string_view name)
{
    // reachable[p]: the tokens so far can take name's first p bytes.
    std::vector<char> reachable(name.size() + 1, 0);
    reachable[0] = 1;
    for (const PatternToken &token : pattern) {
        std::vector<char> next(name.size() + 1, 0);
        for (std::size_t p = 0; p <= name.size(); ++p) {
            if (reachable[p] == 0)
                continue;
            if (token.any) {
                // Such a run may end at any position from least bytes on. Where fewer bytes are
                // left, it adds nothing.
                for (std::size_t q = p + token.least; q <= name.size(); ++q)
                    next[q] = 1;
            } else if (name.substr(p).starts_with(token.text)) {
                // Stays within next, since starts_with has shown that the text fits. An empty text
                // leaves the position where it is.
                next[p + token.text.size()] = 1;
            }
        }
        reachable = std::move(next);
    }
    // The whole name must be used up; a token that fitted nowhere has left no position at all.
    return reachable[name.size()] != 0;
}

} // namespace

std::variant<NameTemplate, std::string> NameTemplate::parse(std::string_view text)
{
    // The checks on the whole text come first, so the loop over segments meets only valid UTF-8
    // without forbidden characters.
    if (text.empty())
        return std::string("the template is empty");
    if (text.size() > MAX_TEMPLATE_BYTES)
        return "the template is longer than " + std::to_string(MAX_TEMPLATE_BYTES) + " bytes";
    if (jsonread::valid_utf8(text) != text)
        return std::string("the template is not UTF-8 text");
    if (text.front() == '/')
        return std::string("the template is absolute: it names a path below the folder of --dir");
    // Looking at single bytes is enough: in UTF-8 no byte of a multi-byte character is an ASCII
    // one. The check is the same under either set of path rules, so a template accepted on one
    // system is accepted on the other.
    for (const char c : text) {
        if (is_control(c))
            return std::string("the template holds a control character");
        if (c == '\\' || std::string_view(":*?\"<>|").find(c) != std::string_view::npos)
            return std::string("the template holds a '") + c + "', which no name holds on every system";
    }
    NameTemplate result;
    result.m_text = std::string(text);
    std::size_t from = 0;
    while (true) {
        // Without a further slash, find gives npos and min turns it into the size, which marks the
        // last segment. For "a/b.mp4" slash is 1, then 7, the size. For "a/" the second segment is
        // empty and last; for "a//b" it is empty but not last.
        const std::size_t slash = std::min(text.find('/', from), text.size());
        const std::string_view segment = text.substr(from, slash - from);
        const bool last = slash == text.size();
        if (segment.empty())
            return std::string(last ? "the template ends in '/': it names no file" : "the template holds '//'");
        // Sees only segments written out as dots; render_segment checks again what the fields
        // make.
        if (segment == "." || segment == "..")
            return "the template holds a '" + std::string(segment) + "' folder: it would lie outside --dir";
        auto pieces = parse_segment(segment);
        if (auto *why = std::get_if<std::string>(&pieces))
            return std::move(*why);
        auto &parsed = std::get<std::vector<NamePiece>>(pieces);
        if (!last)
            for (const NamePiece &piece : parsed)
                if (piece.field && !lasting(*piece.field))
                    return field_name(*piece.field) +
                           " may stand only in the file's name: a folder names only {author}, {date} and {id}, "
                           "which stay the same from one run to the next";
        // Judges the literal end alone, which is one piece however it was written. An ending that
        // a field completes, such as {id} with the ID "x.part", shows only when render has the
        // values.
        if (last && !parsed.empty() && !parsed.back().field && ends_with_part(parsed.back().text))
            return std::string("the file's name ends in '.part' or '.part.json', the name of a file not yet whole");
        result.m_segments.push_back(std::move(parsed));
        if (last)
            break;
        from = slash + 1;
    }
    return result;
}

NameTemplate NameTemplate::standard()
{
    // DEFAULT_NAME_TEMPLATE must pass every check of parse, or std::get throws here.
    return std::get<NameTemplate>(parse(DEFAULT_NAME_TEMPLATE));
}

bool NameTemplate::names_id() const
{
    // Looks through the folders as well as the file's name. A literal piece has no field and so
    // never equals Id.
    return std::ranges::any_of(m_segments, [](const std::vector<NamePiece> &segment) {
        return std::ranges::any_of(segment, [](const NamePiece &piece) { return piece.field == NameField::Id; });
    });
}

namespace {

std::optional<std::string> render_segment(const std::vector<NamePiece> &pieces, const NameFields &fields,
                                          PathRules rules, std::string &why)
{
    // The search runs from the back, so rend minus the result counts the pieces up to and
    // including the last {caption}. In "{num}_{caption}_{id}.mp4" that is 3: the cut falls after
    // the caption, "007_" leaves it 24 of the 28 code points, and the ID and ".mp4" are added
    // whole. Without a caption the count is 0, which i + 1 never equals.
    const auto caption = std::find_if(pieces.rbegin(), pieces.rend(),
                                      [](const NamePiece &piece) { return piece.field == NameField::Caption; });
    // The pieces up to the end of the last {caption} are cut together.
    const auto cut_end = caption == pieces.rend() ? 0 : static_cast<std::size_t>(pieces.rend() - caption);
    std::string name;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const NamePiece &piece = pieces[i];
        name += piece.field ? field_value(*piece.field, fields, rules) : piece.text;
        if (i + 1 == cut_end)
            name = cut_code_points(name, CAPTION_PREFIX_CODE_POINTS);
    }
    // Must come before the check below: a name of nothing but dots and blanks is empty by then and
    // is refused.
    if (rules == PathRules::Windows)
        while (!name.empty() && (name.back() == '.' || name.back() == ' '))
            name.pop_back();
    if (name.empty() || name == "." || name == "..") {
        why = "the output template gives the name '" + name + "'";
        return std::nullopt;
    }
    // Counts bytes, not characters: 100 characters of three bytes each are 300 and too long. Such
    // a name is refused rather than cut, which could take off the ID or the extension.
    if (name.size() > MAX_NAME_BYTES) {
        why = "the output template gives a name longer than " + std::to_string(MAX_NAME_BYTES) + " bytes";
        return std::nullopt;
    }
    return name;
}

} // namespace

std::optional<std::vector<std::string>> NameTemplate::render_folders(const NameFields &fields, PathRules rules,
                                                                     std::string &why) const
{
    std::vector<std::string> folders;
    // Leaves out the last segment, the file's name. A template without '/' gives an empty list,
    // which is a success, unlike nullopt.
    for (std::size_t i = 0; i + 1 < m_segments.size(); ++i) {
        std::optional<std::string> name = render_segment(m_segments[i], fields, rules, why);
        if (!name)
            return std::nullopt;
        folders.push_back(std::move(*name));
    }
    return folders;
}

std::optional<TemplatePath> NameTemplate::render(const NameFields &fields, PathRules rules, std::string &why) const
{
    std::optional<std::vector<std::string>> folders = render_folders(fields, rules, why);
    if (!folders)
        return std::nullopt;
    // Needs at least one segment; parse adds the last one before it returns a template.
    std::optional<std::string> file_name = render_segment(m_segments.back(), fields, rules, why);
    if (!file_name)
        return std::nullopt;
    // Checked on the finished name, since the values of fields may have completed the ending that
    // parse looks for in literal text.
    if (ends_with_part(*file_name)) {
        why = "the output template gives a name that ends in '.part' or '.part.json', the name of a file not yet "
              "whole";
        return std::nullopt;
    }
    return TemplatePath{std::move(*folders), std::move(*file_name)};
}

namespace {

// The names a file's pieces may have given: fields (or, without fields, every field) as any text, the lasting
// ones of fields as they are; what the cut kept of the pieces up to the caption as some text, whatever it was.
std::vector<PatternToken> name_pattern(const std::vector<NamePiece> &pieces, const NameFields *fields, PathRules rules)
{
    // For the default template and the ID "abc" the tokens are any text of at least one byte, "_",
    // "abc" and ".mp4". "012_old_abc.mp4" matches and "_abc.mp4" does not.
    const auto caption = std::find_if(pieces.rbegin(), pieces.rend(),
                                      [](const NamePiece &piece) { return piece.field == NameField::Caption; });
    std::size_t first = 0;
    std::vector<PatternToken> pattern;
    // The cut may have fallen anywhere in these pieces, even inside a literal or an ID before the
    // caption, so none of them can be looked for by itself.
    if (caption != pieces.rend()) {
        first = static_cast<std::size_t>(pieces.rend() - caption);
        // A literal has at least one character and a number at least three digits, and the cut
        // leaves the start in place. Other first fields get 0, which only makes the match looser.
        const bool never_empty = !pieces.front().field || pieces.front().field == NameField::Num;
        pattern.push_back(PatternToken{.text = {}, .any = true, .least = never_empty ? 1U : 0U});
    }
    for (std::size_t i = first; i < pieces.size(); ++i) {
        const NamePiece &piece = pieces[i];
        if (!piece.field)
            pattern.push_back(PatternToken{.text = piece.text});
        else if (fields != nullptr && lasting(*piece.field))
            pattern.push_back(PatternToken{.text = field_value(*piece.field, *fields, rules)});
        else
            pattern.push_back(PatternToken{.text = {}, .any = true, .least = 0});
    }
    return pattern;
}

} // namespace

bool NameTemplate::may_name(std::string_view name, const NameFields &fields, PathRules rules) const
{
    // Compares the file's name alone; the folders of the template play no part.
    return matches(name_pattern(m_segments.back(), &fields, rules), name);
}

bool NameTemplate::may_name_any(std::string_view name) const
{
    // Without fields no value is rendered, so the rules passed here have no effect.
    return matches(name_pattern(m_segments.back(), nullptr, PathRules::Posix), name);
}

std::string utc_date(std::optional<std::int64_t> timestamp_ms)
{
    // Both ends of the range are included. The upper one keeps the year to four digits, and the
    // text for everything outside it still gives a {date} folder a name.
    if (!timestamp_ms || *timestamp_ms < 0 || *timestamp_ms > LAST_TIMESTAMP_MS)
        return std::string(UNKNOWN_DATE);
    return day_text(day_of(PostTime(std::chrono::milliseconds(*timestamp_ms))));
}

} // namespace feedgrab
