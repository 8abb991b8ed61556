// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace fc {

/** A 16-byte identifier in the byte order of its registry text, e.g. {6AEDBD6D-3FB5-...}. */
struct Guid
{
    std::array<std::uint8_t, 16> bytes{};

    bool operator==(const Guid&) const = default;
    bool isNull() const;
    /** Upper-case registry form with braces. */
    std::string toString() const;
    /** Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional); a null Guid on bad text. */
    static Guid fromString(const std::string& text);
};

} // namespace fc

/** The time dimension of an animation: the only frame dimension a GIF has. */
extern const fc::Guid FrameDimensionTime;
