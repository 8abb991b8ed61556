// SPDX-License-Identifier: MIT
#include "CompositeOver.h"

#include <cstring>

namespace fc {

void compositeOver(const std::uint8_t* rgba, std::size_t count, const std::uint8_t background[4], std::uint8_t* out)
{
    if (out != rgba)
        std::memcpy(out, rgba, count * 4);
    const std::uint32_t ba = background[3];
    for (std::size_t i = 0; i < count; ++i, out += 4) {
        const std::uint32_t sa = out[3];
        // GIF frames hold only opaque and clear pixels: the blend below is for the general case.
        if (sa == 255)
            continue;
        if (sa == 0) {
            std::memcpy(out, background, 4);
            continue;
        }
        // Alphas scaled by 255: the result's alpha is sa + ba (1 - sa), each channel the alpha-weighted mean.
        const std::uint32_t weightS = sa * 255;
        const std::uint32_t weightB = ba * (255 - sa);
        const std::uint32_t total = weightS + weightB;
        for (int c = 0; c < 3; ++c)
            out[c] = std::uint8_t((out[c] * weightS + background[c] * weightB + total / 2) / total);
        out[3] = std::uint8_t((total + 127) / 255);
    }
}

} // namespace fc
