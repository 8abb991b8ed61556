// SPDX-License-Identifier: MIT
// Shared by the libFuzzer targets.
#pragma once

#include "imaging/Limits.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace fuzz {

namespace fs = std::filesystem;

/**
 * Small limits, so that an input declaring a huge canvas or a compositing bomb is refused by the decoder itself in
 * microseconds instead of costing a gigabyte per run; the small cache and checkpoint budgets exercise eviction.
 */
inline fc::ImageLimits fuzzLimits()
{
    fc::ImageLimits limits;
    limits.maxCanvasPixels = std::uint64_t{1} << 22;
    limits.maxComposedPixels = std::uint64_t{1} << 26;
    limits.maxFrames = std::uint32_t{1} << 16;
    limits.maxFileBytes = std::uint64_t{1} << 20;
    limits.frameCacheBytes = std::size_t{1} << 20;
    limits.checkpointBytes = std::size_t{512} << 10;
    return limits;
}

// One scratch folder per process for what a target writes (on tmpfs where there is one), so parallel jobs never
// share files.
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

} // namespace fuzz
