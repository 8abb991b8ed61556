// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace fc {

/** A rectangle in whole pixels: left, top, width, height. */
struct PixelRect
{
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(const PixelRect&) const = default;

    /** True when nothing would be drawn into it. */
    bool isEmpty() const
    {
        return width <= 0 || height <= 0;
    }
};

/**
 * Where a frame of `imageWidth` x `imageHeight` is drawn in the preview area `area`: never enlarged, each side
 * squeezed to the area's side independently where it is larger (the aspect ratio is not kept), and centred with
 * integer halvings that drop the remainder, so an odd spare pixel lies right of or below the frame.
 * The result is empty (isEmpty()) for an image without a picture (0 x 0) or an area without room.
 */
PixelRect previewPlacement(const PixelRect& area, std::uint32_t imageWidth, std::uint32_t imageHeight);

} // namespace fc
