#pragma once

// The videos that a simulated run (DownloadOptions::simulate) would have saved so far, by their cleaned IDs:
// a later entry of one of them is skipped as a real run would skip it, found in its folder or the archive.

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace feedgrab {

// From any thread.
class SimulatedSaves {
public:
    // The video of id would be saved as name (a file name in its folder).
    void add(const std::string &id, const std::string &name);
    // The name that a video of id would have been saved as; nothing when none was.
    std::optional<std::string> name_of(const std::string &id) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_names;
};

} // namespace feedgrab
