// SPDX-License-Identifier: MIT
#pragma once

#include "Guid.h"
#include "TGPImage.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace fc {

/** The animation the main window works on, with the identity of the PNG encoder. */
struct CurrentAnimation
{
    std::unique_ptr<TGPImage> CurrentImage = std::make_unique<TGPImage>();
    std::uint32_t FrameCount = 0; ///< 32 bits: a 65,536-frame file must not read as 0 frames
    Guid PngEncoderClsid{};
};

/**
 * The loading steps shared by preview and split: frees the current image, loads `file` into a new one, asks
 * the first frame dimension's frame count and stores it in FrameCount (0 for a file that does not decode).
 * Returns the new image's status; its errorText()/damage() say more. The file is read into the old image's buffer
 * where it fits, or into `room` (see TGPImage::takeFileBuffer()) when given; `onRead` sees the bytes read.
 */
Status loadAnimation(CurrentAnimation& animation, const std::filesystem::path& file,
                     std::vector<std::uint8_t> room = {}, const std::function<void(const FileBytes&)>& onRead = {});

} // namespace fc
