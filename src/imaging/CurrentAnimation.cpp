// SPDX-License-Identifier: MIT
#include "CurrentAnimation.h"

#include <new>
#include <vector>

namespace fc {

Status loadAnimation(CurrentAnimation& animation, const std::filesystem::path& file)
{
    // Room for the new image object is taken while the old one is still there: a failure to get it leaves the old
    // one in place, never no image at all. The old image then goes before the file is decoded, so two decoded
    // animations are never held at once.
    void* room = ::operator new(sizeof(TGPImage));
    animation.CurrentImage.reset();
    try {
        animation.CurrentImage.reset(new (room) TGPImage(file));
    } catch (...) {
        animation.CurrentImage.reset(new (room) TGPImage());
        animation.FrameCount = 0;
        throw;
    }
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
