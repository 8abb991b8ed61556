// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fc {

/**
 * What one frame declares (as stored, before clipping): a GIF's image block, a WebP's ANMF chunk or an APNG's fcTL.
 * WebP and APNG frames give their disposal in GIF's codes (1 keep, 2 clear to transparent, 3 restore the previous).
 */
struct FrameInfo
{
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t delayCs = 0; ///< centiseconds, as stored (WebP and APNG: delayMs rounded, at most 65535)
    std::uint32_t delayMs = 0; ///< milliseconds as stored (GIF: delayCs * 10; APNG: its fraction rounded)
    bool blend = true; ///< drawn over the canvas; false: replaces the frame's area (WebP and APNG only)
    std::uint8_t disposal = 0; ///< 0..7 as stored
    std::int32_t transparentIndex = -1; ///< -1 when the frame has no transparent colour
    bool interlaced = false;
    bool hasLocalPalette = false;
};

/** The animation as a whole. */
struct AnimationInfo
{
    std::string format = "GIF"; ///< "GIF", "WebP", "APNG" or "PNG" (a PNG without animation)
    std::uint32_t screenWidth = 0; ///< logical screen as declared (WebP, PNG: the canvas)
    std::uint32_t screenHeight = 0;
    std::uint32_t canvasWidth = 0; ///< the composed frames' size (the screen, grown to contain the first frame)
    std::uint32_t canvasHeight = 0;
    /** -1: no NETSCAPE/ANIMEXTS extension (a still WebP or PNG); 0: forever; else the stored value (WebP, APNG: the
     * number of plays) */
    std::int32_t loopCount = -1;
    std::vector<FrameInfo> frames;
    /** Empty for a sound file; otherwise what is damaged, in plain words ("truncated in the LZW data of frame 12"). */
    std::string damage;
};

/**
 * A composed frame: straight (non-premultiplied) RGBA, 4 bytes a pixel, rows packed top to bottom. A GIF composed
 * forward may also name each pixel's colour by id, one 16-bit id a pixel in the same layout: two pixels have the
 * same id exactly when they have the same RGBA, so the PNG encoder numbers its palette without hashing colours.
 *
 * With ids there may be the colour of each id as well; a frame the split composes (drawn as ids alone) or queues for
 * encoding then leaves its RGBA out (null), its ids and their colours standing for it at a third of the bytes. Only
 * the split takes such a frame: SplitPlan::admit() and prepare(), and the PNG encoder.
 */
struct FrameView
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::uint8_t* rgba = nullptr;
    const std::uint16_t* ids = nullptr; ///< null: the colours have no ids
    const std::uint32_t* colours = nullptr; ///< with ids or null: each id's RGBA as a little-endian word, by id
    std::uint32_t colourCount = 0; ///< entries of `colours`: every id of the frame is below it

    bool isEmpty() const
    {
        return (rgba == nullptr && !(ids && colours)) || width == 0 || height == 0;
    }
    /** Writes the RGBA that ids and colours stand for to `out` (width * height * 4 bytes). */
    void writeRgba(std::uint8_t* out) const
    {
        const std::size_t pixels = std::size_t(width) * height;
        for (std::size_t i = 0; i < pixels; ++i)
            std::memcpy(out + 4 * i, colours + ids[i], 4);
    }
};

} // namespace fc
