// SPDX-License-Identifier: MIT
#include "CurrentAnimation.h"

#include <new>
#include <vector>

namespace fc {

Status loadAnimation(CurrentAnimation& animation, const std::filesystem::path& file, std::vector<std::uint8_t> room,
                     const std::function<void(const FileBytes&)>& onRead)
{
    // Room for the new image object is taken while the old one is still there: a failure to get it leaves the old
    // one in place, never no image at all. The old image then goes before the file is decoded, so two decoded
    // animations are never held at once; its file buffer is read into again.
    void* object = ::operator new(sizeof(TGPImage));
    if (room.capacity() == 0 && animation.CurrentImage)
        room = animation.CurrentImage->takeFileBuffer();
    animation.CurrentImage.reset();
    try {
        animation.CurrentImage.reset(new (object) TGPImage(file, std::move(room), defaultImageLimits(),
                                                           TGPImage::LoadMode::ComposeFirst, onRead));
    } catch (...) {
        animation.CurrentImage.reset(new (object) TGPImage());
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
