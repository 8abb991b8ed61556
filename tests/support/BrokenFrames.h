// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fc::test {

/**
 * Three-frame 4x4 files, one per format (extension "gif", "webp", "png"; bytes), whose frames `broken` (0-based)
 * decode none of their data: the GIF's LZW code size made invalid, the WebP's image data overwritten past the
 * header that gives its size (the demuxer still takes the file), the APNG's zlib stream begun with a bad header.
 * The other frames are sound, each a solid colour different from the one before.
 */
std::vector<std::pair<std::string, std::vector<std::uint8_t>>>
filesWithBrokenFrames(const std::vector<std::size_t>& broken);

} // namespace fc::test
