// Output templates from the command line, filled with fields from the service.
#include "feedgrab/file_naming.h"
#include "feedgrab/name_template.h"
#include "feedgrab/video_path.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <variant>

namespace {

// Reads a template text and a set of fields from the input, then renders the standard template
// and, if the text parses, the parsed one under both path rules. The standard result is compared
// with video_file_name; the parsed one must give acceptable path parts and, under Posix rules,
// recognise its own file name.
void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Holds for one path component, folder or file; the limit counts bytes, not characters.
void require_a_name(const std::string &name)
{
    require(!name.empty() && name != "." && name != ".." && name.size() <= feedgrab::MAX_NAME_BYTES);
    require(name.find('/') == std::string::npos && name.find('\\') == std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string text = input.ConsumeRandomLengthString(200);
    feedgrab::NameFields fields;
    fields.num = input.ConsumeIntegralInRange<long long>(1, 100000);
    fields.author_name = input.ConsumeRandomLengthString(100);
    fields.caption = input.ConsumeRandomLengthString(200);
    fields.id = input.ConsumeRandomLengthString(50);
    fields.timestamp_ms = input.ConsumeIntegral<std::int64_t>();
    fields.likes = input.ConsumeRandomLengthString(50);
    fields.views = input.ConsumeRemainingBytesAsString();

    auto parsed = feedgrab::NameTemplate::parse(text);
    for (const auto rules : {feedgrab::PathRules::Posix, feedgrab::PathRules::Windows}) {
        std::string why;
        const auto standard = feedgrab::NameTemplate::standard().render(fields, rules, why);
        // The default names a video as every run did.
        if (standard)
            require(standard->file_name == feedgrab::video_file_name(fields.num, fields.caption, fields.id, rules));
        // Null when the text did not parse. Tested only here, so that the standard template is
        // checked for such inputs too.
        const auto *names = std::get_if<feedgrab::NameTemplate>(&parsed);
        if (names == nullptr)
            continue;
        // A template that parsed may still fail to render with these fields, which is no error
        // here.
        const auto path = names->render(fields, rules, why);
        if (!path)
            continue;
        for (const std::string &folder : path->folders)
            require_a_name(folder);
        require_a_name(path->file_name);
        // A saved video is found again by its template.
        if (rules == feedgrab::PathRules::Posix) {
            // Matched first with the fields that made the name, then without any.
            require(names->may_name(path->file_name, fields, rules));
            require(names->may_name_any(path->file_name));
        }
    }
    return 0;
}
