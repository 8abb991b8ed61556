// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace fc {

/**
 * A file's bytes as read, immutable and shared: the window's image and the split's composer open their sources over
 * one copy, so a large file is read and held once. Reads as a const byte vector.
 */
class FileBytes
{
public:
    FileBytes() = default;
    /** Takes the bytes over (implicit: a source is opened from a vector as before). May throw std::bad_alloc. */
    FileBytes(std::vector<std::uint8_t>&& bytes)
        : m_bytes(std::make_shared<std::vector<std::uint8_t>>(std::move(bytes)))
    { }
    /** A copy of them. */
    FileBytes(const std::vector<std::uint8_t>& bytes)
        : m_bytes(std::make_shared<std::vector<std::uint8_t>>(bytes))
    { }

    const std::vector<std::uint8_t>& bytes() const
    {
        return m_bytes ? *m_bytes : none();
    }
    operator const std::vector<std::uint8_t>&() const
    {
        return bytes();
    }
    const std::uint8_t* data() const
    {
        return bytes().data();
    }
    std::size_t size() const
    {
        return bytes().size();
    }
    bool empty() const
    {
        return bytes().empty();
    }
    const std::uint8_t& operator[](std::size_t index) const
    {
        return bytes()[index];
    }
    auto begin() const
    {
        return bytes().begin();
    }
    auto end() const
    {
        return bytes().end();
    }

    /**
     * The buffer back, for the next read to fill without fresh memory (which costs more than the read on some
     * machines): only from the last holder; otherwise empty. This object is empty after.
     */
    std::vector<std::uint8_t> release()
    {
        std::vector<std::uint8_t> buffer;
        if (m_bytes && m_bytes.use_count() == 1)
            buffer.swap(*m_bytes);
        m_bytes.reset();
        buffer.clear();
        return buffer;
    }

private:
    static const std::vector<std::uint8_t>& none()
    {
        static const std::vector<std::uint8_t> nothing;
        return nothing;
    }

    std::shared_ptr<std::vector<std::uint8_t>> m_bytes;
};

} // namespace fc
