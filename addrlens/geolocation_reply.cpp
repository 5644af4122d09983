#include "geolocation_reply.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <system_error>

namespace addrlens {

namespace {

using nlohmann::json;

// A first pass over the body, before any tree is built: it refuses a value nested
// deeper than MAX_NESTING, and keeps the reply's own text of every number that is a
// direct member of the top-level object (the tree turns integers beyond 64 bits into
// doubles).
class NumberTexts : public nlohmann::json_sax<json> {
public:
    std::map<std::string, std::string, std::less<>> texts;
    bool too_deep = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t val) override { return number(std::to_string(val)); }
    bool number_unsigned(number_unsigned_t val) override { return number(std::to_string(val)); }
    bool number_float(number_float_t, const string_t &text) override { return number(text); }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override { return deeper(); }
    bool key(string_t &val) override
    {
        if (m_depth == 1)
            m_key = val;
        return true;
    }
    bool end_object() override
    {
        --m_depth;
        return true;
    }
    bool start_array(std::size_t) override { return deeper(); }
    bool end_array() override
    {
        --m_depth;
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    bool deeper()
    {
        too_deep = ++m_depth > MAX_NESTING;
        return !too_deep;
    }

    bool number(const std::string &text)
    {
        // A later duplicate member replaces an earlier one, as in the DOM.
        if (m_depth == 1)
            texts[m_key] = text;
        return true;
    }

    int m_depth = 0;
    std::string m_key;
};

std::string value_text(const json &reply, const NumberTexts &numbers, const char *member)
{
    const auto it = reply.find(member);
    if (it == reply.end() || it->is_null())
        return "None";
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number()) {
        const auto text = numbers.texts.find(member);
        if (text != numbers.texts.end())
            return format_number(text->second);
    }
    return it->dump();
}

std::string json_text(const json &reply, const NumberTexts &numbers, const char *member)
{
    const auto it = reply.find(member);
    if (it == reply.end())
        return "null";
    if (it->is_number()) {
        const auto text = numbers.texts.find(member);
        if (text != numbers.texts.end())
            return text->second;
    }
    return it->dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

GeolocationReading read_geolocation(std::string_view body)
{
    GeolocationReading reading;
    NumberTexts numbers;
    if (!json::sax_parse(body, &numbers) && numbers.too_deep) {
        reading.error = TOO_DEEP_ERROR;
        return reading;
    }
    json reply;
    try {
        reply = json::parse(body);
    } catch (const json::exception &e) {
        reading.error = e.what();
        return reading;
    }
    if (!reply.is_object()) {
        reading.error = NOT_AN_OBJECT_ERROR;
        return reading;
    }
    for (std::size_t i = 0; i < RESULT_LINES.size(); ++i) {
        reading.values[i] = value_text(reply, numbers, RESULT_LINES[i].member);
        reading.json_values[i] = json_text(reply, numbers, RESULT_LINES[i].member);
    }
    return reading;
}

std::string format_number(std::string_view json_number)
{
    if (json_number.find_first_of(".eE") == std::string_view::npos)
        return json_number == "-0" ? std::string("0") : std::string(json_number);
    double d = 0;
    const auto [end, ec] = std::from_chars(json_number.data(), json_number.data() + json_number.size(), d);
    if (ec != std::errc{} || end != json_number.data() + json_number.size())
        return std::string(json_number);
    return format_double(d);
}

std::string format_double(double d)
{
    char buf[64];
    if (!std::isfinite(d))
        return std::string(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
    const auto sci = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const std::string scientific(buf, sci.ptr);
    const auto e = scientific.find('e');
    const int exponent = e == std::string::npos ? 0 : std::atoi(scientific.c_str() + e + 1);
    if (exponent < -4 || exponent >= 16)
        return scientific;
    const auto fixed = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string text(buf, fixed.ptr);
    if (text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

std::string result_line(const ResultLine &line, std::string_view value)
{
    std::string text = line.label;
    text += ": ";
    text += value;
    text += '\n';
    return text;
}

std::string failure_line(std::string_view description)
{
    std::string line = "[bold red]An '";
    line += description;
    line += "' error occurred\n";
    return line;
}

} // namespace addrlens
