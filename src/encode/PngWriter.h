// SPDX-License-Identifier: MIT
#pragma once

#include "imaging/AnimationInfo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fc::png {

/** The deflate implementation behind the IDAT stream; ZlibFiltered is zlib with its Z_FILTERED strategy. */
enum class Deflater { Libdeflate, Zlib, ZlibFiltered };

/** What one frame's deflate is given: the filtered rows (each led by its filter-type byte), deflater and level. */
struct DeflateInput
{
    std::vector<std::uint8_t> rows;
    Deflater deflater = Deflater::Libdeflate;
    int level = 0;
};

/** Knobs of the PNG writer; encodePng() uses the defaults, the benchmark compares others. */
struct Options
{
    Deflater deflater = Deflater::Libdeflate;
    /** libdeflate 0..12, zlib 0..9; kByRule: levelFor() picks it per frame. */
    int level = -1;
    /** Level for palette frames of at most `fewColourLimit` colours, where `level` is explicit; 0 turns this off. */
    unsigned fewColourLimit = 0;
    int fewColourLevel = 8;
    /** When set, receives a copy of what deflate is given, so the benchmark can time deflate alone. */
    DeflateInput* capture = nullptr;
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
 * - truecolour frames: 7; of a megapixel or more, zlib's level 6 with its Z_FILTERED strategy instead (see
 *   deflaterFor()).
 * The filter is part of the rule: none for palette rows (the indexes are no gradient), for truecolour rows the
 * one of the five PNG filters whose bytes have the lowest entropy.
 */
int levelFor(unsigned colours, std::uint64_t pixels);

/**
 * The deflater for such a frame: libdeflate, except for truecolour frames of a megapixel or more, where zlib's
 * Z_FILTERED strategy writes 2-3% less on photographic and lossy-decoded pixels than libdeflate up to its level 9
 * (its level 10 does better, at a fifth of the speed). On smaller truecolour frames zlib cost 70% more time for
 * 1.7% fewer bytes, already below ImageMagick's.
 */
Deflater deflaterFor(unsigned colours, std::uint64_t pixels);

/**
 * A PNG of `frame` in a layout fixed by the caller, for the frames of an animation, which share one header: indexed
 * over `palette` (its colours as 4 RGBA bytes read as one 32-bit word, at most 256, every colour of the frame among
 * them; each frame given the same list gets the same PLTE and tRNS), or without one truecolour, with alpha when
 * `alpha`. False with the reason otherwise; std::bad_alloc when memory runs out.
 */
bool encodeShared(const FrameView& frame, const std::vector<std::uint32_t>* palette, bool alpha,
                  std::vector<std::uint8_t>& out, std::string& error);

/** encodePng() with explicit options. */
bool encode(const FrameView& frame, std::vector<std::uint8_t>& out, std::string& error, const Options& options);

} // namespace fc::png
