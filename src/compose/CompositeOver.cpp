// SPDX-License-Identifier: MIT
#include "CompositeOver.h"

#include <algorithm>
#include <cmath>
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

namespace fc {

namespace {

std::uint32_t packRgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a)
{
    return r | (g << 8) | (b << 16) | (a << 24);
}

} // namespace

void blendFrameOver(const std::uint8_t* rgba, std::size_t count, std::uint32_t* canvas)
{
    for (std::size_t i = 0; i < count; ++i, rgba += 4) {
        const std::uint32_t sa = rgba[3];
        if (sa == 0)
            continue;
        if (sa == 255) {
            canvas[i] = packRgba(rgba[0], rgba[1], rgba[2], 255);
            continue;
        }
        const std::uint32_t d = canvas[i];
        // The canvas's share of the alpha, scaled by 256 rather than 255, and one division for the three channels:
        // Chromium's rounding, which the result must match to the bit.
        const std::uint32_t da = ((d >> 24) * (256 - sa)) >> 8;
        const std::uint32_t a = sa + da;
        const std::uint32_t scale = (std::uint32_t{1} << 24) / a;
        auto channel = [&](std::uint32_t s, std::uint32_t dc) { return ((s * sa + dc * da) * scale) >> 24; };
        canvas[i] = packRgba(channel(rgba[0], d & 0xFF), channel(rgba[1], (d >> 8) & 0xFF),
                             channel(rgba[2], (d >> 16) & 0xFF), a);
    }
}

void blendFrameOverRounded(const std::uint8_t* rgba, std::size_t count, std::uint32_t* canvas)
{
    // Chromium's float pipeline step by step (bytes scaled by 1/255, premultiplied, "over" as one fused multiply-add,
    // divided back, rounded half to even): exact rounding differs from it where a result lies within a float's
    // error of a half.
    constexpr float unit = 1.0f / 255.0f;
    for (std::size_t i = 0; i < count; ++i, rgba += 4) {
        const std::uint32_t s = rgba[3];
        const std::uint32_t d = canvas[i];
        if (s == 0) {
            // Nothing over nothing leaves no colour behind.
            if ((d >> 24) == 0)
                canvas[i] = 0;
            continue;
        }
        if (s == 255) {
            canvas[i] = packRgba(rgba[0], rgba[1], rgba[2], 255);
            continue;
        }
        const float sa = float(s) * unit;
        const float da = float(d >> 24) * unit;
        const float keep = 1.0f - sa;
        const float a = std::fma(da, keep, sa);
        const float scale = 1.0f / a;
        auto toByte = [](float v) { return std::uint32_t(std::nearbyint(std::min(std::max(v, 0.0f), 1.0f) * 255.0f)); };
        auto channel = [&](std::uint32_t sc, std::uint32_t dc) {
            return toByte(std::fma(float(dc) * unit * da, keep, float(sc) * unit * sa) * scale);
        };
        canvas[i] = packRgba(channel(rgba[0], d & 0xFF), channel(rgba[1], (d >> 8) & 0xFF),
                             channel(rgba[2], (d >> 16) & 0xFF), toByte(a));
    }
}

} // namespace fc
