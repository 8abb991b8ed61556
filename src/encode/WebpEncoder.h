// SPDX-License-Identifier: MIT
#pragma once

#include "imaging/AnimationInfo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fc {

/** WebP's own limit on either side of an image. */
constexpr std::uint32_t kWebpMaxSide = 16383;

/**
 * Encodes exactly the given pixels as a lossless WebP into `out` (replacing its content), RGB under transparent
 * pixels included, so a decoder gives back the same RGBA. Thread-safe. False, with a reason in `error`, for an empty
 * frame or a side above kWebpMaxSide; std::bad_alloc when memory runs out.
 */
bool encodeWebp(const FrameView& frame, std::vector<std::uint8_t>& out, std::string& error);

} // namespace fc
