/*
 * Turns a geolocation reply body into two parallel sets of ten texts and formats the lines shown
 * to the user. read_geolocation parses the body once, stops at the first failure, and otherwise
 * looks up each member of RESULT_LINES twice, through value_text for display and json_text for
 * JSON output. Display numbers pass through format_number and, unless they are integers or past a
 * double's range, on to format_double. Nothing is kept between calls.
 */
#include "geolocation_reply.h"

#include "jsonread/bounded_json.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace addrlens {

namespace {

using nlohmann::json;

// A missing member and an explicit null both give None, while an empty string stays empty. Strings
// come out without quotes; a value such as true or an array becomes its JSON text.
std::string value_text(const json &reply, const char *member)
{
    const auto it = reply.find(member);
    if (it == reply.end() || it->is_null())
        return "None";
    if (it->is_string())
        return it->get<std::string>();
    if (jsonread::is_raw_number(*it))
        return format_number(jsonread::raw_number_text(*it));
    return jsonread::to_text(*it);
}

// Numbers are not reformatted here: 1.50 stays 1.50, where value_text gives 1.5.
std::string json_text(const json &reply, const char *member)
{
    const auto it = reply.find(member);
    return it == reply.end() ? std::string("null") : jsonread::to_text(*it);
}

// What a body that is not JSON holds, by its first byte that is not a blank.
std::string what_came_instead(std::string_view body)
{
    constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
    // The mark is no blank, so unless it is removed first, HTML behind it would be taken for plain
    // text.
    if (body.starts_with(BYTE_ORDER_MARK))
        body.remove_prefix(BYTE_ORDER_MARK.size());
    const std::size_t first = body.find_first_not_of(" \t\r\n");
    std::string text = "the geolocation service answered with ";
    if (first == std::string_view::npos)
        return text + "an empty reply, not JSON";
    const char c = body[first];
    if (c == '<')
        return text + "HTML, not JSON";
    if (c == '{' || c == '[')
        return text + "JSON that is cut off or malformed";
    return text + "text that is not JSON";
}

} // namespace

GeolocationReading read_geolocation(std::string_view body)
{
    GeolocationReading reading;
    // Every number that is not a plain integer keeps the reply's own text, to be shown from it.
    jsonread::Reading reply = jsonread::read(body, {.keep_fraction_texts = true});
    if (!reply.ok()) {
        // A reply refused for its depth may well be JSON, so not_json stays empty for it. The
        // comparison has to come before the error is moved out below.
        if (reply.error != jsonread::TOO_DEEP_ERROR)
            reading.not_json = what_came_instead(body);
        reading.error = std::move(reply.error);
        return reading;
    }
    if (!reply.value.is_object()) {
        reading.error = NOT_AN_OBJECT_ERROR;
        return reading;
    }
    for (std::size_t i = 0; i < RESULT_LINES.size(); ++i) {
        reading.values[i] = value_text(reply.value, RESULT_LINES[i].member);
        reading.json_values[i] = json_text(reply.value, RESULT_LINES[i].member);
    }
    return reading;
}

std::string format_number(std::string_view json_number)
{
    // 1e2 goes on to the double, while a 30-digit integer returns here and keeps its digits.
    if (json_number.find_first_of(".eE") == std::string_view::npos)
        return json_number == "-0" ? std::string("0") : std::string(json_number);
    double d = 0;
    const auto [end, ec] = std::from_chars(json_number.data(), json_number.data() + json_number.size(), d);
    // 1e400 is out of range for a double, so its text is returned as it stands.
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
    // 1.5e-07 gives -7 and keeps this form; 1e+15 gives 15 and is written again in fixed notation
    // as 1000000000000000, then gets its .0.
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
