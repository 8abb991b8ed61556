// SPDX-License-Identifier: MIT
#include "UnitCommon.h"

namespace UnitCommon {

int FindEncoderByMimeType(const std::u16string& mimeType, fc::Guid& clsid,
                          const std::vector<fc::ImageCodecInfo>& encoders)
{
    int result = -1;
    // No early exit: the last matching record wins.
    for (std::size_t i = 0; i < encoders.size(); ++i) {
        if (encoders[i].MimeType == mimeType) {
            clsid = encoders[i].Clsid;
            result = static_cast<int>(i);
        }
    }
    return result;
}

} // namespace UnitCommon
