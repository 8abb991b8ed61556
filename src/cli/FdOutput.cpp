// SPDX-License-Identifier: MIT
#include "FdOutput.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace fc {

// Collects output in a fixed buffer and writes it to the descriptor when the buffer fills, on a
// flush and at close. Every path ends in writeAll(), which records the first errno in m_error;
// later writes see it and give up. Call close() to learn the result, because the destructor only
// flushes and leaves the descriptor open.
FdOutput::FdOutput(int fd)
    : m_fd(fd)
{
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
}

FdOutput::~FdOutput()
{
    flushBuffer();
}

int FdOutput::close()
{
    flushBuffer();
    if (!m_closed) {
        m_closed = true;
        // A delayed write error (NFS, a quota) shows only here.
        if (::close(m_fd) != 0 && m_error == 0 && errno != EINTR)
            m_error = errno;
    }
    return m_error;
}

int FdOutput::error() const
{
    return m_error;
}

FdOutput::int_type FdOutput::overflow(int_type ch)
{
    if (!flushBuffer())
        return traits_type::eof();
    // The flush has emptied the buffer, so there is room for ch. An eof argument means flush only,
    // and not_eof() keeps that from looking like a failure.
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
    }
    return traits_type::not_eof(ch);
}

std::streamsize FdOutput::xsputn(const char* data, std::streamsize size)
{
    const auto room = static_cast<std::streamsize>(epptr() - pptr());
    if (size <= room) {
        std::memcpy(pptr(), data, static_cast<std::size_t>(size));
        pbump(static_cast<int>(size));
        return size;
    }
    // Buffered bytes must go out first to keep the order; the large block then skips the buffer.
    if (!flushBuffer() || !writeAll(data, static_cast<std::size_t>(size)))
        return 0;
    return size;
}

int FdOutput::sync()
{
    return flushBuffer() ? 0 : -1;
}

bool FdOutput::flushBuffer()
{
    const auto size = static_cast<std::size_t>(pptr() - pbase());
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    return writeAll(m_buffer.data(), size);
}

bool FdOutput::writeAll(const char* data, std::size_t size)
{
    // With nothing to write, a closed but error-free buffer still succeeds, so a flush after
    // close() does no harm.
    if (m_error != 0 || m_closed)
        return size == 0 && m_error == 0;
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A descriptor left non-blocking by whoever started us: wait until it takes more.
                pollfd entry{m_fd, POLLOUT, 0};
                ::poll(&entry, 1, -1);
                continue;
            }
            m_error = errno;
            return false;
        }
        // write() may take only part of the data; the loop goes on with the rest.
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace fc
