#pragma once

// With skip_existing (or an archive), the order in which the entries of one video decide whether it is
// saved already: an entry whose video ID was handed over earlier in the run, into the same folder, waits
// before it looks for a saved video until that earlier entry is done with, so that it sees what one job at
// a time would have seen. Used under the lock of the jobs that own it.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace feedgrab {

struct EntrySettings;

class SkipOrder {
public:
    // An entry's author folder and cleaned video ID.
    using Key = std::pair<std::filesystem::path, std::string>;

    // An entry's place in that order.
    struct Turn {
        Key key;
        // The entry of the same key handed over before it, until that one is done with.
        std::shared_ptr<Turn> before;
        bool done = false; // the entry ended, or was dropped before it started
    };
    using TurnPtr = std::shared_ptr<Turn>;

    // The key of an entry that skip_existing or the archive looks for; nothing for one whose folder or ID
    // cannot be read, or when neither looks.
    static std::optional<Key> key_of(const nlohmann::json &entry, const EntrySettings &settings);

    // The turn of an entry handed over now: after the last one of its key that is not done with.
    TurnPtr hand_over(Key key);
    // Whether the turn and every one it waits for are done with (a null turn is).
    static bool done_with(const Turn *turn);
    // Once a turn is done with: its key goes, unless a later entry has it.
    void forget(const TurnPtr &turn);
    // Every key goes: the run's entries are all done with.
    void clear() { m_last.clear(); }

private:
    std::map<Key, TurnPtr> m_last; // the last entry handed over for each key, until it is done with
};

} // namespace feedgrab
