#pragma once

// The JSON of feed entries and reply pages, as the service sends them.

#include <nlohmann/json.hpp>

#include <string>

namespace feedgrab_test {

// One feed entry with the members that the lookup and the download read, and a few that
// they do not.
nlohmann::json video_entry(const nlohmann::json &author_name, const std::string &caption, const std::string &photo_url,
                           const std::string &photo_id, const nlohmann::json &likes = 1,
                           const nlohmann::json &views = 2);

// A video_entry captioned "caption of <photo_id>", with the counts "1" and "2" as text.
nlohmann::json feed_entry(const nlohmann::json &author_name, const std::string &photo_id = "p1",
                          const std::string &photo_url = "");

// A reply body with the given feeds and the cursor of the next page.
std::string page_body(const nlohmann::json &feeds, const std::string &next_cursor);

} // namespace feedgrab_test
