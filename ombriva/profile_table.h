#pragma once

// The table that ends a feedgrab run of several profiles: one line a profile, with its author folder,
// its counts and its result.

#include "ombriva/console.h"

#include <optional>
#include <string>
#include <vector>

namespace ombriva {

// What a profile's run with a list of failed videos did with them.
struct PendingCells {
    int retried = 0;
    int still_failing = 0;
    int pending = 0;               // left in the list (the end event's alone)
    std::vector<std::string> gone; // no longer in the feed (the end event's alone)
};

// One line of the table that ends a run of several profiles.
struct ProfileRow {
    std::string profile;
    std::string folder = "-"; // the author's folder, once the lookup found it
    int saved = 0;
    int skipped = 0;
    int failed = 0;
    std::optional<PendingCells> pending; // with --archive
    std::optional<int> hooks_failed;     // with --exec: the hooks that failed or ran past their time
    std::string result;
};

// "profile  author folder  saved  skipped  failed  result", each column as wide as its widest cell; with
// "retried  still failing" and "hooks failed" before the result when a row has them.
void print_table(Console &console, const std::vector<ProfileRow> &rows);

} // namespace ombriva
