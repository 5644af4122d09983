#pragma once

// An Outcome in an assertion: a failed one shows how it ended and why.

#include "feedgrab/download/outcome.h"

#include <gtest/gtest.h>

namespace feedgrab_test {

inline testing::AssertionResult done(const feedgrab::Outcome &outcome)
{
    switch (outcome.end()) {
    case feedgrab::Outcome::End::Done:
        return testing::AssertionSuccess();
    case feedgrab::Outcome::End::Cancelled:
        return testing::AssertionFailure() << "stopped";
    case feedgrab::Outcome::End::Failed:
        return testing::AssertionFailure() << "failed: " << outcome.reason() << " (errno " << outcome.error() << ")";
    case feedgrab::Outcome::End::DiskFull:
        return testing::AssertionFailure() << "out of room: " << outcome.reason();
    }
    return testing::AssertionFailure() << "an end of no kind";
}

} // namespace feedgrab_test
