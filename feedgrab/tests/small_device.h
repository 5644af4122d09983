#pragma once

// A device with room for a given number of bytes of video files, for the tests of full disks.

#include "feedgrab/download/part_file.h"

#include <cerrno>
#include <cstddef>
#include <filesystem>

namespace feedgrab_test {

// A device with room for this many bytes of video files, for as long as it lives; a write that does not
// fit fails with ENOSPC, as the system's does.
class SmallDevice {
public:
    explicit SmallDevice(std::size_t room)
    {
        feedgrab::set_write_fault([left = room](const std::filesystem::path &, std::size_t bytes) mutable {
            if (bytes > left)
                return ENOSPC;
            left -= bytes;
            return 0;
        });
    }
    ~SmallDevice() { feedgrab::set_write_fault({}); }
    SmallDevice(const SmallDevice &) = delete;
    SmallDevice &operator=(const SmallDevice &) = delete;
};

} // namespace feedgrab_test
