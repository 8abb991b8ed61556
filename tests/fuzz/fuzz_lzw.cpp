// SPDX-License-Identifier: MIT
// Differential fuzzing of our LZW decoder against giflib: the same stream decoded by both must give the same
// indexes and stop at the same place (where ours stops at an undefined code, giflib may go on with made-up ones).
//
// Input: a code size byte (0-9: 9 is refused by both), 3 bytes of pixel count (the top 4 bits of the third
// choose the size of the data pieces ours is given), a byte choosing the size of the pieces ours decodes in,
// then the LZW data.
#include "oracle/LzwOracle.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5)
        return 0;
    const int codeSize = data[0] % 10;
    const std::uint64_t pixels = 1 + (data[1] | data[2] << 8 | (data[3] & 0x0F) << 16);
    static constexpr std::size_t pieces[] = {1, 2, 3, 7, 16, 17, 255, 4095, 4096, 4097, 65536, std::size_t{1} << 20};
    const std::size_t piece = pieces[data[4] % (sizeof pieces / sizeof pieces[0])];
    static constexpr std::size_t dataPieces[] = {SIZE_MAX, 1, 2, 3, 5, 255, 256, 4096};
    const std::size_t dataPiece = dataPieces[(data[3] >> 4) % (sizeof dataPieces / sizeof dataPieces[0])];
    const std::vector<std::uint8_t> lzw(data + 5, data + size);
    const int width = 1024;
    const int height = int((pixels + width - 1) / width);

    const fc::test::LzwDecoded giflib = fc::test::giflibDecode(codeSize, lzw, width, height, pixels);
    const fc::test::LzwDecoded ours = fc::test::ourDecode(codeSize, lzw, pixels, piece, dataPiece);
    const std::string diff = fc::test::compareDecoded(ours, giflib, pixels);
    if (!diff.empty()) {
        std::fprintf(stderr, "code size %d, %llu pixels, pieces of %zu, data pieces of %zu: %s\n", codeSize,
                     static_cast<unsigned long long>(pixels), piece, dataPiece, diff.c_str());
        std::abort();
    }
    return 0;
}
