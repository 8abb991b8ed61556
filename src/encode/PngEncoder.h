// SPDX-License-Identifier: MIT
#pragma once

#include "imaging/AnimationInfo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fc {

/**
 * Encodes exactly the given pixels (or those its ids and their colours stand for) as PNG into `out` (replacing
 * its content). Frames of at most 256 distinct colours become indexed PNGs (PLTE, tRNS where needed, the smallest
 * bit depth that holds the palette), others RGB or RGBA. Thread-safe. False, with a reason in `error`, only for an
 * empty frame; std::bad_alloc when memory runs out.
 */
bool encodePng(const FrameView& frame, std::vector<std::uint8_t>& out, std::string& error);

} // namespace fc
