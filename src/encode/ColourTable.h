// SPDX-License-Identifier: MIT
#pragma once

// The PNG encoder's palette step: a frame's distinct colours and each pixel's index among them.

#include "imaging/AnimationInfo.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace fc::png {

inline std::uint32_t loadPixel(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline std::uint8_t alphaOf(std::uint32_t pixel)
{
    std::uint8_t bytes[4];
    std::memcpy(bytes, &pixel, 4);
    return bytes[3];
}

/**
 * The distinct colours of a frame, up to 256: a small open-addressing hash over whole 32-bit pixels. Sized at
 * four times the most it holds, so probe chains stay short; it lives on the stack, nothing is shared.
 */
class ColourTable
{
public:
    static constexpr unsigned kMaxColours = 256;

    /** Palette index of the colour, added if new; -1 once a 257th distinct colour turns up. */
    int indexOrAdd(std::uint32_t pixel)
    {
        std::uint32_t slot = hash(pixel);
        while (m_index[slot] != 0) {
            if (m_keys[slot] == pixel) {
                return m_index[slot] - 1;
            }
            slot = (slot + 1) & kMask;
        }
        if (m_count == kMaxColours) {
            return -1;
        }
        m_keys[slot] = pixel;
        m_colours[m_count] = pixel;
        m_index[slot] = static_cast<std::uint16_t>(++m_count);
        return int(m_count) - 1;
    }

    /**
     * Renumbers the palette so that colours with alpha below 255 come first: tRNS then needs only those entries.
     * Returns how many there are; `newIndex` maps old indices to new ones.
     */
    unsigned putTranslucentFirst(std::array<std::uint8_t, kMaxColours>& newIndex)
    {
        std::array<std::uint32_t, kMaxColours> reordered{};
        unsigned next = 0;
        for (unsigned pass = 0; pass < 2; ++pass) {
            for (unsigned i = 0; i < m_count; ++i) {
                const bool opaque = alphaOf(m_colours[i]) == 255;
                if (opaque == (pass == 1)) {
                    newIndex[i] = static_cast<std::uint8_t>(next);
                    reordered[next++] = m_colours[i];
                }
            }
        }
        unsigned translucent = 0;
        while (translucent < m_count && alphaOf(reordered[translucent]) != 255) {
            ++translucent;
        }
        m_colours = reordered;
        return translucent;
    }

    /**
     * Adds a colour known to be new, past the hash: for indexPixelsById(), which asks no index of the table after
     * (a hash lookup would not find it). At most kMaxColours.
     */
    void addNew(std::uint32_t pixel)
    {
        m_colours[m_count++] = pixel;
    }

    unsigned count() const
    {
        return m_count;
    }
    std::uint32_t colour(unsigned i) const
    {
        return m_colours[i];
    }

private:
    static constexpr unsigned kBits = 10;
    static constexpr std::uint32_t kMask = (1u << kBits) - 1;

    static std::uint32_t hash(std::uint32_t pixel)
    {
        return (pixel * 0x9E3779B1u) >> (32 - kBits);
    }

    std::array<std::uint32_t, kMask + 1> m_keys{};
    std::array<std::uint16_t, kMask + 1> m_index{}; // palette index + 1; 0 marks a free slot
    std::array<std::uint32_t, kMaxColours> m_colours{};
    unsigned m_count = 0;
};

/**
 * Counts the colours and writes each pixel's palette index in one pass, as 8-bit rows each led by a filter-type
 * byte 0 (`raw` holds height * (width + 1) bytes). False as soon as a 257th colour turns up.
 */
bool indexPixels(const FrameView& frame, ColourTable& table, std::uint8_t* raw);

/**
 * The same for a frame with colour ids (frame.ids): numbered by a table indexed by id, in the same order of first
 * appearance, so the rows and palette are those indexPixels() gives. `table` starts empty. A frame of ids alone
 * takes the colours from frame.colours.
 */
bool indexPixelsById(const FrameView& frame, ColourTable& table, std::uint8_t* raw);

/** No pixel of the frame has alpha below 255. */
bool allOpaque(const FrameView& frame);

} // namespace fc::png
