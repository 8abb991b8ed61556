// SPDX-License-Identifier: MIT
#include "EncoderRegistry.h"

#include "encode/PngEncoder.h"

namespace fc {

const std::vector<ImageCodecInfo>& installedEncoders()
{
    static const std::vector<ImageCodecInfo> encoders{
        {Guid::fromString("{7C9A4E52-3D1B-4F6A-9E08-2B5D6C1F0A93}"), u"image/png", &encodePng},
    };
    return encoders;
}

const ImageCodecInfo* findEncoder(const Guid& clsid)
{
    for (const auto& encoder : installedEncoders()) {
        if (encoder.Clsid == clsid) {
            return &encoder;
        }
    }
    return nullptr;
}

} // namespace fc
