// SPDX-License-Identifier: MIT
#include "Limits.h"

#include <cctype>
#include <limits>

namespace fc {

namespace {

// Holds the process-wide default image limits and parses "name=amount" settings into an
// ImageLimits. parseLimit changes only the struct it is given; new defaults take effect through
// setDefaultImageLimits. The defaults have no lock, and defaultImageLimits returns a reference, so
// a later set shows through it.
ImageLimits g_defaults;

/** "12", "1.5G", "300MiB": a number and an optional unit; false when either is not valid or it overflows. */
bool parseAmount(const std::string& text, bool binary, std::uint64_t& value)
{
    std::size_t i = 0;
    long double number = 0;
    bool digits = false;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        number = number * 10 + (text[i++] - '0');
        digits = true;
    }
    if (i < text.size() && text[i] == '.') {
        long double scale = 0.1L;
        for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, scale /= 10) {
            number += (text[i] - '0') * scale;
            digits = true;
        }
    }
    if (!digits)
        return false;
    std::string unit = text.substr(i);
    for (char& c : unit)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Reduces the binary spellings to one letter: "MIB" and "MB" both become "M", so either means
    // 1024-based units.
    if (binary && unit.size() == 3 && unit[1] == 'I' && unit[2] == 'B')
        unit.resize(1);
    else if (binary && unit.size() == 2 && unit[1] == 'B')
        unit.resize(1);
    else if (binary && unit == "B")
        unit.clear();
    const long double base = binary ? 1024.0L : 1000.0L;
    const std::string units = "KMGT";
    if (unit.size() > 1)
        return false;
    if (unit.size() == 1) {
        const std::size_t power = units.find(unit[0]);
        if (power == std::string::npos)
            return false;
        // The letter's place gives the power: G is at 2, so 1.5G multiplies three times, to
        // 1610612736 in binary.
        for (std::size_t p = 0; p <= power; ++p)
            number *= base;
    }
    // Tested before the cast, since converting an out-of-range floating value to an integer is
    // undefined.
    if (number >= static_cast<long double>(std::numeric_limits<std::uint64_t>::max()))
        return false;
    value = static_cast<std::uint64_t>(number);
    return true;
}

} // namespace

const ImageLimits& defaultImageLimits()
{
    return g_defaults;
}

void setDefaultImageLimits(const ImageLimits& limits)
{
    g_defaults = limits;
}

bool parseLimit(const std::string& text, ImageLimits& limits, std::string& error)
{
    const std::size_t equals = text.find('=');
    const std::string name = text.substr(0, equals);
    // Without '=', npos + 1 would wrap to 0 and take the whole text as the value; an empty value
    // fails in parseAmount for want of digits.
    const std::string value = equals == std::string::npos ? std::string() : text.substr(equals + 1);
    std::uint64_t amount = 0;
    if (name == "memory") {
        // Below a few MiB nothing at all could be loaded; a typo of a unit ("1G" meant, "1" typed) is caught here.
        constexpr std::uint64_t least = std::uint64_t{16} << 20;
        if (!parseAmount(value, true, amount) || amount < least) {
            error = "the memory limit '" + value + "' is not a size of 16MiB or more (e.g. 4GiB)";
            return false;
        }
        limits.maxMemoryBytes = amount;
        return true;
    }
    if (name == "pixels") {
        // Units are decimal here, so 100G is 100 * 10^9. Fractions are cut off, so "0.5" becomes 0
        // and is refused.
        if (!parseAmount(value, false, amount) || amount == 0) {
            error = "the pixels limit '" + value + "' is not a number of pixels above 0 (e.g. 100G)";
            return false;
        }
        limits.maxComposedPixels = amount;
        return true;
    }
    error = "unknown limit '" + text + "': give memory=SIZE or pixels=N";
    return false;
}

} // namespace fc
