// SPDX-License-Identifier: MIT
#include "GifLzw.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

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

void store64(std::uint8_t* p, std::uint64_t v)
{
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    std::memcpy(p, &v, sizeof v);
}

/** The first 16 indexes of a string of `length` (in two words) with `index` appended. */
void withIndex(std::uint64_t& lo, std::uint64_t& hi, std::size_t length, std::uint8_t index)
{
    // Without branches: string lengths follow the picture, not a pattern a predictor learns.
    const std::uint64_t shifted = std::uint64_t(index) << ((8 * length) & 63);
    lo |= length < 8 ? shifted : 0;
    hi |= length - 8 < 8 ? shifted : 0;
}

} // namespace

bool GifLzw::start(int minCodeSize, const std::uint8_t* data, std::size_t size)
{
    m_data = data;
    m_bits = std::uint64_t(size) * 8;
    m_bitPos = 0;
    m_written = 0;
    m_pendingFrom = m_pendingTo = 0;
    if (minCodeSize < 0 || minCodeSize > 8) {
        m_stop = Stop::BadCode;
        return false;
    }
    m_stop = Stop::None;
    m_minCodeSize = minCodeSize;
    m_clear = 1u << minCodeSize;
    for (std::uint32_t c = 0; c < m_clear; ++c)
        m_entry[c] = Entry{c, 0, 0, 1, 0};
    // Too long to be copied, never current: both take the slow path.
    m_entry[m_clear] = m_entry[m_clear + 1] = Entry{0, 0, 0, 0xFFFF, 0};
    // As after a clear code; giflib needs none at the start.
    reset();
    return true;
}

void GifLzw::more(const std::uint8_t* data, std::size_t size)
{
    m_data = data;
    m_bits = std::uint64_t(size) * 8;
    m_bitPos &= 7;
    if (m_stop == Stop::OutOfData)
        m_stop = Stop::None;
}

void GifLzw::reset()
{
    m_width = std::uint32_t(m_minCodeSize) + 1;
    m_maxCode1 = 1u << m_width;
    m_defined = m_clear + 2;
    m_tableEnd = 0;
    scheduleWiden(m_clear + 2);
}

void GifLzw::scheduleWiden(std::uint32_t running)
{
    // giflib counts codes read (to at most 4097) and widens them once the count passes m_maxCode1; for minimum
    // code sizes 0 and 1 that is earlier than other decoders do.
    if (m_width >= 12) {
        m_toWiden = UINT32_MAX;
        return;
    }
    m_widenAt = std::max(m_maxCode1 + 1, running + 1);
    m_toWiden = m_widenAt - running;
}

void GifLzw::writeChain(std::uint16_t code, std::uint16_t length, std::uint8_t* out) const
{
    for (std::size_t i = length; i-- > 1;) {
        out[i] = m_suffix[code];
        code = m_entry[code].prefix;
    }
    out[0] = static_cast<std::uint8_t>(code);
}

inline void GifLzw::define(std::uint32_t code, std::uint16_t prevCode, std::uint32_t prevPos, std::uint8_t first)
{
    const Entry& p = m_entry[prevCode];
    Entry n{p.lo, p.hi, prevPos, static_cast<std::uint16_t>(p.length + 1), prevCode};
    withIndex(n.lo, n.hi, p.length, first);
    m_entry[code] = n;
    m_suffix[code] = first;
}

std::size_t GifLzw::takePending(std::uint8_t* out, std::size_t count)
{
    if (m_pendingFrom >= m_pendingTo)
        return 0;
    const std::size_t taken = std::min<std::size_t>(count, m_pendingTo - m_pendingFrom);
    std::memcpy(out, m_pending + m_pendingFrom, taken);
    m_pendingFrom = static_cast<std::uint16_t>(m_pendingFrom + taken);
    return taken;
}

void GifLzw::widen()
{
    m_maxCode1 <<= 1;
    ++m_width;
    scheduleWiden(m_widenAt);
}

