/*
 * Runs the two requests of a lookup one after the other and writes the outcome as JSON text. A
 * failed step fills the error and ends the run, so an address already read stays in the returned
 * value. The JSON writer joins the texts prepared by read_geolocation and encodes just the names
 * and the address itself.
 */
#include "address_lookup.h"

#include <nlohmann/json.hpp>

namespace addrlens {

AddressLookup look_up_address(http::Client &client, const LookupServices &services,
                              const std::function<void(const std::string &address)> &on_address)
{
    AddressLookup lookup;
    const http::Response echo =
        client.get(services.echo_url, {.total = services.time_limit, .max_body_bytes = ECHO_BODY_LIMIT});
    if (!echo.ok()) {
        lookup.error = echo.error;
        return lookup;
    }
    lookup.address = echo.body;
    lookup.address_read = true;
    if (on_address)
        on_address(lookup.address);

    const http::Response geolocation =
        client.get(services.geolocation_url, {.total = services.time_limit, .max_body_bytes = GEOLOCATION_BODY_LIMIT});
    if (!geolocation.ok()) {
        lookup.error = geolocation.error;
        return lookup;
    }
    lookup.reading = read_geolocation(geolocation.body);
    // Copies an empty string on success, so the lookup is ok exactly when the reading is.
    lookup.error = lookup.reading.error;
    return lookup;
}

std::string address_json(const AddressLookup &lookup)
{
    using nlohmann::json;
    // The address is the echo's bytes as received: bytes that are not UTF-8 become U+FFFD.
    std::string text = "{";
    text += json(ADDRESS_MEMBER).dump();
    text += ':';
    text += json(lookup.address).dump(-1, ' ', false, json::error_handler_t::replace);
    for (std::size_t i = 0; i < RESULT_LINES.size(); ++i) {
        text += ',';
        text += json(RESULT_LINES[i].member).dump();
        text += ':';
        // Already JSON text: dumping it again would turn 37.38605 into a quoted string.
        text += lookup.reading.json_values[i];
    }
    text += '}';
    return text;
}

} // namespace addrlens
