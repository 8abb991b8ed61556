// SPDX-License-Identifier: MIT
#include "ColourTable.h"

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
