/*
 * Finds when a feed entry was posted and converts between UTC days and their text. entry_time
 * looks up the value in the JSON and hands it to read_post_time, which settles unit and range;
 * day_of then reduces the moment to a day that can be compared with one from read_day. Input that
 * does not fit gives an empty optional, and no state is kept between calls.
 */
#include "entry_date.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace feedgrab {

namespace {

// 9999-12-31T23:59:59.999Z
constexpr std::int64_t LAST_MILLISECOND = 253'402'300'799'999;

std::optional<std::int64_t> whole_number(const nlohmann::json &value)
{
    // An unsigned value also answers true to is_number_integer, so it is tested first and bounded
    // before the cast; a huge one could otherwise turn negative.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(LAST_MILLISECOND)
                   ? std::optional<std::int64_t>(static_cast<std::int64_t>(value.get<std::uint64_t>()))
                   : std::nullopt;
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The range is tested before the cast, since converting a double that int64 cannot hold is
        // undefined. 1.7e12 passes; 1.5 and NaN do not.
        if (!std::isfinite(number) || number != std::floor(number) || number < 0 ||
            number > static_cast<double>(LAST_MILLISECOND))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        // Fifteen digits fit int64, so stoll cannot overflow; the digit test keeps out signs and
        // blanks that stoll would accept.
        if (text.empty() || text.size() > 15 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        return std::stoll(text);
    }
    return std::nullopt;
}

// Expects nothing but ASCII digits, few enough for an int; read_day checks both beforehand.
int digits(std::string_view text)
{
    int value = 0;
    for (const char c : text)
        value = value * 10 + (c - '0');
    return value;
}

} // namespace

std::optional<PostTime> entry_time(const nlohmann::json &feed)
{
    if (!feed.is_object())
        return std::nullopt;
    const auto photo = feed.find("photo");
    if (photo == feed.end() || !photo->is_object())
        return std::nullopt;
    const auto stamp = photo->find("timestamp");
    if (stamp == photo->end())
        return std::nullopt;
    return read_post_time(*stamp);
}

std::optional<PostTime> read_post_time(const nlohmann::json &timestamp)
{
    std::optional<std::int64_t> number = whole_number(timestamp);
    if (!number || *number < 0)
        return std::nullopt;
    // 1'700'000'000 is taken as seconds and becomes 1'700'000'000'000. The largest value scaled,
    // 99'999'999'999, stays below LAST_MILLISECOND afterwards, so the product cannot overflow.
    if (*number < SECONDS_TIMESTAMP_BELOW)
        *number *= 1000;
    if (*number > LAST_MILLISECOND)
        return std::nullopt;
    return PostTime(std::chrono::milliseconds(*number));
}

std::chrono::sys_days day_of(PostTime time)
{
    // floor rounds toward the past: 1 ms before 1970 falls on 1969-12-31, where truncation would
    // give 1970-01-01.
    return std::chrono::floor<std::chrono::days>(time);
}

std::string day_text(std::chrono::sys_days day)
{
    const std::chrono::year_month_day date(day);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

std::optional<std::chrono::sys_days> read_day(std::string_view text)
{
    const auto all_digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    std::string_view year;
    std::string_view month;
    std::string_view day;
    if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
        year = text.substr(0, 4);
        month = text.substr(5, 2);
        day = text.substr(8, 2);
    } else if (text.size() == 8) {
        year = text.substr(0, 4);
        month = text.substr(4, 2);
        day = text.substr(6, 2);
    } else {
        return std::nullopt;
    }
    if (!all_digits(year) || !all_digits(month) || !all_digits(day))
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(digits(year)),
                                           std::chrono::month(static_cast<unsigned>(digits(month))),
                                           std::chrono::day(static_cast<unsigned>(digits(day)))};
    // Without this test 2026-02-30 would convert to 2026-03-02 instead of being turned down.
    if (!date.ok())
        return std::nullopt;
    return std::chrono::sys_days(date);
}

} // namespace feedgrab