GifLzw::String GifLzw::writeUncommon(const Written& at, std::uint16_t code, bool next, String string)
{
    std::size_t& length = string.length;
    std::uint64_t& lo = string.lo;
    std::uint64_t& hi = string.hi;
    const Entry& e = m_entry[code];
    const Entry& p = m_entry[at.prevCode];
    const std::size_t prevLength = p.length;
    if (next) {
        length = prevLength + 1;
        lo = p.lo;
        hi = p.hi;
        withIndex(lo, hi, prevLength, static_cast<std::uint8_t>(p.lo));
    }
    const bool fits = length <= at.count - at.o;
    std::uint8_t* dst = fits ? at.out + at.o : m_pending;
    if (length <= 16) {
        store64(dst, lo);
        store64(dst + 8, hi);
    } else if (next) {
        if (at.prevPos > at.base)
            std::memcpy(dst, at.out + (at.prevPos - at.base - 1), prevLength);
        else
            writeChain(at.prevCode, static_cast<std::uint16_t>(prevLength), dst);
        dst[prevLength] = dst[0];
    } else if (e.pos > at.base) {
        std::memcpy(dst, at.out + (e.pos - at.base - 1), length);
    } else {
        writeChain(code, static_cast<std::uint16_t>(length), dst);
    }
    if (!fits) {
        // Cut by the end of this call: the rest is given at the start of the next.
        const std::size_t fit = at.count - at.o;
        std::memcpy(at.out + at.o, m_pending, fit);
        m_pendingFrom = static_cast<std::uint16_t>(fit);
        m_pendingTo = static_cast<std::uint16_t>(length);
    } else if (!next && length > 16) {
        m_entry[code].pos = at.base + static_cast<std::uint32_t>(at.o) + 1; // current again
    }
    return string;
}

std::size_t GifLzw::decode(std::uint8_t* out, std::size_t count)
{
    // Positions are 32 bits (a frame has at most 65535 x 65535 pixels).
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, maxIndexes - m_written));
    const std::uint32_t base = m_written;
    std::size_t o = takePending(out, count);
    if (m_stop != Stop::None) {
        m_written += static_cast<std::uint32_t>(o);
        return o;
    }

    const std::uint32_t clear = m_clear;
    const std::uint8_t* const data = m_data;
    std::uint64_t bitPos = m_bitPos;
    const std::uint64_t bits = m_bits;
    Entry* const entry = m_entry;
    // In locals: stores of indexes may alias members, which would then be read again after each one.
    std::uint32_t width = m_width, toWiden = m_toWiden, defined = m_defined, tableEnd = m_tableEnd;
    std::uint16_t prevCode = m_prevCode;
    std::uint32_t prevPos = m_prevPos;

    std::uint32_t mask = (1u << width) - 1;

    // One code; false when decoding stops. Not careful: the longest string fits before `count`.
    auto step = [&](auto careful) -> bool {
        if (bitPos + width > bits) {
            m_stop = Stop::OutOfData;
            return false;
        }
        const std::uint32_t code = static_cast<std::uint32_t>(load64(data + (bitPos >> 3)) >> (bitPos & 7)) & mask;
        bitPos += width;
        if (--toWiden == 0) [[unlikely]] {
            widen();
            width = m_width, toWiden = m_toWiden;
            mask = (1u << width) - 1;
        }

        const Entry e = entry[code];
        std::size_t length = e.length;
        std::uint64_t lo = e.lo, hi = e.hi;
        if (code < defined && (!careful || length <= count - o) && (length <= 16 || e.pos > base)) [[likely]] {
            // Short strings from the table, longer ones from where they were written earlier in this call.
            if (length <= 16) {
                store64(out + o, lo);
                store64(out + o + 8, hi);
            } else
                copyChunks(out + o, out + (e.pos - base - 1), length);
        } else {
            if (code == clear) {
                reset();
                width = m_width, toWiden = m_toWiden, defined = m_defined, tableEnd = m_tableEnd;
                mask = (1u << width) - 1;
                return true;
            }
            if (code == clear + 1) {
                m_stop = Stop::EndCode;
                return false;
            }
            const bool next = code == defined && tableEnd != 0; // the previous string and its own first index
            if (code > defined || (code == defined && !next)) {
                m_stop = Stop::BadCode;
                return false;
            }
            const Written written{out, o, count, base, prevCode, prevPos};
            const String string
                = writeUncommon(written, static_cast<std::uint16_t>(code), next, String{length, lo, hi});
            length = string.length;
            lo = string.lo;
            hi = string.hi;
        }

        // None after a clear code, nor once the table is full.
        if (defined < tableEnd)
            define(defined++, prevCode, prevPos, static_cast<std::uint8_t>(lo));
        tableEnd = tableSize;
        prevCode = static_cast<std::uint16_t>(code);
        prevPos = base + static_cast<std::uint32_t>(o) + 1;
        o += careful ? std::min(length, count - o) : length;
        return true;
    };
    // Up to where the longest string still fits, no code needs to be checked against the end of the call.
    const std::size_t roomy = count > tableSize ? count - tableSize : 0;
    bool going = true;
    while (going && o < roomy)
        going = step(std::false_type());
    while (going && o < count)
        going = step(std::true_type());

    m_bitPos = bitPos;
    m_width = width;
    m_toWiden = toWiden;
    m_defined = defined;
    m_tableEnd = tableEnd;
    m_prevCode = prevCode;
    m_prevPos = prevPos;
    m_written += static_cast<std::uint32_t>(o);
    return o;
}

} // namespace fc
