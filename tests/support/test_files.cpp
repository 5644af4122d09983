#include "test_files.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace testsupport {

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path &path, const std::string &content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> files_below(const fs::path &root)
{
    std::vector<std::string> files;
    if (!fs::exists(root))
        return files;
    for (const auto &item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file())
            files.push_back(fs::relative(item.path(), root).generic_string());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace testsupport
