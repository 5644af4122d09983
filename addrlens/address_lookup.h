#pragma once

// The whole address lookup, without a window: the echo request for the address and
// the geolocation request for its ten values, as the window and the command line run it.

#include "addrlens/geolocation_reply.h"
#include "addrlens/service_addresses.h"
#include "httpsession/http_client.h"

#include <chrono>
#include <functional>
#include <string>

namespace addrlens {

struct LookupServices {
    std::string echo_url = ECHO_SERVICE_URL;
    std::string geolocation_url = GEOLOCATION_SERVICE_URL;
    std::chrono::milliseconds time_limit = REQUEST_TIME_LIMIT; // of each of the two requests
};

struct AddressLookup {
    // Empty on success; otherwise the description of the failure that ended the lookup.
    std::string error;
    // The echo body exactly as received (a line break at its end stays); empty when the
    // echo request failed.
    std::string address;
    bool address_read = false;
    GeolocationReading reading; // read only when the address was

    bool ok() const { return error.empty(); }
};

// Asks the echo service, then the geolocation service, each within the services' time limit and the
// body limits ECHO_BODY_LIMIT and GEOLOCATION_BODY_LIMIT; the first failure ends the
// lookup. on_address, when given, sees the address as soon as it has arrived, before
// the geolocation request is made.
AddressLookup look_up_address(http::Client &client, const LookupServices &services = {},
                              const std::function<void(const std::string &address)> &on_address = {});

// The member that holds the echoed address in address_json.
inline constexpr const char *ADDRESS_MEMBER = "ip";

// A successful lookup as one JSON object on one line, without a line end: the address
// under ADDRESS_MEMBER, then the ten values under the geolocation reply's own member
// names in the order of RESULT_LINES (see GeolocationReading::json_values).
std::string address_json(const AddressLookup &lookup);

} // namespace addrlens
