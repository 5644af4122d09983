/*
 * Makes each folder a run writes into on its first use, sweeps it once, and at the end removes
 * those it made that are empty. A folder enters m_used only once it exists, so a failed one is
 * tried again.
 */
#include "run_folders.h"

#include "feedgrab/download/kept_part.h"

#include <system_error>

namespace feedgrab {

namespace fs = std::filesystem;

void RunFolders::prepare(const fs::path &folder, const fs::path &top, const NameTemplate *names)
{
    if (m_used.contains(folder))
        return;
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        // The folders missing above it, from the outermost: an output template may nest several.
        const fs::path within = top.lexically_normal();
        std::vector<fs::path> missing;
        // With top D and folder D/a/b, neither a nor b there, missing holds D/a; D itself is never
        // remembered.
        for (fs::path above = folder.parent_path();
             !above.empty() && above != above.parent_path() && !fs::is_directory(above, error);
             above = above.parent_path()) {
            if (above.lexically_normal() == within)
                break;
            missing.insert(missing.begin(), above);
            if (within.empty())
                break;
        }
        fs::create_directories(folder, error);
        // Asks the disk instead of error, since create_directories may fail after making some of
        // them.
        for (const fs::path &above : missing)
            if (fs::is_directory(above, error))
                m_made.push_back(above);
        if (!fs::is_directory(folder, error))
            return;
        m_made.push_back(folder);
    }
    m_used.insert(folder);
    if (names == nullptr)
        sweep_dead_parts(folder);
    else
        sweep_dead_parts(folder, [names](std::string_view name) { return names->may_name_any(name); });
}

void RunFolders::remove_empty_made()
{
    // Going backwards removes a folder before its parent, which may be empty only then.
    std::error_code ignored;
    // Only an empty folder can be removed.
    for (auto it = m_made.rbegin(); it != m_made.rend(); ++it)
        if (fs::is_directory(fs::symlink_status(*it, ignored)))
            fs::remove(*it, ignored);
    m_made.clear();
    m_used.clear();
}

} // namespace feedgrab
