// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

namespace fc {

/**
 * Decodes the LZW image data of one GIF frame into palette indexes.
 *
 * Gives giflib's indexes for every valid stream, including its code widths for minimum code sizes 0 and 1 and
 * the deferred clear once the table is full. Each code's entry holds the first 16 indexes of its string, its
 * length and where it was last written, so a string is stored whole from the table or copied from earlier
 * output in 16-byte chunks instead of walked code by code (the prefixes are followed only for a string written
 * before the current call).
 *
 * Decoding stops, keeping every pixel of the codes before, at the end code, at a code not yet defined (giflib
 * would go on with made-up pixels; browsers stop) or when the data runs out. Codes after the last pixel asked
 * for are never read.
 */
class GifLzw
{
public:
    enum class Stop : std::uint8_t {
        None, ///< still decoding: every pixel asked for so far was given
        EndCode, ///< the end code came before the frame was full
        BadCode, ///< a code that is not yet defined
        OutOfData, ///< the data ended inside a code
    };

    /** Bytes past the `count` given to decode() that it may overwrite (with anything). */
    static constexpr std::size_t slack = 16;
    /** Bytes past the data given to start() that are read (not used); they must be readable. */
    static constexpr std::size_t inputSlack = 8;

    /**
     * Starts a frame: `data` is its sub-blocks' payload, joined, followed by `inputSlack` readable bytes. False
     * (and nothing decodes) for a minimum code size above 8, as giflib refuses those.
     */
    bool start(int minCodeSize, const std::uint8_t* data, std::size_t size);

    /**
     * Writes the next up to `count` indexes to `out` (which has `count + slack` bytes) and returns how many it
     * wrote: fewer only when decoding stopped (see stop()). Earlier calls' output need not be kept.
     */
    std::size_t decode(std::uint8_t* out, std::size_t count);

    Stop stop() const
    {
        return m_stop;
    }

    /** Bytes of the data given that are read whole: the data to go on with (see more()) starts there. */
    std::size_t bytesRead() const
    {
        return static_cast<std::size_t>(m_bitPos >> 3);
    }

    /**
     * After an OutOfData stop, goes on with `data`: what was unread of the last data (from bytesRead()), then
     * more, followed by `inputSlack` readable bytes. The frame's data can so be joined a stretch at a time.
     */
    void more(const std::uint8_t* data, std::size_t size);

private:
    static constexpr int tableSize = 4096;
    static constexpr std::uint32_t maxIndexes = 0xFFFFFFFE;

    struct Entry
    {
        std::uint64_t lo = 0, hi = 0; ///< its first 16 indexes (as many as it has), the first in lo's low byte
        std::uint32_t pos = 0; ///< 1 + where it was last written (in indexes since start); 0: nowhere
        std::uint16_t length = 0;
        std::uint16_t prefix = 0; ///< the code of all but its last index
    };

    /** Writes `code`'s string (of `length`) to `out` from its end, following the prefixes. */
    void writeChain(std::uint16_t code, std::uint16_t length, std::uint8_t* out) const;
    /** Defines `code`: the previous string and `first`, its string's first index, written where the previous starts. */
    [[gnu::always_inline]] inline void define(std::uint32_t code, std::uint16_t prevCode, std::uint32_t prevPos,
                                              std::uint8_t first);
    /** Gives what the last call cut off at its end; how many indexes. */
    std::size_t takePending(std::uint8_t* out, std::size_t count);
    /** The codes grow one bit wider, as giflib widens them. */
    void widen();
    /** Where decode() writes: its output, how far it got, and the string written before. */
    struct Written
    {
        std::uint8_t* out;
        std::size_t o;
        std::size_t count;
        std::uint32_t base;
        std::uint16_t prevCode;
        std::uint32_t prevPos;
    };
    /**
     * The strings the table's fast path does not give: the code being defined (the previous string and its own
     * first index), a long one not written earlier in this call, one cut by the end of the call. `next`: the code
     * being defined; returns the string written (`string` as the table gave it, or the one being defined). By value:
     * the decode loop's string stays in registers, where a reference would keep it in memory on every code.
     */
    struct String
    {
        std::size_t length;
        std::uint64_t lo, hi;
    };
    String writeUncommon(const Written& at, std::uint16_t code, bool next, String string);
    /** The state at the start and after a clear code. */
    void reset();
    /** Counts the codes to read until the next wider code, from giflib's count of codes read. */
    void scheduleWiden(std::uint32_t running);

    const std::uint8_t* m_data = nullptr;
    std::uint64_t m_bits = 0; ///< bits of data in all
    std::uint64_t m_bitPos = 0;

    int m_minCodeSize = 0;
    std::uint32_t m_clear = 0;
    std::uint32_t m_width = 0; ///< bits per code
    std::uint32_t m_maxCode1 = 0; ///< giflib's: codes widen once its count of codes read passes this
    std::uint32_t m_toWiden = 0; ///< codes to read until then
    std::uint32_t m_widenAt = 0; ///< giflib's count then
    std::uint32_t m_defined = 0; ///< codes below this are defined; this one is being defined
    std::uint32_t m_tableEnd = 0; ///< 0 right after a clear code (no string to extend), else 4096
    // The previous code (its string is in its entry) and where its string was written.
    std::uint16_t m_prevCode = 0;
    std::uint32_t m_prevPos = 0;
    std::uint32_t m_written = 0; ///< indexes given in all: out[0] of the current decode() call is this one
    Stop m_stop = Stop::None;

    // A string cut by the end of a decode() call, given at the start of the next.
    std::uint16_t m_pendingFrom = 0;
    std::uint16_t m_pendingTo = 0;

    Entry m_entry[tableSize] = {};
    std::uint8_t m_suffix[tableSize] = {};
    std::uint8_t m_pending[tableSize + slack] = {};
};

} // namespace fc
