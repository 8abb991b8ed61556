// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fc::test {

/** One image block of a GIF under construction. */
struct GifFrame
{
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    /** width*height palette indexes, rows top to bottom (the builder reorders rows itself for interlaced frames). */
    std::vector<std::uint8_t> pixels;
    /** 0xRRGGBB entries; empty: no local table. A table is padded to a power of two with black. */
    std::vector<std::uint32_t> localPalette;
    int disposal = 0;
    int delayCs = 0;
    int transparentIndex = -1; ///< -1: no transparent colour
    bool interlaced = false;
    bool withControl = true; ///< write a Graphic Control Extension before the image descriptor
    int minCodeSize = 0; ///< LZW minimum code size; 0: the smallest valid one for the indexes
    /** When set, written as the LZW stream (after the code size byte, before sub-block framing) instead of
     *  encoding `pixels`: for invalid codes, missing end codes and the like. */
    std::vector<std::uint8_t> rawLzw;
    bool useRawLzw = false;
};

/** A frame of one colour index. */
GifFrame solidFrame(int left, int top, int width, int height, std::uint8_t index);

/** `frame` with its delay, disposal and transparent index (-1: none) set. */
GifFrame frameWith(GifFrame frame, int delayCs, int disposal = 0, int transparentIndex = -1);

/** The bytes of a built GIF, with offsets of its parts so that tests can damage it precisely. */
struct GifBytes
{
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> controlOffset; ///< per frame: offset of its GCE (0x21), or npos without one
    std::vector<std::size_t> imageOffset; ///< per frame: offset of the image separator (0x2C)
    std::vector<std::size_t> dataOffset; ///< per frame: offset of the LZW minimum code size byte
    std::vector<std::size_t> dataEnd; ///< per frame: offset just past its block terminator
    std::size_t trailerOffset = 0;

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    /** The first `size` bytes only (a file cut off there). */
    GifBytes truncated(std::size_t size) const;
    /** One byte replaced. */
    GifBytes withByte(std::size_t offset, std::uint8_t value) const;
    /** Writes the bytes to a file; false on failure. */
    bool save(const std::filesystem::path& file) const;
};

/**
 * Writes GIF files byte by byte for tests, with a real LZW encoder, so fixtures stay in the test that uses them:
 *
 *     GifBytes gif = GifBuilder(4, 4).globalPalette({0xFF0000, 0x00FF00}).loop(0)
 *                        .frame(solidFrame(0, 0, 4, 4, 0))
 *                        .frame([] { auto f = solidFrame(1, 1, 2, 2, 1); f.disposal = 2; return f; }())
 *                        .build();
 *     gif.save(dir.filePath("a.gif").toStdString());
 *     gif.truncated(gif.dataOffset[1] + 3).save(...);   // cut inside frame 1's pixel data
 *
 * Blocks come out in the order they were added; `raw()` inserts arbitrary bytes at that point (unknown blocks,
 * garbage), and `omitTrailer()` leaves the trailer off.
 */
class GifBuilder
{
public:
    GifBuilder(int width, int height);

    GifBuilder& version(const std::string& signature); ///< "GIF89a" (default), "GIF87a", or anything else
    GifBuilder& globalPalette(std::vector<std::uint32_t> rgb);
    GifBuilder& background(int index);
    GifBuilder& loop(int count); ///< NETSCAPE2.0 extension; 0 = forever
    GifBuilder& comment(const std::string& text);
    GifBuilder& frame(GifFrame frame);
    GifBuilder& raw(std::vector<std::uint8_t> bytes);
    GifBuilder& omitTrailer();

    GifBytes build() const;

private:
    struct Block
    {
        enum Kind { Loop, Comment, Frame, Raw } kind;
        int value = 0;
        std::string text;
        GifFrame frame;
        std::vector<std::uint8_t> bytes;
    };

    std::string m_signature = "GIF89a";
    int m_width;
    int m_height;
    int m_background = 0;
    std::vector<std::uint32_t> m_globalPalette;
    bool m_hasGlobalPalette = false;
    bool m_trailer = true;
    std::vector<Block> m_blocks;
};

/** Encodes palette indexes as a GIF LZW stream (no sub-block framing), as giflib's encoder does. */
std::vector<std::uint8_t> lzwEncode(const std::vector<std::uint8_t>& indexes, int minCodeSize);

} // namespace fc::test
