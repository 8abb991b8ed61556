// SPDX-License-Identifier: MIT
#pragma once

#include "GifInfo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fc::png {

/** The deflate implementation behind the IDAT stream. */
enum class Deflater { Libdeflate, Zlib };

/** Knobs of the PNG writer; encodePng() uses the defaults, the benchmark compares others. */
struct Options
{
    Deflater deflater = Deflater::Libdeflate;
    /** libdeflate 0..12, zlib 0..9; kByRule: levelFor() picks it per frame. */
    int level = -1;
    /** Level for palette frames of at most `fewColourLimit` colours, where `level` is explicit; 0 turns this off. */
    unsigned fewColourLimit = 0;
    int fewColourLevel = 8;
};

inline constexpr int kByRule = -1;

/**
 * The deflate level for a frame, fixed in advance (no trial compressions): `colours` is the palette size, or 0 for
 * a truecolour frame; `pixels` its width times height. Taken from measurements on the benchmark corpus (bytes never
 * above ImageMagick's, time as low as that allows):
 * - palettes of at most 64 colours (screen recordings, line art): 6 (7 and 8 save 1-2% for half the speed);
 * - larger palettes on frames of a megapixel or more: 5 (long runs are found at any level; 6 and 7 gain 0.5%);
 * - on frames of at most 16,384 pixels: 4;
 * - in between (dithered video and the like, where the bytes are tight): 7;
 * - truecolour frames: 7.
 * The filter is part of the rule: none for palette rows (the indexes are no gradient), the adaptive choice of the
 * five PNG filters for truecolour ones.
 */
int levelFor(unsigned colours, std::uint64_t pixels);

/** encodePng() with explicit options. */
bool encode(const FrameView& frame, std::vector<std::uint8_t>& out, std::string& error, const Options& options);

} // namespace fc::png
