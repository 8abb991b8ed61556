// SPDX-License-Identifier: MIT
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fc {

/**
 * A file's colour dictionary: one id for each distinct RGBA value (a little-endian word), 0 for transparent black,
 * which the canvas holds where nothing was drawn; at most 65535 more. Both ways: the colour of an id, and the id of
 * a colour by open addressing (a free entry holds 0, which is id 0's), so that the source giving ids and the
 * compositor looking up a whole canvas share one table.
 */
class ColourIds
{
public:
    ColourIds()
        : m_colours{0}
        , m_keys(256, 0)
        , m_values(256, 0)
    { }

    /** The id of `colour`; -1 where it has none. */
    int find(std::uint32_t colour) const
    {
        for (std::size_t at = slotOf(colour);; at = (at + 1) & mask()) {
            // Transparent black meets a free entry, whose id is 0.
            if (m_keys[at] == colour)
                return m_values[at];
            if (m_keys[at] == 0)
                return -1;
        }
    }

    /** The id of `colour`, a new one where it has none; -1 once every id is given. May throw std::bad_alloc. */
    int findOrAdd(std::uint32_t colour)
    {
        if (const int id = find(colour); id >= 0)
            return id;
        if (m_colours.size() > 0xFFFF)
            return -1;
        // Grown before anything changes, so that running out of memory leaves the table as it was; at most half
        // full, so that a probe ends soon.
        if ((m_colours.size() + 1) * 2 > m_keys.size())
            rehash(m_keys.size() * 2);
        m_colours.reserve(m_colours.size() + 1);
        const auto id = static_cast<std::uint16_t>(m_colours.size());
        place(colour, id);
        m_colours.push_back(colour);
        return id;
    }

    /** The colour of every id given so far, by id. */
    std::span<const std::uint32_t> colours() const
    {
        return m_colours;
    }

private:
    std::size_t mask() const
    {
        return m_keys.size() - 1;
    }
    std::size_t slotOf(std::uint32_t colour) const
    {
        // The product's high bits: its low ones follow the colour's low bits alone.
        return std::size_t((colour * 0x9E3779B1u) >> m_shift);
    }
    void place(std::uint32_t colour, std::uint16_t id)
    {
        std::size_t at = slotOf(colour);
        while (m_keys[at] != 0)
            at = (at + 1) & mask();
        m_keys[at] = colour;
        m_values[at] = id;
    }
    void rehash(std::size_t size)
    {
        std::vector<std::uint32_t> keys(size, 0);
        std::vector<std::uint16_t> values(size, 0);
        keys.swap(m_keys);
        values.swap(m_values);
        m_shift = 32 - std::countr_zero(size);
        for (std::size_t id = 1; id < m_colours.size(); ++id)
            place(m_colours[id], static_cast<std::uint16_t>(id));
    }

    std::vector<std::uint32_t> m_colours; ///< by id
    std::vector<std::uint32_t> m_keys;
    std::vector<std::uint16_t> m_values;
    int m_shift = 32 - 8; ///< of 256 entries
};

} // namespace fc
