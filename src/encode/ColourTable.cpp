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

namespace {

/** Whether the sixteen ids at `ids` all equal the one `run` holds four times over. */
inline bool sixteenOf(const std::uint16_t* ids, std::uint64_t run)
{
    std::uint64_t words[4];
    std::memcpy(words, ids, sizeof words);
    return ((words[0] ^ run) | (words[1] ^ run) | (words[2] ^ run) | (words[3] ^ run)) == 0;
}

} // namespace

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
        table.addNew(frame.rgba ? loadPixel(frame.rgba + 4 * pixel) : frame.colours[id]);
        seen[seenCount++] = id;
        slots[id] = static_cast<std::uint16_t>(table.count());
        return table.count();
    };
    // Four pixels with no branch per pixel, where their colours are known (nearly always).
    const auto fourAt = [&](const std::uint16_t* src, std::uint8_t* dst, std::size_t pixel) {
        const unsigned s0 = slots[src[0]], s1 = slots[src[1]], s2 = slots[src[2]], s3 = slots[src[3]];
        if (s0 && s1 && s2 && s3) {
            dst[0] = static_cast<std::uint8_t>(s0 - 1);
            dst[1] = static_cast<std::uint8_t>(s1 - 1);
            dst[2] = static_cast<std::uint8_t>(s2 - 1);
            dst[3] = static_cast<std::uint8_t>(s3 - 1);
            return true;
        }
        for (unsigned k = 0; k < 4; ++k) {
            const unsigned slot = slotOf(src[k], pixel + k);
            if (slot == 0)
                return false;
            dst[k] = static_cast<std::uint8_t>(slot - 1);
        }
        return true;
    };
    // A row equal to the one above takes its indexes, as in indexPixels(). Runs of one colour are looked for
    // sixteen pixels at a time: a test every four mispredicted on noise more than the lookups it saved.
    const std::size_t width = frame.width;
    bool ok = true;
    for (std::uint32_t y = 0; y < frame.height && ok; ++y) {
        const std::uint16_t* src = frame.ids + std::size_t(y) * width;
        const std::size_t first = std::size_t(y) * width;
        std::uint8_t* dst = raw + std::size_t(y) * (width + 1);
        dst[0] = 0;
        ++dst;
        if (y > 0 && std::memcmp(src, src - width, width * 2) == 0) {
            std::memcpy(dst, dst - (width + 1), width);
            continue;
        }
        std::size_t x = 0;
        for (; x + 16 <= width && ok; x += 16) {
            const std::uint64_t run = 0x0001000100010001u * src[x];
            if (sixteenOf(src + x, run)) {
                // A run goes on for the most part: its end is found sixteen at a time, and it is numbered once.
                std::size_t end = x + 16;
                while (end + 16 <= width && sixteenOf(src + end, run))
                    end += 16;
                const unsigned slot = slotOf(src[x], first + x);
                ok = slot != 0;
                std::memset(dst + x, static_cast<std::uint8_t>(slot - 1), end - x);
                x = end - 16;
                continue;
            }
            for (std::size_t q = x; q < x + 16 && ok; q += 4)
                ok = fourAt(src + q, dst + q, first + q);
        }
        for (; x + 4 <= width && ok; x += 4)
            ok = fourAt(src + x, dst + x, first + x);
        for (; x < width && ok; ++x) {
            const unsigned slot = slotOf(src[x], first + x);
            ok = slot != 0;
            dst[x] = static_cast<std::uint8_t>(slot - 1);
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
