#pragma once

// Reading a JSON body from outside: its nesting is bounded before any tree is built, and a
// number that a double cannot hold keeps the text the body wrote.
//
// Such a number is a raw number in the tree: a binary value of RAW_NUMBER_SUBTYPE that holds
// the number's text, so that it goes along when a part of the tree is copied. The JSON reader
// alone refuses a number past a double's range (1e400), valid JSON though it is, and turns an
// integer past 64 bits (18446744073709551616) into a rounded double.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace jsonread {

// Real replies nest a few levels; a deeper value is refused before anything walks it.
inline constexpr int MAX_NESTING = 128;

// The top-level object or array is level 1.
inline constexpr const char *TOO_DEEP_ERROR = "the reply nests deeper than 128 levels";

struct ReadOptions {
    // Every number written with a fraction or an exponent becomes a raw number too, for a
    // reader that shows numbers as the body wrote them.
    bool keep_fraction_texts = false;
    // The member names from the top-level object down to an array (["data", "list"] for
    // {"data":{"list":[...]}}): each element of that array that is an object is kept as the bytes the
    // body wrote for it, in Reading::kept_texts. Empty: nothing is kept.
    std::vector<std::string> kept_array;
};

struct [[nodiscard]] Reading {
    nlohmann::json value; // null unless the body was read
    std::string error;    // empty when it was; else the JSON reader's own message, or TOO_DEEP_ERROR
    // One text for each element of the kept array, in order: an object's bytes as the body wrote them,
    // "" for any other element. Of the last such array when a name repeats, as the value keeps it.
    std::vector<std::string> kept_texts;

    bool ok() const { return error.empty(); }
};

// Reads a whole body: one pass over its bytes for the nesting, the numbers past a double and the
// texts' repairs, then the tree. Each byte of a text (a member name too) that is not part of valid
// UTF-8, and each escape of half a surrogate pair ("\ud83d" alone), is read as U+FFFD, in the value
// and in the kept texts alike; a body that needs no repair is not copied.
Reading read(std::string_view body, const ReadOptions &options = {});

inline constexpr nlohmann::json::binary_t::subtype_type RAW_NUMBER_SUBTYPE = 0x4E;

// A raw number of the given text, which must be a JSON number.
nlohmann::json raw_number(std::string_view text);
bool is_raw_number(const nlohmann::json &value);
// The text of a raw number; "" for any other value.
std::string raw_number_text(const nlohmann::json &value);

// The value as JSON on one line: raw numbers as their text, the bytes of a text that are no
// UTF-8 as U+FFFD.
std::string to_text(const nlohmann::json &value);

} // namespace jsonread
