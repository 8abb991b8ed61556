// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace fc {

/**
 * A regular file mapped read-only in place of a copy: its pages are the page cache's, so nothing is read into fresh
 * memory (a 30 MB file: 12 ms read, under 1 ms mapped). A file cut short while mapped would raise SIGBUS on the
 * lost pages; a handler of ours maps zeros there instead and notes it, so the load sees damage, never a crash.
 */
class MappedFile
{
public:
    /** Maps `size` bytes of the open `fd`, whose fstat is `info`; the descriptor is kept. Null when mmap fails. */
    static std::shared_ptr<const MappedFile> map(int fd, const struct stat& info, std::size_t size);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const std::uint8_t* data() const
    {
        return m_data;
    }
    std::size_t size() const
    {
        return m_size;
    }
    /** The pages of [offset, offset + n) leave this process's memory until next read (a hint; contents stay). */
    void forget(std::size_t offset, std::size_t n) const;
    /** The file was cut short, or written, since it was mapped: what was read may mix old and new bytes. */
    bool changed() const;
    /** The file is longer now than when it was mapped (it may still be being written). */
    bool grew() const;

private:
    MappedFile() = default;
    /** The file as it is now, through the kept descriptor; false where there is none or fstat fails. */
    bool statNow(struct stat& now) const;

    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    int m_fd = -1;
    int m_slot = -1; ///< in the SIGBUS handler's table; -1: not there (the file's pages are then not guarded)
    struct stat m_info
    {
    };
};

} // namespace fc
