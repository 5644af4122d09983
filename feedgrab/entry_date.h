#pragma once

// When a feed entry was posted, as its photo's timestamp says, and the days of the UTC calendar that a
// download's date limits are given in ("2026-12-01" or "20261201").

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace feedgrab {

using PostTime = std::chrono::sys_time<std::chrono::milliseconds>;

// The service counts milliseconds since 1970; a timestamp below this one counts seconds instead (10^11 ms
// fall in 1973, 10^11 s in the year 5138).
inline constexpr std::int64_t SECONDS_TIMESTAMP_BELOW = 100'000'000'000;

// The moment a timestamp gives: a whole number from 0 (a JSON number, or up to 15 digits as text) of
// milliseconds, or of seconds below SECONDS_TIMESTAMP_BELOW; nothing for anything else, or past the year 9999.
std::optional<PostTime> read_post_time(const nlohmann::json &timestamp);
// The moment that photo.timestamp of the entry gives (see read_post_time); nothing when it has none.
std::optional<PostTime> entry_time(const nlohmann::json &feed);

// The UTC day of a moment.
std::chrono::sys_days day_of(PostTime time);
// "2026-12-01"
std::string day_text(std::chrono::sys_days day);
// The day that "2026-12-01" or "20261201" names (a year of four digits); nothing for any other text, or a day
// that the calendar does not have ("2026-02-30").
std::optional<std::chrono::sys_days> read_day(std::string_view text);

} // namespace feedgrab
