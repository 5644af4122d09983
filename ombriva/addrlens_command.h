#pragma once

// ombriva addrlens [--json] [--timeout SECONDS] [--proxy URL]: the public address and its geolocation, as the
// window shows them.

#include "command_line.h"
#include "console.h"

#include "http_client.h"

#include <QStringList>

#include <chrono>
#include <string>

namespace ombriva {

struct AddrlensOptions {
    bool json = false;
    std::chrono::milliseconds timeout{0}; // of each request
    std::string echo_url;                 // OMBRIVA_ECHO_URL moves it, for tests only
    std::string geolocation_url;          // OMBRIVA_GEOLOCATION_URL moves it, for tests only
    http::ClientOptions client;           // OMBRIVA_CA_FILE, for tests only
};

// The words after "addrlens".
Parsed<AddrlensOptions> parse_addrlens(const QStringList &args);

// Exit status 0, or 1 when a lookup failed ("ombriva addrlens: " and why on stderr) or the result
// could not be written.
int run_addrlens(const AddrlensOptions &options, Console &console, std::ostream &out);

} // namespace ombriva
