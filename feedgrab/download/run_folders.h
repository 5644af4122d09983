#pragma once

// The folders a download run writes into. Each is made (when missing) and tidied of what killed
// runs left there once, before the entries going into it are handed out; none goes while the run
// lives, since another job's temporary file, which has no name yet, may be in it; at the end of
// the run an empty folder that the run made goes once.

#include "feedgrab/name_template.h"

#include <filesystem>
#include <set>
#include <vector>

namespace feedgrab {

// Used from one thread at a time.
class RunFolders {
public:
    // The first time the run uses folder: makes it and its parent when missing, remembering which
    // it made, and removes what dead runs left at temporary names in it (see remove_dead_parts). A
    // folder that cannot be made is tried again by the next entry, and its video's own file then
    // says why.
    // Of the missing folders above it, those below top are made and remembered; without top, its parent alone.
    // With names, the sweep takes only what could be the temporary files of the videos it names.
    void prepare(const std::filesystem::path &folder, const std::filesystem::path &top = {},
                 const NameTemplate *names = nullptr);

    // At the end of the run: removes each folder that prepare made and that is empty now, an
    // author's folder before Downloads, and forgets them all.
    void remove_empty_made();

private:
    std::set<std::filesystem::path> m_used;
    std::vector<std::filesystem::path> m_made; // in the order made: a parent before its folders
};

} // namespace feedgrab
