#pragma once

// The standard descriptors a program starts with. One that a shell left closed (">&-", "2>&-") is taken by
// /dev/null before the program opens anything, so that no file, pipe or socket of the program's own lands at
// 0, 1 or 2 and is read or written as if it were the stream.

namespace stdstreams {

// Which of stdin, stdout and stderr were closed when the program started.
struct ClosedStreams {
    bool in = false;
    bool out = false;
    bool err = false;
};

// Opens /dev/null at each of the descriptors 0, 1 and 2 that is closed, for the other way than the stream is
// used (stdin for writing, stdout and stderr for reading), so that a read of stdin or a write to stdout or
// stderr still fails as on the closed descriptor. The first call in main, before any library or thread opens a
// file. Which ones were closed.
ClosedStreams take_closed_streams() noexcept;

} // namespace stdstreams
