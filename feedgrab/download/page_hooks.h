#pragma once

// What a walk of the feed hands its lines and pages to: the download engine of a run, one video after
// the other on the walk's own thread (the window's), or several at once (VideoJobs::page_hooks).

#include "feedgrab/download/entry_download.h"
#include "feedgrab/download/run_log.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <utility>

namespace feedgrab {

using PageHandler = std::function<void(const nlohmann::json &feeds, DownloadRun &run)>;

struct PageHooks {
    RunLog log; // a line of the walk's; called from the worker
    // What a download run does with a page that has entries.
    PageHandler handle_page = download_page;
    // For a handle_page that returns before the page's videos are in: waits until every one handed
    // over is, and brings the run's counts and its stop up to date. A download run calls it before it
    // says how it ended.
    std::function<void(DownloadRun &run)> settle;
    // What a lookup does with the entries of the page it found, before it returns.
    PageHandler lookup_page;
};

// One job in feed order on the walk's thread: each page's entries are downloaded one after the other
// before the walk asks for the next page, and each line goes to log as it comes.
inline PageHooks in_feed_order(RunLog log)
{
    return PageHooks{.log = std::move(log), .handle_page = download_page, .settle = {}, .lookup_page = {}};
}

} // namespace feedgrab
