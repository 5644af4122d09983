// The folder and file names that a download makes from an author name, a caption and a video ID.
#include "feedgrab/feed_reply.h"
#include "feedgrab/file_naming.h"
#include "feedgrab/video_path.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

namespace {

// Splits the input into a number, an author, a caption and an ID, builds file and folder names
// from them under both path rules, and aborts through this check when a result breaks a rule.
// Nothing touches the disk: the working directory is only a prefix for the paths.
void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const long long number = input.ConsumeIntegralInRange<long long>(1, 100000);
    const std::string author = input.ConsumeRandomLengthString(200);
    const std::string caption = input.ConsumeRandomLengthString(400);
    // Takes whatever is left, so it has to come last.
    const std::string id = input.ConsumeRemainingBytesAsString();
    const std::filesystem::path working_dir = "/work dir";

    for (const auto rules : {feedgrab::PathRules::Posix, feedgrab::PathRules::Windows}) {
        const std::string name = feedgrab::video_file_name(number, caption, id, rules);
        require(name.find('/') == std::string::npos && name.find('\\') == std::string::npos);
        // The size test keeps size() - 4 from wrapping around; the bare four bytes ".mp4" would
        // pass.
        require(name.size() >= 4 && name.compare(name.size() - 4, 4, ".mp4") == 0);
        if (rules == feedgrab::PathRules::Windows)
            require(name.find_first_of(":*?\"<>|") == std::string::npos);
        // An author may yield no folder; the file name has been checked by then.
        const auto folder = feedgrab::video_folder(working_dir, nlohmann::json(author), rules);
        if (folder) {
            require(feedgrab::directly_inside(working_dir / "Downloads", *folder));
            require(feedgrab::directly_inside(*folder, *folder / feedgrab::utf8_path(name)));
        }
        const std::string lookup = feedgrab::author_folder_name(nlohmann::json(author), rules);
        // "." and ".." hold no separator, so they need tests of their own.
        require(lookup != "." && lookup != ".." && lookup.find_first_of("/\\") == std::string::npos);
    }
    (void)feedgrab::clean_caption(caption);
    (void)feedgrab::count_text(nlohmann::json(caption));
    return 0;
}
