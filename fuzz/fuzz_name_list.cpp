// Lines of a name-frequency list, as the picker reads them from a file.
#include "rollcall/rosterpick/list_index.h"
#include "rollcall/rosterpick/rosterpick.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("fuzz_name_list." + std::to_string(::getpid()));
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    rosterpick::ListIndex list(file);
    for (const double x : {0.0, 0.5, 12.25, 45.0, 89.999999})
        for (const bool capitalise : {false, true}) {
            // One draw, and the same draw as a run of many makes it: both give the same name or both fail.
            std::string name;
            bool failed = false;
            try {
                list.pick(x, capitalise, name);
            } catch (const rosterpick::PickError &) {
                failed = true;
            }
            std::string held;
            bool held_failed = false;
            try {
                const auto lock = list.hold();
                list.append_line(list.locate(x), capitalise, held);
            } catch (const rosterpick::PickError &) {
                held_failed = true;
            }
            if (failed != held_failed || name != held)
                std::abort();
        }
    return 0;
}
