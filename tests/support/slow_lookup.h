#pragma once

// A name lookup that blocks: an executable linked with this library has its own getaddrinfo, which libcurl's
// lookups reach too. A lookup of SLOW_LOOKUP_HOST waits while a SlowLookup holds it, then finds no such host;
// every other name goes to the system's getaddrinfo.

#include <chrono>

namespace testsupport {

inline constexpr const char *SLOW_LOOKUP_HOST = "slow-lookup.test";

// Holds every lookup of SLOW_LOOKUP_HOST for as long as it lives or until release(). One at a time.
class SlowLookup {
public:
    SlowLookup();
    // Releases the lookups and waits (a generous while) for them to return.
    ~SlowLookup();
    SlowLookup(const SlowLookup &) = delete;
    SlowLookup &operator=(const SlowLookup &) = delete;

    // True once a lookup is blocked in it; false when none is after timeout.
    bool wait_for_lookup(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
    // The lookups of the name blocked now.
    int blocked() const;
    // Lets the lookups of the name go on, now and later.
    void release();
};

} // namespace testsupport
