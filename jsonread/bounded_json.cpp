#include "bounded_json.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <system_error>
#include <vector>

namespace jsonread {

namespace {

using nlohmann::json;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool in_number(char c)
{
    return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// -? (0 | [1-9][0-9]*) (.[0-9]+)? ([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view text)
{
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && is_digit(text[i]))
            ++i;
        return i > from;
    };
    if (i < text.size() && text[i] == '-')
        ++i;
    if (i < text.size() && text[i] == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!digits())
            return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    return i == text.size();
}

// Roughly the decimal exponent of the number's first digit that is not zero: above zero for a
// number past a double's largest value, below zero for one under its smallest.
long long decimal_magnitude(std::string_view number)
{
    std::size_t i = number.front() == '-' ? 1 : 0;
    long long magnitude = 0;
    if (number[i] != '0') {
        while (i < number.size() && is_digit(number[i])) {
            ++magnitude;
            ++i;
        }
    } else {
        ++i;
        if (i < number.size() && number[i] == '.')
            for (++i; i < number.size() && number[i] == '0'; ++i)
                --magnitude;
    }
    const std::size_t e = number.find_first_of("eE");
    if (e == std::string_view::npos)
        return magnitude;
    i = e + 1;
    const bool negative = number[i] == '-';
    if (number[i] == '-' || number[i] == '+')
        ++i;
    long long exponent = 0;
    // Far past any double either way; the cap keeps the sum from overflowing.
    constexpr long long EXPONENT_CAP = 1000000;
    for (; i < number.size() && exponent < EXPONENT_CAP; ++i)
        exponent = exponent * 10 + (number[i] - '0');
    return magnitude + (negative ? -exponent : exponent);
}

// A number the JSON reader would turn into an infinity and refuse.
bool past_a_double(std::string_view number)
{
    double ignored = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), ignored);
    return error == std::errc::result_out_of_range && decimal_magnitude(number) > 0;
}

// A number past a double: its place among the numbers of the body and where it stands.
struct PastADouble {
    std::size_t ordinal;
    std::size_t offset; // in the repaired body
    std::size_t length;
};

struct Scan {
    bool too_deep = false;
    std::vector<PastADouble> numbers;
    // The body with its texts' bad UTF-8 and lone surrogate escapes as U+FFFD; made only when it has any.
    bool repaired = false;
    std::string repaired_body;
};

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
constexpr std::string_view REPLACEMENT_ESCAPE = "\\ufffd";

