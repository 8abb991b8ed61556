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
    /** libdeflate 0..12, zlib 0..9. */
    int level = 7;
    /**
     * Level for palette frames of at most `fewColourLimit` colours (screen recordings, line art): deflate's
     * deeper match search shrinks them by up to a fifth and they compress fast anyway. 0 turns this off.
     */
    unsigned fewColourLimit = 64;
    int fewColourLevel = 8;
};

/** encodePng() with explicit options. */
bool encode(const FrameView& frame, std::vector<std::uint8_t>& out, std::string& error, const Options& options);

} // namespace fc::png
