// SPDX-License-Identifier: MIT
#include "GifLzw.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace fc {

namespace {

std::uint64_t load64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

/**
 * Copies `n` bytes from `src` to `dst` 16 at a time: up to 15 bytes past each end are read or written. Every byte
 * of the source lies before `dst`, and each chunk is read whole before it is written, so a source that runs into
 * the destination (a string that repeats its own start) still copies as byte by byte would.
 */
void copyChunks(std::uint8_t* dst, const std::uint8_t* src, std::size_t n)
{
    for (std::size_t k = 0; k < n; k += 16) {
        std::uint8_t chunk[16];
        std::memcpy(chunk, src + k, 16);
        std::memcpy(dst + k, chunk, 16);
    }
}

} // namespace

bool GifLzw::start(int minCodeSize, const std::uint8_t* data, std::size_t size)
{
    m_data = data;
    m_bits = std::uint64_t(size) * 8;
    m_bitPos = 0;
    m_written = 0;
    m_pendingFrom = m_pendingTo = 0;
    m_prev = none;
    if (minCodeSize < 0 || minCodeSize > 8) {
        m_stop = Stop::BadCode;
        return false;
    }
    m_stop = Stop::None;
    m_minCodeSize = minCodeSize;
    m_clear = 1u << minCodeSize;
    for (std::uint32_t c = 0; c < m_clear; ++c) {
        m_length[c] = 1;
        m_pos[c] = 0;
        m_suffix[c] = static_cast<std::uint8_t>(c);
    }
    // As after a clear code; giflib needs none at the start.
    m_running = m_clear + 2;
    m_width = std::uint32_t(minCodeSize) + 1;
    m_maxCode1 = 1u << m_width;
    m_defined = m_clear + 2;
    return true;
}

void GifLzw::writeChain(std::uint16_t code, std::uint16_t length, std::uint8_t* out) const
{
    for (std::size_t i = length; i-- > 1;) {
        out[i] = m_suffix[code];
        code = m_prefix[code];
    }
    out[0] = static_cast<std::uint8_t>(code);
}

std::size_t GifLzw::decode(std::uint8_t* out, std::size_t count)
{
    const std::uint64_t base = m_written;
    std::size_t o = 0;
    if (m_pendingFrom < m_pendingTo) {
        o = std::min<std::size_t>(count, m_pendingTo - m_pendingFrom);
        std::memcpy(out, m_pending + m_pendingFrom, o);
        m_pendingFrom = static_cast<std::uint16_t>(m_pendingFrom + o);
    }
    if (m_stop != Stop::None) {
        m_written += o;
        return o;
    }

    const std::uint32_t clear = m_clear;
    std::uint64_t bitPos = m_bitPos;
    const std::uint64_t bits = m_bits;
    std::uint32_t running = m_running;
    std::uint32_t maxCode1 = m_maxCode1;
    std::uint32_t width = m_width;
    std::uint32_t defined = m_defined;
    std::uint16_t prev = m_prev;
    std::uint64_t prevPos = m_prevPos;

    while (o < count) {
        if (bitPos + width > bits) {
            m_stop = Stop::OutOfData;
            break;
        }
        const std::uint32_t code
            = static_cast<std::uint32_t>(load64(m_data + (bitPos >> 3)) >> (bitPos & 7)) & ((1u << width) - 1);
        bitPos += width;
        // giflib's schedule of code widths, which differs from other decoders' for minimum code sizes 0 and 1.
        if (running < tableSize + 1) {
            ++running;
            if (running > maxCode1 && width < 12) {
                maxCode1 <<= 1;
                ++width;
            }
        }

        std::size_t length;
        if (code < clear) {
            out[o] = static_cast<std::uint8_t>(code);
            length = 1;
        } else if (code == clear) {
            running = clear + 2;
            width = std::uint32_t(m_minCodeSize) + 1;
            maxCode1 = 1u << width;
            defined = clear + 2;
            prev = none;
            continue;
        } else if (code == clear + 1) {
            m_stop = Stop::EndCode;
            break;
        } else if (code < defined || (code == defined && prev != none)) {
            // A defined code, or the one about to be: the previous string and its own first index.
            const bool next = code == defined;
            const std::uint16_t from = next ? prev : static_cast<std::uint16_t>(code);
            const std::size_t fromLength = m_length[from];
            length = fromLength + next;
            // Stored one past the position, so that 0 (literals, never written as strings) is never current.
            const std::uint64_t at = m_pos[from];
            const bool current = at > base;
            if (length > count - o) {
                // Cut by the end of this call: the rest is given at the start of the next.
                if (current)
                    std::memcpy(m_pending, out + (at - base - 1), fromLength);
                else
                    writeChain(from, static_cast<std::uint16_t>(fromLength), m_pending);
                if (next)
                    m_pending[fromLength] = m_pending[0];
                const std::size_t fit = count - o;
                std::memcpy(out + o, m_pending, fit);
                m_pendingFrom = static_cast<std::uint16_t>(fit);
                m_pendingTo = static_cast<std::uint16_t>(length);
            } else {
                if (current)
                    copyChunks(out + o, out + (at - base - 1), fromLength);
                else
                    writeChain(from, static_cast<std::uint16_t>(fromLength), out + o);
                if (next)
                    out[o + fromLength] = out[o];
                m_pos[code] = base + o + 1;
            }
        } else {
            m_stop = Stop::BadCode;
            break;
        }

        if (prev != none && defined < tableSize) {
            m_pos[defined] = prevPos + 1;
            m_length[defined] = static_cast<std::uint16_t>(m_length[prev] + 1);
            m_prefix[defined] = prev;
            m_suffix[defined] = out[o];
            ++defined;
        }
        prev = static_cast<std::uint16_t>(code);
        prevPos = base + o;
        o += std::min(length, count - o);
    }

    m_bitPos = bitPos;
    m_running = running;
    m_maxCode1 = maxCode1;
    m_width = width;
    m_defined = defined;
    m_prev = prev;
    m_prevPos = prevPos;
    m_written += o;
    return o;
}

} // namespace fc
