// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

namespace fc {

/**
 * Composites `count` straight RGBA pixels over one straight RGBA colour (source over), into `out`, which may be
 * `rgba` itself. With an opaque background every pixel comes out opaque.
 */
void compositeOver(const std::uint8_t* rgba, std::size_t count, const std::uint8_t background[4], std::uint8_t* out);

/**
 * Draws `count` straight RGBA pixels of an animation frame over canvas pixels (straight RGBA words, little-endian)
 * as Chromium blends WebP frames: integer arithmetic on straight colours, a pixel of alpha 255 copied, one of alpha
 * 0 leaving the canvas as it was.
 */
void blendFrameOver(const std::uint8_t* rgba, std::size_t count, std::uint32_t* canvas);

/**
 * The same as Chromium blends APNG frames: "source over" of premultiplied colours in single-precision floats, divided
 * back and rounded to 8 bits; a pixel of alpha 0 leaves the canvas as it was, but for the colour of a clear canvas
 * pixel, which becomes 0.
 */
void blendFrameOverRounded(const std::uint8_t* rgba, std::size_t count, std::uint32_t* canvas);

} // namespace fc
