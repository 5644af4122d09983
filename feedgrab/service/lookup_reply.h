#pragma once

// What a lookup fetched, kept for the download that follows it so that it does not ask again
// (RunHooks::reuse_lookup_reply).

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace feedgrab {

struct LookupReply {
    std::string cursor;                   // the page asked for
    nlohmann::json page;                  // its reply, read as JSON
    std::vector<std::string> entry_texts; // its entries as the service wrote them, when write_info keeps them
    bool warmed_up = false;               // both warm-up pages answered before it
};

} // namespace feedgrab
