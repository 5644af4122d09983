#pragma once

// Reading a geolocation reply and writing its values as the results area shows them.

#include <array>
#include <string>
#include <string_view>

namespace addrlens {

struct ResultLine {
    const char *label;  // begins and ends with one blank
    const char *member; // member of the reply's top-level object
};

inline constexpr std::array<ResultLine, 10> RESULT_LINES{{
    {" => My IP ", "query"},
    {" => Country ", "country"},
    {" => Region ", "regionName"},
    {" => City ", "city"},
    {" => Zip-code ", "zip"},
    {" => Latitude ", "lat"},
    {" => Longitude ", "lon"},
    {" => Timezone ", "timezone"},
    {" => Provider ", "isp"},
    {" => Organization ", "org"},
}};

using ResultValues = std::array<std::string, RESULT_LINES.size()>;

struct GeolocationReading {
    std::string error;   // empty when the values were read
    ResultValues values; // as the results area shows them
    // The same values as JSON text: a text as a JSON string, a number as the reply
    // wrote it, a missing member as null, any other value as its JSON.
    ResultValues json_values;
    // For a body that is not JSON, what came instead, in words for a person ("the geolocation service
    // answered with HTML, not JSON"); empty otherwise.
    std::string not_json;

    bool ok() const { return error.empty(); }
};

// Shown when the reply parses but is not an object.
inline constexpr const char *NOT_AN_OBJECT_ERROR = "geolocation reply is not a JSON object";

// Reads the values of RESULT_LINES from a reply body. A body that is not JSON gives
// the JSON reader's own message as the error; a value nested deeper than
// jsonread::MAX_NESTING (the top-level object is level 1; real replies nest two) gives
// jsonread::TOO_DEEP_ERROR; a JSON value that is not an object gives NOT_AN_OBJECT_ERROR. A body
// that is not JSON also says, by a glance at its first bytes, what it is instead (not_json).
// A number keeps the digits the reply wrote, however many, also past a double's range.
GeolocationReading read_geolocation(std::string_view body);

// A JSON number, given as its text in the reply: an integer keeps its digits
// (however many), any other number becomes the shortest text that reads back as
// the same double, with ".0" when it is whole.
std::string format_number(std::string_view json_number);

// The shortest text that reads back as d: fixed notation for decimal exponents from
// -4 to 15 (with ".0" when whole), otherwise with an exponent ("1e+300", "1.5e-07").
std::string format_double(double d);

// One line of the results area: the label, ": ", the value and a line feed.
std::string result_line(const ResultLine &line, std::string_view value);

// The line written to standard output for a failed lookup, with its line feed.
std::string failure_line(std::string_view description);

} // namespace addrlens
