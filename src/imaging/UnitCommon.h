// SPDX-License-Identifier: MIT
#pragma once

#include "EncoderRegistry.h"

#include <string>
#include <vector>

namespace UnitCommon {

/**
 * Index of the last encoder whose MIME type equals `mimeType` exactly (same UTF-16 code units, case-sensitive,
 * no trimming), with its CLSID copied to `clsid`; -1 with `clsid` untouched when none matches or the list is empty.
 */
int FindEncoderByMimeType(const std::u16string& mimeType, fc::Guid& clsid,
                          const std::vector<fc::ImageCodecInfo>& encoders = fc::installedEncoders());

} // namespace UnitCommon
