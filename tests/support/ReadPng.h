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

/**
 * For a file written from a single-colour frame: the index in `colours` (0xRRGGBB, opaque) of its colour, checked
 * at two opposite corners of a width x height image; -1 when unreadable, of another size, or of no listed colour.
 */
int solidColourIndex(const QString& file, std::uint32_t width, std::uint32_t height,
                     const std::vector<std::uint32_t>& colours);

} // namespace fc::test
