// SPDX-License-Identifier: MIT
#include "BrokenFrames.h"

#include "AnimBuilders.h"
#include "GifBuilder.h"

#include <algorithm>
#include <cstring>

namespace fc::test {

// Builds the same short animation as GIF, WebP and APNG, then damages the compressed data of the
// chosen frames in the finished bytes. The GIF and APNG damage lands at offsets the builders
// recorded, while the WebP image chunks have to be searched for. An empty `broken` leaves all
// three files as built.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>>
filesWithBrokenFrames(const std::vector<std::size_t>& broken)
{
    const auto isBroken = [&](std::size_t k) { return std::count(broken.begin(), broken.end(), k) > 0; };
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;

    GifBuilder gif(4, 4);
    gif.globalPalette({0xFF0000, 0x00FF00});
    for (std::uint8_t k = 0; k < 3; ++k)
        gif.frame(solidFrame(0, 0, 4, 4, k % 2));
    GifBytes gifBytes = gif.build();
    // A code size of 12 would need 13-bit codes from the start, but GIF codes stop at 12 bits. The
    // replacement keeps the length, so the later offsets stay valid.
    for (std::size_t k = 0; k < 3; ++k)
        if (isBroken(k))
            gifBytes = gifBytes.withByte(gifBytes.dataOffset[k], 12);
    files.emplace_back("gif", gifBytes.bytes);

    std::vector<AnimFrame> frames;
    for (std::uint32_t k = 0; k < 3; ++k)
        frames.push_back(solidAnimFrame(0, 0, 4, 4, k % 2 ? 0x00FF00FFu : 0xFF0000FFu));
    std::vector<std::uint8_t> webp = buildWebp(4, 4, frames);
    static constexpr std::uint8_t kLossless[] = {'V', 'P', '8', 'L'};
    std::size_t k = 0;
    for (auto at = std::search(webp.begin(), webp.end(), std::begin(kLossless), std::end(kLossless)); at != webp.end();
         at = std::search(at + 4, webp.end(), std::begin(kLossless), std::end(kLossless)), ++k) {
        const std::size_t offset = std::size_t(at - webp.begin());
        const std::size_t size = webp[offset + 4] | (webp[offset + 5] << 8) | (webp[offset + 6] << 16)
            | (std::size_t(webp[offset + 7]) << 24);
        // Skips the 8-byte chunk header and the 5-byte VP8L header, which holds the signature and
        // dimensions.
        if (isBroken(k))
            std::fill(webp.begin() + std::ptrdiff_t(offset + 8 + 5),
                      webp.begin() + std::ptrdiff_t(std::min(webp.size(), offset + 8 + size)), 0xFF);
    }
    files.emplace_back("webp", std::move(webp));

    ApngBytes apng = buildApng(4, 4, frames);
    for (std::size_t frame = 0; frame < 3; ++frame) {
        if (!isBroken(frame))
            continue;
        // fcTL (38 bytes), then the data chunk's length and type, and for fdAT its sequence number.
        const std::size_t data = apng.frameControl[frame] + 38 + 8 + (frame == 0 ? 0 : 4);
        // The low four bits of a zlib stream's first byte must be 8 (deflate); 0xFF gives 15, so
        // inflating fails at once.
        apng.bytes[data] = 0xFF;
        apng.bytes[data + 1] = 0xFF;
    }
    files.emplace_back("png", std::move(apng.bytes));
    return files;
}

} // namespace fc::test
