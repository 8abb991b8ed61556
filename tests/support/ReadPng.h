// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace fc::test {

/** A PNG file decoded by libspng (an independent reader) to straight RGBA. */
struct PngPixels
{
    bool ok = false;
    QString error; ///< libspng's words when !ok
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;

    /** The pixel at (x, y) as 0xRRGGBBAA. */
    std::uint32_t pixel(std::uint32_t x, std::uint32_t y) const;
};

PngPixels readPng(const QString& file);

} // namespace fc::test
