// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fc::test {

/** One frame of an animated WebP or APNG under construction: straight RGBA, rows top to bottom. */
struct AnimFrame
{
    std::uint32_t left = 0;
    std::uint32_t top = 0; ///< WebP: both even
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    std::uint32_t delayMs = 100; ///< APNG: past 65535, whole seconds
    int disposal = 0; ///< WebP: 0 keep, 1 background; APNG: dispose_op (0 none, 1 background, 2 previous)
    bool blend = true; ///< WebP: alpha-blend; APNG: OP_OVER
};

/** A frame of one straight RGBA colour (0xRRGGBBAA). */
AnimFrame solidAnimFrame(std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height,
                         std::uint32_t rgba);

/** An animated WebP (VP8X, ANIM, ANMF) whose frames libwebp encodes, lossless unless `lossy`. */
std::vector<std::uint8_t> buildWebp(std::uint32_t width, std::uint32_t height, const std::vector<AnimFrame>& frames,
                                    int loop = 0, bool lossy = false);
/** A still WebP of one frame (no VP8X), lossless. */
std::vector<std::uint8_t> buildStillWebp(const AnimFrame& frame);

struct ApngOptions
{
    bool defaultIsFrame = true; ///< the first frame's fcTL precedes IDAT; else IDAT holds `hiddenDefault`
    std::vector<std::uint8_t> hiddenDefault; ///< canvas-size RGBA of a default image not in the animation
    int bitDepth = 8; ///< 8 or 16 (RGBA samples; 16-bit ones have the 8-bit value as their high byte)
    int loop = 0;
    bool animated = true; ///< false: a still PNG of the first frame
    int chunkBytes = 0; ///< split each frame's data into chunks of at most this many bytes; 0: one chunk
    bool interlaced = false; ///< every frame Adam7 interlaced
};

/** The bytes of a built APNG, with offsets of its frames' data so tests can damage it precisely. */
struct ApngBytes
{
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> frameControl; ///< per frame: offset of its fcTL chunk (of IHDR for a still PNG)
};

/** An APNG (or still PNG) of RGBA frames, written with zlib. */
ApngBytes buildApng(std::uint32_t width, std::uint32_t height, const std::vector<AnimFrame>& frames,
                    const ApngOptions& options = {});

} // namespace fc::test
