#pragma once

// ombriva addrlens: the public address and its geolocation, as the window shows them.

#include "ombriva/command_line.h"
#include "ombriva/console.h"
#include "ombriva/option_table.h"

#include "httpsession/http_client.h"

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

// The words of "ombriva addrlens": its options' reads write into options.
Command addrlens_command(AddrlensOptions &options);

// The words after "addrlens"; note, when given, gets the note for stderr that the reading of the config file
// left (see parse_words).
Parsed<AddrlensOptions> parse_addrlens(const QStringList &args, std::string *note = nullptr);

// Exit status 0, or 1 when a lookup failed ("ombriva addrlens: " and why on stderr) or the result
// could not be written.
int run_addrlens(const AddrlensOptions &options, Console &console, std::ostream &out);

} // namespace ombriva
