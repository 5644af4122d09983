#include "file_naming.h"

#include <algorithm>

namespace feedgrab {

std::string author_folder_name(const nlohmann::json &name, PathRules /*rules*/)
{
    if (!name.is_string())
        return {};
    std::string folder = name.get<std::string>();
    std::erase_if(folder, [](char c) { return c == '/' || c == '\\'; });
    if (folder == "." || folder == "..")
        return {};
    return folder;
}

} // namespace feedgrab
