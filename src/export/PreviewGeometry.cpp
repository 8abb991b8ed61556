// SPDX-License-Identifier: MIT
#include "PreviewGeometry.h"

#include <utility>

namespace fc {

namespace {

// The area's sides are signed and the image's unsigned: compare by value, so a huge image never wraps negative.
std::int32_t fittedSide(std::int32_t areaSide, std::uint32_t imageSide)
{
    return std::cmp_less(areaSide, imageSide) ? areaSide : static_cast<std::int32_t>(imageSide);
}

} // namespace

PixelRect previewPlacement(const PixelRect& area, std::uint32_t imageWidth, std::uint32_t imageHeight)
{
    PixelRect placed;
    placed.width = fittedSide(area.width, imageWidth);
    placed.height = fittedSide(area.height, imageHeight);
    if (placed.isEmpty()) {
        return {area.left, area.top, 0, 0};
    }
    // Both differences are >= 0 here and fit in 32 bits; the sum is taken wide so an area far off the origin
    // cannot overflow.
    placed.left = static_cast<std::int32_t>(std::int64_t{area.left} + (area.width - placed.width) / 2);
    placed.top = static_cast<std::int32_t>(std::int64_t{area.top} + (area.height - placed.height) / 2);
    return placed;
}

} // namespace fc
