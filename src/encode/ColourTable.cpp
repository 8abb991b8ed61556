// SPDX-License-Identifier: MIT
#include "ColourTable.h"

#include <array>

namespace fc::png {

// Runs of one colour skip the hash, and a row equal to the one above (most of a screen recording) takes that
// row's indexes.
bool indexPixels(const FrameView& frame, ColourTable& table, std::uint8_t* raw)
{
    const std::size_t width = frame.width;
    std::uint32_t lastPixel = loadPixel(frame.rgba);
    std::uint8_t lastIndex = static_cast<std::uint8_t>(table.indexOrAdd(lastPixel));
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        const std::uint8_t* src = frame.rgba + std::size_t(y) * width * 4;
        std::uint8_t* dst = raw + std::size_t(y) * (width + 1);
        dst[0] = 0;
        ++dst;
        if (y > 0 && std::memcmp(src, src - width * 4, width * 4) == 0) {
            // lastPixel and lastIndex stay valid: they are the last pixel of this row too.
            std::memcpy(dst, dst - (width + 1), width);
            continue;
        }
        // Four pixels at a time: one branch that a flat stretch and a noisy one each predict well, where a branch
        // per pixel on noise mispredicts about every other time.
        std::size_t x = 0;
        for (; x + 4 <= width; x += 4) {
            std::uint32_t quad[4];
            std::memcpy(quad, src + 4 * x, sizeof quad);
            if (((quad[0] ^ lastPixel) | (quad[1] ^ lastPixel) | (quad[2] ^ lastPixel) | (quad[3] ^ lastPixel)) == 0) {
                std::memset(dst + x, lastIndex, 4);
                continue;
            }
            for (unsigned k = 0; k < 4; ++k) {
                const int index = table.indexOrAdd(quad[k]);
                if (index < 0)
                    return false;
                dst[x + k] = static_cast<std::uint8_t>(index);
            }
            lastPixel = quad[3];
            lastIndex = dst[x + 3];
        }
        for (; x < width; ++x) {
            const std::uint32_t pixel = loadPixel(src + 4 * x);
            if (pixel != lastPixel) {
                const int index = table.indexOrAdd(pixel);
                if (index < 0) {
                    return false;
                }
                lastPixel = pixel;
                lastIndex = static_cast<std::uint8_t>(index);
            }
            dst[x] = lastIndex;
        }
    }
    return true;
}

bool indexPixelsById(const FrameView& frame, ColourTable& table, std::uint8_t* raw)
{
    // Palette index + 1 by id; all zero between frames, as only the entries a frame set are cleared after it.
    thread_local std::array<std::uint16_t, 65536> slots{};
    std::array<std::uint16_t, ColourTable::kMaxColours> seen;
    unsigned seenCount = 0;
    const auto slotOf = [&](std::uint16_t id, std::size_t pixel) -> unsigned {
        const unsigned slot = slots[id];
        if (slot != 0)
            return slot;
        if (table.count() == ColourTable::kMaxColours)
            return 0;
        // Ids name colours one to one: the colour is the pixel's where its id first appears.
        table.addNew(loadPixel(frame.rgba + 4 * pixel));
        seen[seenCount++] = id;
        slots[id] = static_cast<std::uint16_t>(table.count());
        return table.count();
    };
    // As indexPixels(): a row equal to the one above takes its indexes, and a run of one colour four at a time.
    const std::size_t width = frame.width;
    bool ok = true;
    std::uint16_t lastId = frame.ids[0];
    std::uint8_t lastIndex = static_cast<std::uint8_t>(slotOf(lastId, 0) - 1);
    for (std::uint32_t y = 0; y < frame.height && ok; ++y) {
        const std::uint16_t* src = frame.ids + std::size_t(y) * width;
        std::uint8_t* dst = raw + std::size_t(y) * (width + 1);
        dst[0] = 0;
        ++dst;
        if (y > 0 && std::memcmp(src, src - width, width * 2) == 0) {
            std::memcpy(dst, dst - (width + 1), width);
            continue;
        }
        std::size_t x = 0;
        for (; x + 4 <= width && ok; x += 4) {
            std::uint64_t four;
            std::memcpy(&four, src + x, sizeof four);
            if (four == 0x0001000100010001u * lastId) {
                std::memset(dst + x, lastIndex, 4);
                continue;
            }
            for (unsigned k = 0; k < 4; ++k) {
                const unsigned slot = slotOf(src[x + k], std::size_t(y) * width + x + k);
                ok = ok && slot != 0;
                dst[x + k] = static_cast<std::uint8_t>(slot - 1);
            }
            lastId = src[x + 3];
            lastIndex = dst[x + 3];
        }
        for (; x < width && ok; ++x) {
            const unsigned slot = slotOf(src[x], std::size_t(y) * width + x);
            ok = slot != 0;
            dst[x] = static_cast<std::uint8_t>(slot - 1);
            lastId = src[x];
            lastIndex = dst[x];
        }
    }
    for (unsigned i = 0; i < seenCount; ++i)
        slots[seen[i]] = 0;
    return ok;
}

bool allOpaque(const FrameView& frame)
{
    const std::size_t pixels = std::size_t(frame.width) * frame.height;
    std::uint8_t acc = 0xFF;
    for (std::size_t i = 0; i < pixels; ++i) {
        acc &= frame.rgba[4 * i + 3];
    }
    return acc == 0xFF;
}

} // namespace fc::png
