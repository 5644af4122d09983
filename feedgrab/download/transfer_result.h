#pragma once

// How the fetch or the save of one video ended, as a value; the log's words are made from it where
// the line is logged.

#include <string>
#include <utility>

namespace feedgrab {

enum class TransferEnd {
    Done,      // the whole video is in its file, or in place
    Failed,    // reason says why
    Cancelled, // a stop ended it: no failure, and nothing to say
    DiskFull,  // a write found no more room on the device: reason says where, room_error is ENOSPC or EDQUOT
};

struct TransferResult {
    TransferEnd end = TransferEnd::Done;
    std::string reason;
    int room_error = 0;

    bool done() const { return end == TransferEnd::Done; }
    bool cancelled() const { return end == TransferEnd::Cancelled; }

    static TransferResult failed(std::string reason) { return {TransferEnd::Failed, std::move(reason), 0}; }
    static TransferResult stopped() { return {TransferEnd::Cancelled, {}, 0}; }
    // A failure for want of room when error is ENOSPC or EDQUOT, else a plain one.
    static TransferResult failed(std::string reason, int room_error)
    {
        return {room_error != 0 ? TransferEnd::DiskFull : TransferEnd::Failed, std::move(reason), room_error};
    }
};

} // namespace feedgrab
