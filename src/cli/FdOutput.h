// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <streambuf>

namespace fc {

/**
 * A stream buffer over a file descriptor that remembers why a write failed, so that a full disk or a closed pipe
 * behind standard output is reported instead of ending in a success. After the first failure output is dropped.
 */
class FdOutput : public std::streambuf
{
public:
    explicit FdOutput(int fd);
    ~FdOutput() override;
    FdOutput(const FdOutput&) = delete;
    FdOutput& operator=(const FdOutput&) = delete;

    /** Writes what is buffered, then closes the descriptor; the errno of the first failure, 0 when none. */
    int close();

    /** The errno of the first failed write so far, 0 when none. */
    int error() const;

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int sync() override;

private:
    bool flushBuffer();
    bool writeAll(const char* data, std::size_t size);

    int m_fd;
    int m_error = 0;
    bool m_closed = false;
    std::array<char, 65536> m_buffer{};
};

} // namespace fc
