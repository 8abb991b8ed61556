// SPDX-License-Identifier: MIT
// Placeholder until the real writer lands.
#include "AtomicFile.h"

namespace fc {

bool writeFileAtomically(const std::filesystem::path&, const std::uint8_t*, std::size_t, std::string& error)
{
    error = "not implemented";
    return false;
}

} // namespace fc
