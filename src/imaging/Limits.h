// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/**
 * Bounds on what the decoders (GIF, WebP, PNG/APNG) accept and hold, so that no untrusted size drives an allocation.
 *
 * Memory held at once by one loaded animation is at most:
 *   the file's bytes (read whole, at most maxFileBytes)
 * + about 60 bytes per image block (the frame index)
 * + the frame cache: at most frameCacheBytes (whole canvases; none when one canvas is larger)
 * + checkpointBytes (compressed canvases, one every few frames, and the palette indexes of frames decoded
 *   whole, kept while the checkpoints leave room so that replayed frames need no LZW decoding)
 * + at most 4.5 canvases of canvasWidth * canvasHeight * 4 bytes (the working canvas, the area a "restore
 *   previous" frame saves, and a checkpoint's run-length code and its deflated copy, resident only as far as
 *   written)
 * + 2 MiB: a frame's palette indexes and its LZW data, each up to 1 MiB at a time, and ~110 KiB of LZW decoder state.
 * For a 1920x1080 animation that is the file plus at most 230 MiB, whatever the number of frames; measured,
 * a backward walk over 1,000 such frames peaks at about 160 MiB for the whole test process. *
 * WebP and APNG hold the same but for the GIF's decoding state: instead, about 100 bytes per frame (libwebp's
 * demuxer, or our APNG frame index), and while a frame is drawn, its pixels (at most one canvas, for a WebP frame
 * that blends or an interlaced APNG frame) and libwebp's or libspng's decoder state.
 */
namespace fc::limits {

/**
 * The memory one load may take at its peak, the file's bytes included: a file whose canvas, frame count and size
 * would need more (by memoryEstimate() in Compositor.h) fails with Status::TooLarge before anything of that size is
 * allocated, whatever it declares.
 */
inline constexpr std::uint64_t maxMemoryBytes = std::uint64_t{1} << 30;

/** A canvas (the logical screen grown to hold the first frame) of more pixels fails with Status::TooLarge. */
inline constexpr std::uint64_t maxCanvasPixels = std::uint64_t{1} << 28;

/** Files larger than this (or than maxMemoryBytes) fail with Status::TooLarge: the decoder reads the whole file. */
inline constexpr std::uint64_t maxFileBytes = std::uint64_t{2} << 30;

/** Image blocks beyond this count fail with Status::TooLarge (the frame index is kept in memory). */
inline constexpr std::uint32_t maxFrames = std::uint32_t{1} << 22;

/**
 * Files whose frames would compose to more pixels in all (frames x canvas) fail with Status::TooLarge: memory stays
 * bounded either way, but time does not, and a tiny file of one-pixel frames on a huge canvas would keep a split
 * busy for hours. 2^34 admits 8,000 frames of 1920x1080 or 55,000 of 640x480, some two minutes of composing here.
 */
inline constexpr std::uint64_t maxComposedPixels = std::uint64_t{1} << 34;

/** Budget for composed frames kept after a backward jump; checkpoints lie as many frames apart as it holds. */
inline constexpr std::size_t frameCacheBytes = std::size_t{128} << 20;

/** The frame cache holds at most this many frames, whatever their size (bounds its index and one replay). */
inline constexpr std::size_t maxCachedFrames = 4096;

/** Budget for compressed checkpoint canvases (kept palette indexes give way to them); past it every other
 * checkpoint is dropped. */
inline constexpr std::size_t checkpointBytes = std::size_t{64} << 20;

/** Checkpoints lie at most this many frames apart while the budget allows (bounds one random jump). */
inline constexpr std::uint32_t maxCheckpointSpacing = 64;

} // namespace fc::limits

namespace fc {

/**
 * What one image may hold and use, given at load (as libspng's spng_set_image_limits): the defaults are the bounds
 * above. Fuzzers and tests shrink them, so that a huge canvas is refused instead of costing a gigabyte.
 */
struct ImageLimits
{
    std::uint64_t maxMemoryBytes = limits::maxMemoryBytes;
    std::uint64_t maxCanvasPixels = limits::maxCanvasPixels;
    std::uint64_t maxComposedPixels = limits::maxComposedPixels;
    std::uint32_t maxFrames = limits::maxFrames;
    std::uint64_t maxFileBytes = limits::maxFileBytes;
    std::size_t frameCacheBytes = limits::frameCacheBytes;
    std::size_t checkpointBytes = limits::checkpointBytes;
    std::uint32_t maxCheckpointSpacing = limits::maxCheckpointSpacing;
};

/**
 * The limits a load takes when given none: the defaults above until setDefaultImageLimits() changes them, as a
 * program's command line does (--limit). Set before any load starts; read by every thread that loads.
 */
const ImageLimits& defaultImageLimits();
void setDefaultImageLimits(const ImageLimits& limits);

/**
 * Sets one limit of `limits` from "NAME=VALUE", as a command line's --limit gives it: "memory=SIZE" (bytes, or
 * with KiB, MiB, GiB or TiB; K, M, G, T alike), the most one load may hold; "pixels=N" (a number, or with K, M, G or
 * T as powers of 1000), the most pixels all frames of one file compose to. False with the reason in `error`.
 */
bool parseLimit(const std::string& text, ImageLimits& limits, std::string& error);

} // namespace fc
