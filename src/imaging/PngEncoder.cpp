// SPDX-License-Identifier: MIT
// Placeholder until the real encoder lands.
#include "PngEncoder.h"

namespace fc {

bool encodePng(const FrameView&, std::vector<std::uint8_t>& out, std::string& error)
{
    out.clear();
    error = "PNG encoder not built yet";
    return false;
}

} // namespace fc
