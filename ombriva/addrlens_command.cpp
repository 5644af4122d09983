#include "addrlens_command.h"

#include "addrlens/address_lookup.h"
#include "ombriva/connection_faults.h"
#include "ombriva/plain_text.h"
#include "ombriva/secret_mask.h"

namespace ombriva {

Command addrlens_command(AddrlensOptions &options)
{
    return {
        .name = "addrlens",
        .description =
            QStringLiteral("Shows the machine's public address and ten lines of its geolocation, as addrlens does."),
        .arguments = {},
        .options =
            {
                {
                    .names = {QStringLiteral("json")},
                    .help = QStringLiteral("One JSON object: the address and the ten values, numbers as numbers."),
                    .read = set_flag(options.json),
                },
                timeout_option(addrlens::REQUEST_TIME_LIMIT, options.timeout),
                proxy_option(options.client.proxy),
            },
        .note = "The [addrlens] section of the config file may set --json, --timeout and\n"
                "--proxy. Without --proxy, libcurl takes the proxy from the environment\n"
                "(https_proxy, http_proxy, ALL_PROXY, NO_PROXY).",
    };
}

Parsed<AddrlensOptions> parse_addrlens(const QStringList &args, std::string *note)
{
    AddrlensOptions options;
    options.timeout = addrlens::REQUEST_TIME_LIMIT;
    const Command command = addrlens_command(options);
    QCommandLineParser parser;
    ConfigOrigins origins;
    if (auto finished = parse_words(parser, command, args, origins))
        return *finished;
    if (note != nullptr)
        *note = origins.note;
    if (!parser.positionalArguments().isEmpty())
        return mistake("addrlens", "unexpected argument " + quoted(parser.positionalArguments().front()));
    if (auto finished = read_options(parser, command, origins))
        return *finished;
    options.echo_url = environment_or("OMBRIVA_ECHO_URL", addrlens::ECHO_SERVICE_URL);
    options.geolocation_url = environment_or("OMBRIVA_GEOLOCATION_URL", addrlens::GEOLOCATION_SERVICE_URL);
    options.client.ca_file = environment_or("OMBRIVA_CA_FILE", "");
    return options;
}

int run_addrlens(const AddrlensOptions &options, Console &console, std::ostream &out)
{
    console.hide(run_secrets(options.client.proxy));
    http::Client client(options.client);
    addrlens::LookupServices services{.echo_url = options.echo_url, .geolocation_url = options.geolocation_url};
    if (options.timeout.count() > 0)
        services.time_limit = options.timeout;
    const addrlens::AddressLookup lookup = addrlens::look_up_address(client, services);
    if (!lookup.ok()) {
        // A reply that is not JSON is told by what came instead, not by the JSON reader's message.
        if (!lookup.reading.not_json.empty()) {
            console.error("ombriva addrlens: " + lookup.reading.not_json);
            return EXIT_FAILED;
        }
        // With what to check when the network or a proxy is in the way, as feedgrab says it.
        ConnectionFaults faults(masked_proxy(options.client.proxy));
        console.error(std::string("ombriva addrlens: ") +
                      (lookup.address_read ? "the geolocation lookup failed: " : "the address lookup failed: ") +
                      faults.shown(lookup.error).value_or(lookup.error));
        return EXIT_FAILED;
    }
    if (options.json) {
        out << addrlens::address_json(lookup) << '\n';
        return console.checked(EXIT_OK, "ombriva addrlens");
    }
    // The label shows the body as received, with its control characters made visible; a line end
    // of its own is not doubled.
    std::string_view address = lookup.address;
    if (!address.empty() && address.back() == '\n')
        address.remove_suffix(1);
    out << "My IP : " << visible_text(address) << '\n';
    for (std::size_t i = 0; i < addrlens::RESULT_LINES.size(); ++i) {
        std::string line = addrlens::result_line(addrlens::RESULT_LINES[i], lookup.reading.values[i]);
        line.pop_back(); // its line feed
        out << visible_text(line) << '\n';
    }
    return console.checked(EXIT_OK, "ombriva addrlens");
}

} // namespace ombriva
