// SPDX-License-Identifier: MIT
// Placeholder until the GIF decoder lands: every image is empty.
#include "TGPImage.h"

namespace fc {
class GifAnimation
{
};
} // namespace fc

using fc::Status;

TGPImage::TGPImage() = default;

TGPImage::TGPImage(const std::filesystem::path&)
{
    fail(Status::NotAGif, "decoder not built yet");
}

TGPImage::~TGPImage() = default;

Status TGPImage::GetLastStatus() const
{
    return m_lastStatus;
}

std::uint32_t TGPImage::GetFrameDimensionsCount()
{
    return 0;
}

Status TGPImage::GetFrameDimensionsList(fc::Guid*, std::uint32_t)
{
    return fail(Status::WrongState);
}

std::uint32_t TGPImage::GetFrameCount(const fc::Guid&)
{
    return 0;
}

Status TGPImage::SelectActiveFrame(const fc::Guid&, std::uint32_t)
{
    return fail(Status::WrongState);
}

std::uint32_t TGPImage::GetWidth()
{
    return 0;
}

std::uint32_t TGPImage::GetHeight()
{
    return 0;
}

Status TGPImage::Save(const std::filesystem::path&, const fc::Guid&)
{
    return fail(Status::WrongState);
}

fc::FrameView TGPImage::activeFrame()
{
    return {};
}

std::uint32_t TGPImage::activeFrameIndex() const
{
    return 0;
}

const fc::GifInfo* TGPImage::info() const
{
    return nullptr;
}

std::string TGPImage::damage() const
{
    return {};
}

std::string TGPImage::errorText() const
{
    return m_errorText;
}

Status TGPImage::fail(Status status, std::string text)
{
    m_lastStatus = status;
    m_errorText = text.empty() ? fc::statusText(status) : std::move(text);
    return status;
}
