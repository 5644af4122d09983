/*
 * Gathers a stream's bytes in a fixed array and passes them to a descriptor when the array has no
 * room, on a flush and at destruction. write_pending empties the array, and write_all makes the
 * system calls, waiting in poll where the descriptor may block. The first error stays in m_failure
 * as text and write_all refuses from then on; write_failure hands that text to whoever holds the
 * stream.
 */
#include "output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <climits>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ombriva {

DescriptorBuffer::DescriptorBuffer(int descriptor, int wake) : m_descriptor(descriptor), m_wake(wake)
{
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    if (descriptor < 0)
        m_failure = std::error_code(EBADF, std::generic_category()).message();
}

DescriptorBuffer::~DescriptorBuffer()
{
    // The result is lost here: a caller that must know whether the last bytes went out has to
    // flush and look at the stream first.
    write_pending();
}

bool DescriptorBuffer::write_all(const char *data, std::size_t size)
{
    if (!m_failure.empty())
        return false;
    const auto fail = [this](int error) {
        m_failure = std::error_code(error, std::generic_category()).message();
        return false;
    };
#ifdef _WIN32
    while (size > 0) {
        // _write returns an int, so a piece is held to 1 GiB, which fits one.
        const int written = _write(m_descriptor, data, static_cast<unsigned>(std::min<std::size_t>(size, 1U << 30U)));
        if (written < 0)
            return fail(errno);
        data += written;
        size -= static_cast<std::size_t>(written);
    }
#else
    if (m_may_block < 0) {
        struct stat status {};
        m_may_block = fstat(m_descriptor, &status) == 0 && S_ISREG(status.st_mode) ? 0 : 1;
    }
    while (size > 0) {
        std::size_t piece = size;
        if (m_may_block == 1) {
            // A pipe takes PIPE_BUF bytes at once when poll finds room, so a slow reader is waited for in poll
            // alone, which a stop ends.
            pollfd ready[2] = {{m_descriptor, POLLOUT, 0}, {m_wake, POLLIN, 0}};
            // Errors and hang-ups end the wait too, so that the write below runs and gives their
            // errno. Without a wake descriptor the second entry is not handed over and its revents
            // stays 0.
            if (poll(ready, m_wake >= 0 ? 2 : 1, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return fail(errno);
            }
            // After a stop, what the reader takes still goes out (the run's last lines); only a wait ends.
            if ((ready[0].revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) == 0) {
                if ((ready[1].revents & POLLIN) != 0)
                    return fail(ECANCELED);
                continue;
            }
            piece = std::min<std::size_t>(size, PIPE_BUF);
        }
        const ssize_t written = ::write(m_descriptor, data, piece);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return fail(errno);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
#endif
    return true;
}

bool DescriptorBuffer::write_pending()
{
    // Counted before setp moves pptr back to the start. The room is free again even when the write
    // fails, so bytes that did not go out are dropped.
    const auto pending = static_cast<std::size_t>(pptr() - pbase());
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    return pending == 0 ? m_failure.empty() : write_all(m_buffer.data(), pending);
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c)
{
    if (!write_pending())
        return traits_type::eof();
    // A call with eof asks for the flush alone; not_eof turns it into a result that does not read
    // as failure.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize DescriptorBuffer::xsputn(const char *data, std::streamsize count)
{
    // With 65000 of 65536 bytes waiting, 500 more are copied in, but 1000 are not: the 65000 go
    // out first, which keeps the order, then the 1000 straight from data.
    const auto size = static_cast<std::size_t>(count);
    if (size <= static_cast<std::size_t>(epptr() - pptr())) {
        std::memcpy(pptr(), data, size);
        pbump(static_cast<int>(size));
        return count;
    }
    if (!write_pending() || !write_all(data, size))
        return 0;
    return count;
}

int DescriptorBuffer::sync()
{
    return write_pending() ? 0 : -1;
}

std::string write_failure(std::ostream &out)
{
    if (out.good())
        return {};
    if (const auto *buffer = dynamic_cast<const DescriptorBuffer *>(out.rdbuf());
        buffer != nullptr && !buffer->failure().empty())
        return buffer->failure();
    return "the output stream failed";
}

} // namespace ombriva
