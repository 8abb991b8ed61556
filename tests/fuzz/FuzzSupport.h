// SPDX-License-Identifier: MIT
// Shared by the libFuzzer targets.
#pragma once

#include "imaging/Limits.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace fuzz {

namespace fs = std::filesystem;

/** Canvases above this are skipped (see declaredCanvasPixels). */
inline constexpr std::uint64_t maxFuzzedCanvasPixels = std::uint64_t{1} << 22;

// One scratch folder per process (on tmpfs where there is one), so parallel jobs never share files.
struct Scratch
{
    fs::path dir;

    explicit Scratch(const std::string& prefix)
    {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        dir = base / ("framecleave-fuzz-" + prefix + "-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

inline std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 1099511628211ull;
    return hash;
}

/**
 * The canvas a GIF would get (the screen grown to hold the first frame), read the cheap way. Canvases between
 * maxFuzzedCanvasPixels and the decoder's own limit are skipped: each would cost a gigabyte memset per run and
 * find nothing that tests/core/TestHostileGifs.cpp does not already cover.
 */
inline std::uint64_t declaredCanvasPixels(const std::uint8_t* d, std::size_t n)
{
    auto word = [&](std::size_t at) { return std::uint64_t(d[at] | d[at + 1] << 8); };
    if (n < 13)
        return 0;
    std::uint64_t width = word(6), height = word(8);
    std::size_t pos = 13 + ((d[10] & 0x80) ? 3 * (std::size_t{2} << (d[10] & 7)) : 0);
    while (pos + 1 < n && d[pos] == 0x21) {
        pos += 2;
        while (pos < n && d[pos] != 0)
            pos += 1 + d[pos];
        ++pos;
    }
    if (pos + 9 < n && d[pos] == 0x2C) {
        width = std::max(width, word(pos + 1) + word(pos + 5));
        height = std::max(height, word(pos + 3) + word(pos + 7));
    }
    return width * height;
}

/** True for inputs worth a run: not a canvas between maxFuzzedCanvasPixels and the decoder's own limit. */
inline bool worthFuzzing(const std::uint8_t* data, std::size_t size)
{
    const std::uint64_t declared = declaredCanvasPixels(data, size);
    return declared <= maxFuzzedCanvasPixels || declared > fc::limits::maxCanvasPixels;
}

} // namespace fuzz
