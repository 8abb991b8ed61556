// SPDX-License-Identifier: MIT
#pragma once

#include "fileio/MappedFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace fc {

/**
 * A file's bytes as read, or as mapped (MappedFile), immutable and shared: the window's image and the split's
 * composer open their sources over one copy, so a large file is read and held once. Reads as a const byte span.
 */
class FileBytes
{
public:
    FileBytes() = default;
    /** Takes the bytes over (implicit: a source is opened from a vector as before). May throw std::bad_alloc. */
    FileBytes(std::vector<std::uint8_t>&& bytes)
        : m_read(std::make_shared<std::vector<std::uint8_t>>(std::move(bytes)))
        , m_data(m_read->data())
        , m_size(m_read->size())
    { }
    /** A copy of them. */
    FileBytes(const std::vector<std::uint8_t>& bytes)
        : FileBytes(std::vector<std::uint8_t>(bytes))
    { }
    explicit FileBytes(std::shared_ptr<const MappedFile> mapped)
        : m_mapped(std::move(mapped))
        , m_data(m_mapped->data())
        , m_size(m_mapped->size())
    { }

    const std::uint8_t* data() const
    {
        return m_data;
    }
    std::size_t size() const
    {
        return m_size;
    }
    bool empty() const
    {
        return m_size == 0;
    }
    const std::uint8_t& operator[](std::size_t index) const
    {
        return m_data[index];
    }
    const std::uint8_t* begin() const
    {
        return m_data;
    }
    const std::uint8_t* end() const
    {
        return m_data + m_size;
    }
    operator std::span<const std::uint8_t>() const
    {
        return {m_data, m_size};
    }

    /** Mapped bytes of [offset, offset + n) leave this process's memory until next read; read bytes stay. */
    void forget(std::size_t offset, std::size_t n) const
    {
        if (m_mapped)
            m_mapped->forget(offset, n);
    }
    /** Mapped bytes whose file was cut or written since: they may mix old and new content. */
    bool changed() const
    {
        return m_mapped && m_mapped->changed();
    }
    /** Mapped bytes whose file is longer now than when it was mapped. */
    bool grew() const
    {
        return m_mapped && m_mapped->grew();
    }

    /**
     * The buffer back, for the next read to fill without fresh memory (which costs more than the read on some
     * machines): only from the last holder of read bytes; otherwise empty. This object is empty after.
     */
    std::vector<std::uint8_t> release()
    {
        std::vector<std::uint8_t> buffer;
        if (m_read && m_read.use_count() == 1)
            buffer.swap(*m_read);
        *this = FileBytes();
        buffer.clear();
        return buffer;
    }

private:
    std::shared_ptr<std::vector<std::uint8_t>> m_read;
    std::shared_ptr<const MappedFile> m_mapped;
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace fc
