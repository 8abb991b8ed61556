// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

namespace fc {

/**
 * Writes `size` bytes to `target` so that no reader ever sees it half-written. A target that does not exist yet
 * is written as an unnamed file in its folder and linked in whole; an existing one (or where the file system
 * refuses unnamed files) through a temporary file in the same folder renamed over it. On failure nothing is left
 * behind, an existing target is untouched, and `error` holds the OS reason ("No space left on device", "File too
 * large", "Permission denied", ...).
 */
bool writeFileAtomically(const std::filesystem::path& target, const std::uint8_t* data, std::size_t size,
                         std::string& error);

/**
 * The same for a file whose text `write` puts out a piece at a time (a long manifest never held whole): it is
 * given the stream of the unnamed or temporary file.
 */
bool writeFileAtomically(const std::filesystem::path& target, const std::function<void(std::ostream&)>& write,
                         std::string& error);

/** Tests: false makes every write take the temporary-file way, as on a file system without unnamed files. */
void setAnonymousFilesAllowed(bool allowed);

} // namespace fc
