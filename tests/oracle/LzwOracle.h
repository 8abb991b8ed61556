// SPDX-License-Identifier: MIT
// giflib as the oracle for our LZW decoder, shared by the tests and the differential fuzz target (no Qt).
#pragma once

#include "formats/GifLzw.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace fc::test {

struct LzwDecoded
{
    std::vector<std::uint8_t> indexes;
    bool refused = false; ///< the code size was not accepted
    GifLzw::Stop stop = GifLzw::Stop::None; ///< ours only
};

/** The first `pixels` indexes of a `width` x `height` frame's joined LZW data, decoded by giflib's DGifGetLine,
 *  with as many indexes as it gives before an error (found as the program once did: again, pixel by pixel). */
LzwDecoded giflibDecode(int codeSize, const std::vector<std::uint8_t>& lzw, int width, int height,
                        std::uint64_t pixels);

/** The same with GifLzw, asked for `chunk` indexes at a time, given the data `dataPiece` bytes at a time. */
LzwDecoded ourDecode(int codeSize, const std::vector<std::uint8_t>& lzw, std::uint64_t pixels, std::size_t chunk,
                     std::size_t dataPiece = SIZE_MAX);

/** Empty when ours agrees with giflib: the same indexes and the same stop, except that where ours stops at an
 *  undefined code giflib may go on (with made-up indexes). */
std::string compareDecoded(const LzwDecoded& ours, const LzwDecoded& giflib, std::uint64_t pixels);

struct ImageBlock
{
    int width = 0;
    int height = 0;
    int codeSize = 0;
    std::vector<std::uint8_t> lzw; ///< the sub-blocks joined, with what there is of one the file cuts
};

/** The image blocks of a GIF file up to where its structure ends or breaks. */
std::vector<ImageBlock> imageBlocks(const std::uint8_t* d, std::size_t n);

/** Codes of `codeSize` written at giflib's widths (a clear code resets them), least significant bit first. */
std::vector<std::uint8_t> packCodes(int codeSize, const std::vector<int>& codes);

} // namespace fc::test
