// SPDX-License-Identifier: MIT
#pragma once

#include "AnimationInfo.h"
#include "Guid.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fc {

/** Encodes one composed frame; false with a reason on failure, std::bad_alloc when memory runs out (the one
 *  failure its callers tell apart, by type). */
using EncodeFunction = bool (*)(const FrameView& frame, std::vector<std::uint8_t>& out, std::string& error);

/** One installed encoder: its CLSID first, its MIME type as UTF-16 text. */
struct ImageCodecInfo
{
    Guid Clsid;
    std::u16string MimeType;
    EncodeFunction Encode = nullptr;
};

/**
 * The encoders this build provides, in a fixed order: PNG ("image/png", the one every split and save uses unless
 * told otherwise), then lossless WebP ("image/webp", for `split --format webp`).
 */
const std::vector<ImageCodecInfo>& installedEncoders();
/** The encoder with that CLSID, or nullptr. */
const ImageCodecInfo* findEncoder(const Guid& clsid);
/** The installed encoder for that MIME type, or nullptr. */
const ImageCodecInfo* findEncoder(std::u16string_view mimeType);

} // namespace fc
