/*
 * Builds the JSON that the feed tests parse or serve: feed_entry fills in video_entry's arguments,
 * and page_body puts an array of such entries into the nesting of a reply and dumps it to text.
 */
#include "feed_entry_json.h"

namespace feedgrab_test {

nlohmann::json video_entry(const nlohmann::json &author_name, const std::string &caption, const std::string &photo_url,
                           const std::string &photo_id, const nlohmann::json &likes, const nlohmann::json &views)
{
    return {
        {"type", 1},
        {"author", {{"id", "a1"}, {"name", author_name}}},
        {"photo",
         {{"id", photo_id},
          {"caption", caption},
          {"photoUrl", photo_url},
          {"likeCount", likes},
          {"viewCount", views},
          {"duration", 1000}}},
    };
}

nlohmann::json feed_entry(const nlohmann::json &author_name, const std::string &photo_id, const std::string &photo_url)
{
    return video_entry(author_name, "caption of " + photo_id, photo_url, photo_id, "1", "2");
}

std::string page_body(const nlohmann::json &feeds, const std::string &next_cursor)
{
    // dump throws on text that is not UTF-8, so a test that wants broken bytes in a body has to
    // put them in after this call.
    return nlohmann::json{
        {"data", {{"visionProfilePhotoList", {{"result", 1}, {"feeds", feeds}, {"pcursor", next_cursor}}}}}}
        .dump();
}

} // namespace feedgrab_test
