// SPDX-License-Identifier: MIT
#include "EncoderRegistry.h"

#include "encode/PngEncoder.h"
#include "encode/WebpEncoder.h"

namespace fc {

// Keeps one constant table pairing identifiers with encode functions; both lookups scan it in
// order and hand out pointers into it, not copies.
const std::vector<ImageCodecInfo>& installedEncoders()
{
    // Built on the first call and never changed, so pointers to its entries stay valid until
    // static destruction.
    static const std::vector<ImageCodecInfo> encoders{
        {Guid::fromString("{7C9A4E52-3D1B-4F6A-9E08-2B5D6C1F0A93}"), u"image/png", &encodePng},
        {Guid::fromString("{2E6B0F47-9A3C-4D81-B5E2-7F1C08D4A965}"), u"image/webp", &encodeWebp},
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

const ImageCodecInfo* findEncoder(std::u16string_view mimeType)
{
    // The match is exact and case-sensitive: u"image/PNG" finds nothing.
    for (const auto& encoder : installedEncoders())
        if (encoder.MimeType == mimeType)
            return &encoder;
    return nullptr;
}

} // namespace fc
