#pragma once

// How many more videos a run may save, over all its profiles (DownloadOptions::max_downloads). An entry
// takes a place before it is handed out to be fetched and gives it back as it ends, spent when its video was
// saved: no more entries are under way than the run may still save, so that those saved are the first of the
// feed that could be, whatever the number of jobs, and none is fetched to be thrown away.

#include <mutex>

namespace feedgrab {

// From any thread.
class SaveBudget {
public:
    explicit SaveBudget(int most) : m_most(most) {}

    // A place for one more entry; false while every place is taken or spent.
    bool take();
    // The place of an entry that has ended; saved spends it.
    void give_back(bool saved);
    // Every place taken is given back unspent: once no entry is under way, as a walk ends.
    void clear_taken();
    // Every place taken or spent: what is under way has to end before another entry may go.
    bool full() const;
    // As many videos saved as the run may save.
    bool spent() const;
    int most() const { return m_most; }

private:
    const int m_most;
    mutable std::mutex m_mutex;
    int m_saved = 0;
    int m_taken = 0;
};

} // namespace feedgrab
