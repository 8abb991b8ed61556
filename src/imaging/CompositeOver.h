// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

namespace fc {

/**
 * Composites `count` straight RGBA pixels over one straight RGBA colour (source over), into `out`, which may be
 * `rgba` itself. With an opaque background every pixel comes out opaque.
 */
void compositeOver(const std::uint8_t* rgba, std::size_t count, const std::uint8_t background[4], std::uint8_t* out);

} // namespace fc
