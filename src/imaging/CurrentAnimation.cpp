// SPDX-License-Identifier: MIT
#include "CurrentAnimation.h"

#include <vector>

namespace fc {

Status loadAnimation(CurrentAnimation& animation, const std::filesystem::path& file)
{
    // The old image goes first, so two decoded animations are never held at once.
    animation.CurrentImage.reset();
    animation.CurrentImage = std::make_unique<TGPImage>(file);
    TGPImage& image = *animation.CurrentImage;
    const std::uint32_t dimensionCount = image.GetFrameDimensionsCount();
    std::uint32_t frameCount = 0;
    if (dimensionCount > 0) {
        std::vector<Guid> dimensions(dimensionCount);
        image.GetFrameDimensionsList(dimensions.data(), dimensionCount);
        frameCount = image.GetFrameCount(dimensions.front());
    }
    animation.FrameCount = frameCount;
    return image.GetLastStatus();
}

} // namespace fc
