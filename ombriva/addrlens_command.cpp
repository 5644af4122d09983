#include "addrlens_command.h"

#include "address_lookup.h"

namespace ombriva {

Parsed<AddrlensOptions> parse_addrlens(const QStringList &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shows the machine's public address and ten lines of its geolocation, as addrlens does."));
    const QCommandLineOption json(
        QStringLiteral("json"), QStringLiteral("One JSON object: the address and the ten values, numbers as numbers."));
    parser.addOption(json);
    if (auto finished = parse_words(parser, args, "addrlens", "ombriva addrlens [--json]"))
        return *finished;
    if (!parser.positionalArguments().isEmpty())
        return mistake("addrlens", "unexpected argument '" + parser.positionalArguments().front().toStdString() + "'");

    AddrlensOptions options;
    options.json = parser.isSet(json);
    options.echo_url = environment_or("OMBRIVA_ECHO_URL", addrlens::ECHO_SERVICE_URL);
    options.geolocation_url = environment_or("OMBRIVA_GEOLOCATION_URL", addrlens::GEOLOCATION_SERVICE_URL);
    options.client.ca_file = environment_or("OMBRIVA_CA_FILE", "");
    return options;
}

int run_addrlens(const AddrlensOptions &options, Console &console, std::ostream &out)
{
    http::Client client(options.client);
    const addrlens::AddressLookup lookup =
        addrlens::look_up_address(client, {.echo_url = options.echo_url, .geolocation_url = options.geolocation_url});
    if (!lookup.ok()) {
        std::string line = addrlens::failure_line(lookup.error);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        console.error(line);
        return EXIT_FAILED;
    }
    if (options.json) {
        out << addrlens::address_json(lookup) << '\n' << std::flush;
        return EXIT_OK;
    }
    // The label shows the body exactly as received; a line end of its own is not doubled.
    out << "My IP : " << lookup.address;
    if (lookup.address.empty() || lookup.address.back() != '\n')
        out << '\n';
    for (std::size_t i = 0; i < addrlens::RESULT_LINES.size(); ++i)
        out << addrlens::result_line(addrlens::RESULT_LINES[i], lookup.reading.values[i]);
    out << std::flush;
    return EXIT_OK;
}

} // namespace ombriva
