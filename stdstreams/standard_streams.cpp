#include "standard_streams.h"

#include <cerrno>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace stdstreams {

ClosedStreams take_closed_streams() noexcept
{
    ClosedStreams closed;
#ifndef _WIN32
    bool *const was_closed[] = {&closed.in, &closed.out, &closed.err};
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF)
            continue;
        *was_closed[descriptor] = true;
        // The lowest free descriptor: this one, as those below it are open by now. Not closed on exec, so that
        // a program started from here finds the same.
        const int opened = ::open("/dev/null", (descriptor == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        if (opened >= 0 && opened != descriptor)
            ::close(opened);
    }
#endif
    return closed;
}

} // namespace stdstreams
