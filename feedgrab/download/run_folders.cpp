#include "run_folders.h"

#include "feedgrab/download/kept_part.h"

#include <system_error>

namespace feedgrab {

namespace fs = std::filesystem;

void RunFolders::prepare(const fs::path &folder)
{
    if (m_used.contains(folder))
        return;
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        const fs::path parent = folder.parent_path();
        const bool parent_missing = !fs::is_directory(parent, error);
        fs::create_directories(folder, error);
        if (parent_missing && fs::is_directory(parent, error))
            m_made.push_back(parent);
        if (!fs::is_directory(folder, error))
            return;
        m_made.push_back(folder);
    }
    m_used.insert(folder);
    sweep_dead_parts(folder);
}

void RunFolders::remove_empty_made()
{
    std::error_code ignored;
    // Only an empty folder can be removed.
    for (auto it = m_made.rbegin(); it != m_made.rend(); ++it)
        if (fs::is_directory(fs::symlink_status(*it, ignored)))
            fs::remove(*it, ignored);
    m_made.clear();
    m_used.clear();
}

} // namespace feedgrab
