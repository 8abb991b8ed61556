// SPDX-License-Identifier: MIT
#include "AnimationInfoJson.h"

namespace fc {

const char* disposalName(std::uint8_t disposal)
{
    switch (disposal) {
    case 0:
        return "unspecified";
    case 1:
        return "none";
    case 2:
        return "background";
    case 3:
        return "previous";
    default:
        return "reserved";
    }
}

std::uint32_t playedDelayMs(std::uint16_t delayCs)
{
    return delayCs <= 1 ? 100 : std::uint32_t(delayCs) * 10;
}

std::uint32_t playedDelayMs(const FrameInfo& frame)
{
    return frame.delayMs <= 10 ? 100 : frame.delayMs;
}

std::uint32_t delayCentiseconds(const FrameInfo& frame)
{
    // From the milliseconds, which hold a WebP's or an APNG's delay whole: its 16-bit centiseconds stop at 65535.
    return static_cast<std::uint32_t>((std::uint64_t(frame.delayMs) + 5) / 10);
}

JsonValue frameInfoJson(std::size_t index, const FrameInfo& frame)
{
    return JsonValue::Object{
        {"index", index},
        {"delayCs", delayCentiseconds(frame)},
        {"disposal", frame.disposal},
        {"disposalName", disposalName(frame.disposal)},
        {"left", frame.left},
        {"top", frame.top},
        {"width", frame.width},
        {"height", frame.height},
        {"transparentIndex", frame.transparentIndex < 0 ? JsonValue() : JsonValue(frame.transparentIndex)},
        {"interlaced", frame.interlaced},
        {"localPalette", frame.hasLocalPalette},
        {"durationMs", frame.delayMs},
        {"blend", frame.blend},
    };
}

JsonValue animationInfoJson(const std::string& file, const AnimationInfo& info)
{
    JsonValue object;
    object["file"] = file;
    object["format"] = info.format;
    object["canvas"] = JsonValue::Object{{"width", info.canvasWidth}, {"height", info.canvasHeight}};
    object["screen"] = JsonValue::Object{{"width", info.screenWidth}, {"height", info.screenHeight}};
    object["frameCount"] = info.frames.size();
    object["loopCount"] = info.loopCount < 0 ? JsonValue() : JsonValue(info.loopCount);
    object["damage"] = info.damage.empty() ? JsonValue() : JsonValue(info.damage);
    object["frames"] = JsonValue::streamed([&info, i = std::size_t(0)](JsonValue& next) mutable {
        if (i >= info.frames.size())
            return false;
        next = frameInfoJson(i, info.frames[i]);
        ++i;
        return true;
    });
    return object;
}

} // namespace fc
