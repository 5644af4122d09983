#pragma once

// One entry handed to the jobs that fetch a feed's videos several at once (see video_jobs.h): what it is,
// where its lines go, and how far it has come. Its fields are read and written under the jobs' lock, but
// `dropped`, which its own fetch reads as its bytes arrive.

#include "feedgrab/download/entry_download.h"
#include "feedgrab/download/ordered_log.h"
#include "feedgrab/download/save_budget.h"
#include "feedgrab/download/skip_order.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <string>

namespace feedgrab {

struct VideoJob {
    nlohmann::json entry;
    std::string text; // as the service wrote it, or ""
    int num = 0;
    int page = 0;                                  // of the download, the lookup's entries being on the first
    std::shared_ptr<const EntrySettings> settings; // its page's
    OrderedLog::Place place = 0;
    // An entry of the lookup's page waits, once fetched, until the download's first page takes it
    // (the same entry in the same place) or shows another one there.
    enum class Claim { Pending, Taken, Dropped };
    Claim claim = Claim::Taken;
    std::atomic<bool> dropped{false}; // Claim::Dropped, for its fetch
    bool started = false;
    bool ended = false;
    EntryResult result = EntryResult::Stopped;
    SkipOrder::TurnPtr turn; // with skip_existing
    bool faulted = false;    // its fault ended the run, and its line says so
    std::string hook_fault;  // what a hook called from within its fetch threw, by its own thread
    // With max_downloads, the place it holds until it ends (see save_budget.h).
    std::shared_ptr<SaveBudget> budget;
};

using VideoJobPtr = std::shared_ptr<VideoJob>;

} // namespace feedgrab
