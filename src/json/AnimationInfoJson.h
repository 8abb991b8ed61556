// SPDX-License-Identifier: MIT
#pragma once

#include "imaging/AnimationInfo.h"
#include "json/JsonValue.h"

#include <cstdint>
#include <string>

namespace fc {

/** "unspecified", "none", "background", "previous" or "reserved" for disposal methods 0 to 7. */
const char* disposalName(std::uint8_t disposal);

/**
 * How long browsers show a frame of `delayCs` centiseconds, in milliseconds: Chromium and Firefox play delays of
 * 10 ms or less (0 and 1 cs) as 100 ms, the rest as stored.
 */
std::uint32_t playedDelayMs(std::uint16_t delayCs);
/** The same for a frame of any format, from its delay in milliseconds (exact where WebP and APNG store more). */
std::uint32_t playedDelayMs(const FrameInfo& frame);

/**
 * A frame's delay in centiseconds: a GIF's as stored, a WebP's or APNG's its milliseconds rounded, however long
 * (so delayCs and holdCs agree with delayMs where FrameInfo::delayCs stops at 65535).
 */
std::uint32_t delayCentiseconds(const FrameInfo& frame);

/**
 * One frame record as `info --json` and frames.json give it: index, delayCs, durationMs (as stored, exact for WebP
 * and APNG), disposal, disposalName, left, top, width, height, transparentIndex (null without one), interlaced,
 * localPalette, blend (false: the frame replaces its area).
 */
JsonValue frameInfoJson(std::size_t index, const FrameInfo& frame);

/**
 * A file's record: file, format ("GIF", "WebP", "APNG" or "PNG"), canvas, screen, frameCount, loopCount (null without a
 * loop extension), damage (null for a sound file) and frames. The frames are made one at a time as the record is
 * written, from `info`, which must outlive the record.
 */
JsonValue animationInfoJson(const std::string& file, const AnimationInfo& info);

} // namespace fc
