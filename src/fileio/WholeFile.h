// SPDX-License-Identifier: MIT
#pragma once

#include "fileio/FileBytes.h"
#include "imaging/Limits.h"
#include "imaging/Status.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fc {

/**
 * The most a load reads: the file is held whole, so it counts against the memory limit too, beside what even the
 * smallest picture needs.
 */
std::uint64_t wholeFileLimit(const ImageLimits& limits);

/** "image too large: the file is larger than ..." for a file past wholeFileLimit(), naming the limit that binds. */
std::string fileTooLargeText(const ImageLimits& limits);

/** Why a file that begins with `head` (`n` bytes) is refused unread; empty when it may be read on. */
using SignatureCheck = std::function<std::string(const std::uint8_t* head, std::size_t n)>;

/**
 * Reads the whole file; on failure sets `status` and `text` (with the OS reason) and returns false. Its first
 * `signatureBytes` are read alone and handed to `check`: a file it refuses fails there (UnknownFormat), whatever its
 * size. A regular file is then read into one buffer of its size at opening plus one byte, which shows whether it
 * grew meanwhile; a pipe, whose size nobody knows, into pieces up to the size limit plus one byte, joined at the end
 * a piece at a time, so that at no time two copies of it are held. A stop request (ReadStop.h) ends either within
 * about 100 ms.
 */
bool readWholeFile(const std::filesystem::path& file, const ImageLimits& limits, std::size_t signatureBytes,
                   const SignatureCheck& check, std::vector<std::uint8_t>& bytes, Status& status, std::string& text);

/** Why a file is refused that grew while it was read or mapped and indexed. */
inline constexpr const char* fileGrewText
    = "could not be read: the file grew while it was read (is it still being written?)";

/** Regular files from this size up are mapped where a load may map them. */
inline constexpr std::size_t kMapFromBytes = std::size_t{256} << 10;

/**
 * As readWholeFile(), into `bytes` (`room` is the buffer a read may fill); with `mayMap`, a regular file of at least
 * kMapFromBytes is mapped (MappedFile) instead, with the same checks: for loads that end soon, as the bytes then
 * follow the file on disk (a file written meanwhile shows as FileBytes::changed(); one that grew, as
 * FileBytes::grew(), for the caller to refuse with fileGrewText once it has indexed the bytes).
 */
bool loadWholeFile(const std::filesystem::path& file, const ImageLimits& limits, std::size_t signatureBytes,
                   const SignatureCheck& check, bool mayMap, std::vector<std::uint8_t>& room, FileBytes& bytes,
                   Status& status, std::string& text);

} // namespace fc
