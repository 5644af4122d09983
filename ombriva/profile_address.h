#pragma once

// A profile as the command line or a --batch line names it: its ID, or the address of its page as a browser
// shows it ("https://www.kuaishou.com/profile/<ID>"), whose ID is taken.

#include <string>
#include <string_view>
#include <variant>

namespace ombriva {

struct ProfileWord {
    std::string id;
    bool from_address = false; // the word was a profile's address
};

// The profile that word names, or what is wrong with it: a word with "://" or a '/' in it is an address, which
// must be of a profile's page (a path of /profile/<ID>, a '/' after it, any query or fragment) on the service's
// host (with or without "www."), over http:// or https:// (or none). service_host: "www.kuaishou.com".
std::variant<ProfileWord, std::string> profile_of_word(std::string_view word, std::string_view service_host);

// The note that says which ID an address gave, for stderr.
std::string profile_address_note(const ProfileWord &profile, std::string_view word);

} // namespace ombriva
