// A JSON body from outside, read with its bounds: what the JSON reader alone reads comes out the
// same (numbers past a double aside), every text read is valid UTF-8, and what is read is written
// back to a text that reads the same again.
#include "jsonread/bounded_json.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using json = nlohmann::json;

// The JSON reader's tree against ours: where ours keeps a raw number, the reader rounded it.
bool same(const json &plain, const json &read)
{
    if (jsonread::is_raw_number(read))
        return plain.is_number_float();
    if (plain.type() != read.type() || plain.size() != read.size())
        return false;
    if (plain.is_object()) {
        for (auto it = plain.begin(); it != plain.end(); ++it)
            if (!read.contains(it.key()) || !same(it.value(), read.at(it.key())))
                return false;
        return true;
    }
    if (plain.is_array()) {
        for (std::size_t i = 0; i < plain.size(); ++i)
            if (!same(plain[i], read[i]))
                return false;
        return true;
    }
    return plain == read;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view body(reinterpret_cast<const char *>(data), size);
    const jsonread::Reading reading = jsonread::read(body);
    const json plain = json::parse(body, nullptr, false);
    if (!reading.ok()) {
        if (!reading.value.is_null() || (!plain.is_discarded() && reading.error != jsonread::TOO_DEEP_ERROR))
            std::abort();
        return 0;
    }
    if (!plain.is_discarded() && !same(plain, reading.value))
        std::abort();
    try {
        // Strict: a text that is no UTF-8 throws.
        (void)reading.value.dump();
    } catch (const json::type_error &) {
        std::abort();
    }
    const jsonread::Reading again = jsonread::read(jsonread::to_text(reading.value));
    if (!again.ok() || again.value != reading.value)
        std::abort();
    if (!jsonread::read(body, {.keep_fraction_texts = true}).ok())
        std::abort();
    return 0;
}
