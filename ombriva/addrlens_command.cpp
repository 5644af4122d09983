#include "addrlens_command.h"

#include "geolocation_reply.h"
#include "service_addresses.h"

#include <nlohmann/json.hpp>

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
    const auto fail = [&](const std::string &description) {
        std::string line = addrlens::failure_line(description);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        console.error(line);
        return kExitFailed;
    };

    http::Client client(options.client);
    const http::Limits limits{.total = addrlens::REQUEST_TIME_LIMIT};
    const http::Response echo = client.get(options.echo_url, limits);
    if (!echo.ok())
        return fail(echo.error);
    const http::Response geolocation = client.get(options.geolocation_url, limits);
    if (!geolocation.ok())
        return fail(geolocation.error);
    const addrlens::GeolocationReading reading = addrlens::read_geolocation(geolocation.body);
    if (!reading.ok())
        return fail(reading.error);

    if (options.json) {
        nlohmann::ordered_json object;
        object["address"] = echo.body;
        const auto reply = nlohmann::json::parse(geolocation.body, nullptr, false);
        for (const addrlens::ResultLine &line : addrlens::RESULT_LINES) {
            const auto found = reply.find(line.member);
            object[line.member] = found != reply.end() ? *found : nlohmann::json();
        }
        out << object.dump() << '\n' << std::flush;
        return kExitOk;
    }
    // The label shows the body exactly as received; a line end of its own is not doubled.
    out << "My IP : " << echo.body;
    if (echo.body.empty() || echo.body.back() != '\n')
        out << '\n';
    for (std::size_t i = 0; i < addrlens::RESULT_LINES.size(); ++i)
        out << addrlens::result_line(addrlens::RESULT_LINES[i], reading.values[i]);
    out << std::flush;
    return kExitOk;
}

} // namespace ombriva
