#pragma once

// The program's stdout and stderr: a stream buffer over a descriptor that keeps the system's reason when a write
// fails, and that gives up waiting for a slow reader once a stop is asked.

#include <array>
#include <ostream>
#include <streambuf>
#include <string>

namespace ombriva {

class DescriptorBuffer : public std::streambuf {
public:
    // wake: a descriptor that turns readable when a stop is asked (see Stop), or -1. descriptor -1: a stream that
    // was closed, to which nothing is written; its failure is EBADF's reason from the start.
    explicit DescriptorBuffer(int descriptor, int wake = -1);
    ~DescriptorBuffer() override;
    DescriptorBuffer(const DescriptorBuffer &) = delete;
    DescriptorBuffer &operator=(const DescriptorBuffer &) = delete;

    // Empty while every write went through; otherwise why the first one that failed did. Nothing is written after it.
    const std::string &failure() const { return m_failure; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char *data, std::streamsize count) override;
    int sync() override;

private:
    bool write_pending();
    bool write_all(const char *data, std::size_t size);

    int m_descriptor;
    int m_wake;
    int m_may_block = -1; // unknown until the first write: regular files never make a writer wait
    std::string m_failure;
    std::array<char, std::size_t{64} * 1024> m_buffer{};
};

// Empty while out is good; otherwise why a write to it failed: the system's reason when out writes through a
// DescriptorBuffer.
std::string write_failure(std::ostream &out);

} // namespace ombriva
