#pragma once

// How a step of the engine ended, as a value: a step on a video's temporary file, a record in the download
// archive, the fetch and the save of a video. Done, stopped, or failed with why (the words of its log line)
// and the system's error when a call gave one; a failure for want of room on the device is one of its own.
// The log's words are made from it where the line is logged.

#include <string>
#include <utility>

namespace feedgrab {

// True for the system's errors that say the file's device has no more room: ENOSPC, EDQUOT.
bool out_of_room(int error);

class [[nodiscard]] Outcome {
public:
    enum class End {
        Done,      // the step was done: the bytes written, the line recorded, the video whole or in place
        Failed,    // reason says why
        Cancelled, // a stop ended it: no failure, and nothing to say
        DiskFull,  // a write found no more room on the device: reason says where, error is ENOSPC or EDQUOT
    };

    // Done.
    Outcome() = default;
    // Failed for reason; error: the system's (errno) when a call failed, else 0. DiskFull when it is ENOSPC or
    // EDQUOT.
    static Outcome failed(std::string reason, int error = 0)
    {
        return Outcome(out_of_room(error) ? End::DiskFull : End::Failed, std::move(reason), error);
    }
    static Outcome stopped() { return Outcome(End::Cancelled, {}, 0); }

    End end() const { return m_end; }
    bool done() const { return m_end == End::Done; }
    bool cancelled() const { return m_end == End::Cancelled; }
    // "" when done or stopped.
    const std::string &reason() const { return m_reason; }
    // The errno of the call that failed; 0 when none did.
    int error() const { return m_error; }

private:
    Outcome(End end, std::string reason, int error) : m_end(end), m_reason(std::move(reason)), m_error(error) {}

    End m_end = End::Done;
    std::string m_reason;
    int m_error = 0;
};

} // namespace feedgrab
