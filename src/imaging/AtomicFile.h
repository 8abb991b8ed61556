// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace fc {

/**
 * Writes `size` bytes to `target` through a temporary file in the same folder, flushed and then renamed over
 * the target. On failure nothing is left behind, an existing target is untouched, and `error` holds the OS
 * reason ("No space left on device", "Permission denied", ...).
 */
bool writeFileAtomically(const std::filesystem::path& target, const std::uint8_t* data, std::size_t size,
                         std::string& error);

} // namespace fc
