// SPDX-License-Identifier: MIT
#include "Guid.h"

#include <cstdio>

namespace fc {

// Converts a Guid between its 16 bytes and its text form, keeping the bytes in the order the text
// shows them. The all-zero value doubles as the parser's failure result, so isNull also tells
// whether fromString succeeded.
bool Guid::isNull() const
{
    for (auto b : bytes) {
        if (b != 0) {
            return false;
        }
    }
    return true;
}

std::string Guid::toString() const
{
    // The text takes 38 characters and a terminator.
    char text[40];
    const auto& b = bytes;
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

Guid Guid::fromString(const std::string& text)
{
    Guid g;
    std::size_t n = 0;
    // Holds the first digit of a pair, or -1 between pairs: "6A" stores 6, then writes 6 << 4 | 10
    // = 0x6A.
    int half = -1;
    for (char c : text) {
        if (c == '{' || c == '}' || c == '-') {
            continue;
        }
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else {
            return {};
        }
        if (n >= g.bytes.size()) {
            return {};
        }
        if (half < 0) {
            half = v;
        } else {
            g.bytes[n++] = static_cast<std::uint8_t>(half << 4 | v);
            half = -1;
        }
    }
    // Too few digits, or an unpaired last one, give the null Guid.
    return n == g.bytes.size() && half < 0 ? g : Guid{};
}

} // namespace fc

const fc::Guid FrameDimensionTime = fc::Guid::fromString("{6AEDBD6D-3FB5-418A-83A6-7F45229DC872}");