int hex_digit(char c)
{
    if (is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The code unit of the escape \uXXXX at at; -1 when none stands there.
long escaped_unit(std::string_view body, std::size_t at)
{
    if (at + 6 > body.size() || body[at] != '\\' || body[at + 1] != 'u')
        return -1;
    long unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hex_digit(body[i]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool in_range(std::string_view body, std::size_t at, unsigned low, unsigned high)
{
    if (at >= body.size())
        return false;
    const auto byte = static_cast<unsigned char>(body[at]);
    return byte >= low && byte <= high;
}

// The length of the well-formed UTF-8 sequence that starts with the byte at at, which is 0x80 or above;
// 0 when it is not the start of one.
std::size_t sequence_length(std::string_view body, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(body[at]);
    if (lead >= 0xC2 && lead <= 0xDF)
        return in_range(body, at + 1, 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return in_range(body, at + 1, low, high) && in_range(body, at + 2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return in_range(body, at + 1, low, high) && in_range(body, at + 2, 0x80, 0xBF) &&
                       in_range(body, at + 3, 0x80, 0xBF)
                   ? 4
                   : 0;
    }
    return 0;
}

// One pass over the bytes, before anything is built: the nesting, the numbers past a double, and the
// texts' repairs. A text is skipped whole (a backslash escapes the next byte); every number token
// outside one is counted, in the order in which the reader will hand them over. The repaired body is
// begun at the first repair, with the bytes before it, and grows from there.
Scan scan(std::string_view body)
{
    Scan found;
    int depth = 0;
    std::size_t ordinal = 0;
    std::size_t copied = 0; // the body's bytes before it are in repaired_body
    // The bytes at [from, to) become replacement.
    const auto repair = [&](std::size_t from, std::size_t to, std::string_view replacement) {
        if (!found.repaired) {
            found.repaired = true;
            found.repaired_body.reserve(body.size() + body.size() / 8);
        }
        found.repaired_body.append(body.substr(copied, from - copied));
        found.repaired_body.append(replacement);
        copied = to;
    };
    // Where a byte of the body stands in the repaired body.
    const auto repaired_offset = [&](std::size_t at) {
        return found.repaired ? found.repaired_body.size() + (at - copied) : at;
    };
    for (std::size_t i = 0; i < body.size();) {
        const char c = body[i];
        if (c == '"') {
            for (++i; i < body.size() && body[i] != '"';) {
                const auto byte = static_cast<unsigned char>(body[i]);
                if (byte >= 0x80) {
                    const std::size_t length = sequence_length(body, i);
                    if (length == 0)
                        repair(i, i + 1, REPLACEMENT);
                    i += length == 0 ? 1 : length;
                    continue;
                }
                if (byte != '\\') {
                    ++i;
                    continue;
                }
                const long unit = escaped_unit(body, i);
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    const long next = escaped_unit(body, i + 6);
                    if (next >= 0xDC00 && next <= 0xDFFF) {
                        i += 12;
                        continue;
                    }
                    repair(i, i + 6, REPLACEMENT_ESCAPE);
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    repair(i, i + 6, REPLACEMENT_ESCAPE);
                }
                i += unit >= 0 ? 6 : 2;
            }
            ++i;
            continue;
        }
        if (c == '-' || is_digit(c)) {
            std::size_t end = i;
            while (end < body.size() && in_number(body[end]))
                ++end;
            const std::string_view token = body.substr(i, end - i);
            if (is_json_number(token) && past_a_double(token))
                found.numbers.push_back({ordinal, repaired_offset(i), token.size()});
            ++ordinal;
            i = end;
            continue;
        }
        if (c == '[' || c == '{') {
            if (++depth > MAX_NESTING) {
                found.too_deep = true;
                return found;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
        ++i;
    }
    if (found.repaired && copied < body.size())
        found.repaired_body.append(body.substr(copied));
    return found;
}

// An iterator over the body's bytes that records how far the JSON reader has read, for the builder to
// find where an object begins and ends: the reader calls start_object just after reading its "{" and
// end_object just after its "}".
class ReadingPosition {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char *;
    using reference = const char &;

    ReadingPosition() = default;
    ReadingPosition(const char *at, const char **read_to) : m_at(at), m_read_to(read_to) {}

    reference operator*() const { return *m_at; }
    ReadingPosition &operator++()
    {
        ++m_at;
        *m_read_to = m_at;
        return *this;
    }
    ReadingPosition operator++(int)
    {
        ReadingPosition before = *this;
        ++*this;
        return before;
    }
    bool operator==(const ReadingPosition &other) const { return m_at == other.m_at; }

private:
    const char *m_at = nullptr;
    const char **m_read_to = nullptr;
};

bool is_integer_text(const std::string &text)
{
    return text.find_first_of(".eE") == std::string::npos;
}

// Builds the tree as the JSON reader's own builder does, with raw numbers where a double
// would lose the number, and the nesting bounded once more as it goes.
class TreeBuilder : public nlohmann::json_sax<json> {
public:
    TreeBuilder(json &root, std::string_view body, const Scan &scan, const ReadOptions &options)
        : m_root(root), m_body(body), m_past_a_double(scan.numbers), m_options(options)
    {
    }

    std::string error;
    std::vector<std::string> kept_texts;

    // For a reader that reads the bytes of readable (the body's bytes at the same places) through
    // ReadingPosition iterators, which move this.
    const char **read_through(const char *readable)
    {
        m_readable = readable;
        m_read_to = readable;
        return &m_read_to;
    }

    bool null() override { return place(nullptr); }
    bool boolean(bool val) override { return place(val); }
    bool number_integer(number_integer_t val) override { return number(val); }
    bool number_unsigned(number_unsigned_t val) override { return number(val); }
    bool number_float(number_float_t val, const string_t &text) override
    {
        // An integer comes here only when it is past 64 bits.
        if (m_options.keep_fraction_texts || is_integer_text(text))
            return number(raw_number(text));
        return number(val);
    }
    bool string(string_t &val) override { return place(std::move(val)); }
    bool binary(binary_t &val) override { return place(std::move(val)); }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool key(string_t &val) override
    {
        const std::vector<std::string> &path = m_options.kept_array;
        m_key_on_path = m_on_path == m_open.size() && m_open.size() <= path.size() && val == path[m_open.size() - 1];
        m_member = &(*m_open.back())[std::move(val)];
        return true;
    }
    bool end_object() override
    {
        if (m_kept_start != nullptr && m_open.size() == m_options.kept_array.size() + 2) {
            keep_text(m_kept_start, m_read_to);
            m_kept_start = nullptr;
        }
        close();
        return true;
    }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override
    {
        close();
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e) override
    {
        error = e.what();
        return false;
    }

private:
    // Where the next value goes: the root, the end of the open array, or the member just named.
    json *put(json value)
    {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        json &container = *m_open.back();
        if (container.is_array()) {
            if (in_kept_array())
                kept_texts.emplace_back();
            container.push_back(std::move(value));
            return &container.back();
        }
        *m_member = std::move(value);
        return m_member;
    }

    bool place(json value)
    {
        put(std::move(value));
        return true;
    }

    bool open(json container)
    {
        if (m_open.size() >= static_cast<std::size_t>(MAX_NESTING)) {
            error = TOO_DEEP_ERROR;
            return false;
        }
        const bool object = container.is_object();
        const bool element_kept = object && in_kept_array();
        const bool on_path =
            !m_options.kept_array.empty() && (m_open.empty() ? object : m_key_on_path && m_open.back()->is_object());
        m_key_on_path = false;
        m_open.push_back(put(std::move(container)));
        if (on_path) {
            m_on_path = m_open.size();
            // The array's name came again: the value keeps the last one, and so do the texts.
            if (m_on_path == m_options.kept_array.size() + 1)
                kept_texts.clear();
        }
        if (element_kept)
            m_kept_start = m_read_to != nullptr ? m_read_to - 1 : nullptr;
        return true;
    }

    // The kept array is the innermost open value, and every container around it lies on its path.
    bool in_kept_array() const
    {
        return !m_options.kept_array.empty() && m_on_path == m_options.kept_array.size() + 1 &&
               m_open.size() == m_on_path && m_open.back()->is_array();
    }

    void close()
    {
        m_open.pop_back();
        m_on_path = std::min(m_on_path, m_open.size());
    }

    // The element's bytes, from its "{" to its "}"; left "" should the reader ever read ahead of them.
    void keep_text(const char *start, const char *end)
    {
        if (kept_texts.empty() || start == nullptr || end == nullptr || end <= start)
            return;
        const std::string_view text(start, static_cast<std::size_t>(end - start));
        if (text.front() == '{' && text.back() == '}')
            kept_texts.back() = m_body.substr(static_cast<std::size_t>(start - m_readable), text.size());
    }

    // The body handed over a zero where a number past a double stood.
    bool number(json value)
    {
        if (m_next < m_past_a_double.size() && m_past_a_double[m_next].ordinal == m_ordinal) {
            const PastADouble &at = m_past_a_double[m_next++];
            value = raw_number(m_body.substr(at.offset, at.length));
        }
        ++m_ordinal;
        return place(std::move(value));
    }

    json &m_root;
    std::string_view m_body;
    const std::vector<PastADouble> &m_past_a_double;
    const ReadOptions &m_options;
    std::vector<json *> m_open; // the open objects and arrays, innermost last
    json *m_member = nullptr;   // of the innermost open object, named by the last key
    std::size_t m_ordinal = 0;  // of the next number
    std::size_t m_next = 0;     // into m_past_a_double
    // Of the open containers, how many from the outermost lie on the path to the kept array.
    std::size_t m_on_path = 0;
    bool m_key_on_path = false;         // the last key continues that path
    const char *m_kept_start = nullptr; // of the kept element being read
    const char *m_readable = nullptr;   // what the reader reads
    const char *m_read_to = nullptr;    // the end of what it has read
};

void write(const json &value, std::string &out)
{
    switch (value.type()) {
    case json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto &[name, member] : value.items()) {
            if (!first)
                out += ',';
            first = false;
            out += json(name).dump(-1, ' ', false, json::error_handler_t::replace);
            out += ':';
            write(member, out);
        }
        out += '}';
        return;
    }
    case json::value_t::array: {
        out += '[';
        bool first = true;
        for (const json &element : value) {
            if (!first)
                out += ',';
            first = false;
            write(element, out);
        }
        out += ']';
        return;
    }
    case json::value_t::binary:
        if (is_raw_number(value)) {
            out += raw_number_text(value);
            return;
        }
        break;
    default:
        break;
    }
    out += value.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

Reading read(std::string_view body, const ReadOptions &options)
{
    Reading reading;
    const Scan found = scan(body);
    if (found.too_deep) {
        reading.error = TOO_DEEP_ERROR;
        return reading;
    }
    if (found.repaired)
        body = found.repaired_body;
    // The reader is handed a zero, padded with blanks to the same length, for each number
    // past a double, so that every place in the body and in its messages stays the same.
    std::string patched;
    std::string_view readable = body;
    if (!found.numbers.empty()) {
        patched.assign(body);
        for (const PastADouble &at : found.numbers)
            patched.replace(at.offset, at.length, "0" + std::string(at.length - 1, ' '));
        readable = patched;
    }
    TreeBuilder builder(reading.value, body, found, options);
    bool read_whole = false;
    if (options.kept_array.empty()) {
        read_whole = json::sax_parse(readable, &builder);
    } else {
        const char **read_to = builder.read_through(readable.data());
        const ReadingPosition first(readable.data(), read_to);
        const ReadingPosition last(readable.data() + readable.size(), read_to);
        read_whole = json::sax_parse(first, last, &builder);
    }
    if (!read_whole) {
        reading.error = builder.error.empty() ? std::string("the reply cannot be read") : builder.error;
        reading.value = nullptr;
        return reading;
    }
    reading.kept_texts = std::move(builder.kept_texts);
    return reading;
}

json raw_number(std::string_view text)
{
    return json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), RAW_NUMBER_SUBTYPE);
}

bool is_raw_number(const json &value)
{
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == RAW_NUMBER_SUBTYPE;
}

std::string raw_number_text(const json &value)
{
    if (!is_raw_number(value))
        return {};
    const json::binary_t &bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

std::string to_text(const json &value)
{
    std::string text;
    write(value, text);
    return text;
}

} // namespace jsonread
