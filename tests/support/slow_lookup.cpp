/*
 * Replaces the process's getaddrinfo so that lookups of one host name block until a test lets them
 * go. The object and the function meet only in one shared state: a hold flag and a count of
 * blocked lookups, under one mutex. Its condition variable is signalled when a lookup enters or
 * leaves and on release.
 */
#include "slow_lookup.h"

#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace testsupport {

namespace {

struct LookupState {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    int blocked = 0;
};

LookupState &state()
{
    static LookupState lookups;
    return lookups;
}

using GetAddrInfo = int (*)(const char *, const char *, const addrinfo *, addrinfo **);

} // namespace

SlowLookup::SlowLookup()
{
    const std::lock_guard lock(state().mutex);
    state().held = true;
}

SlowLookup::~SlowLookup()
{
    // Comes before the lock because release() takes the same mutex, which is not recursive.
    release();
    std::unique_lock lock(state().mutex);
    // Lets woken lookups leave first: one still waiting when a next SlowLookup sets held again
    // would stay blocked.
    state().changed.wait_for(lock, std::chrono::seconds(60), [] { return state().blocked == 0; });
}

bool SlowLookup::wait_for_lookup(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(state().mutex);
    return state().changed.wait_for(lock, timeout, [] { return state().blocked > 0; });
}

int SlowLookup::blocked() const
{
    const std::lock_guard lock(state().mutex);
    return state().blocked;
}

void SlowLookup::release()
{
    const std::lock_guard lock(state().mutex);
    state().held = false;
    state().changed.notify_all();
}

} // namespace testsupport

// Over the C library's own, for libcurl's lookups too.
extern "C" int getaddrinfo(const char *node, const char *service, const addrinfo *hints, addrinfo **result)
{
    using testsupport::state;
    if (node != nullptr && std::strcmp(node, testsupport::SLOW_LOOKUP_HOST) == 0) {
        std::unique_lock lock(state().mutex);
        ++state().blocked;
        state().changed.notify_all();
        state().changed.wait(lock, [] { return !state().held; });
        --state().blocked;
        state().changed.notify_all();
        return EAI_NONAME;
    }
    // RTLD_NEXT finds the definition after this one, so the call does not come back here.
    static const auto system_lookup = reinterpret_cast<testsupport::GetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return system_lookup != nullptr ? system_lookup(node, service, hints, result) : EAI_SYSTEM;
}
