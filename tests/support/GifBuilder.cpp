// SPDX-License-Identifier: MIT
#include "GifBuilder.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace fc::test {

namespace {

// Turns a queue of described blocks into the bytes of a GIF. The builder's setters only store
// values or append blocks; build() then writes the header and walks the queue in order, noting
// where each frame's parts begin and end. Pixel data passes through lzwEncode(), which packs codes
// of varying width with BitWriter, and is then cut into length-prefixed sub-blocks. Because
// build() is const and starts from a fresh result, one builder can be built repeatedly or extended
// between builds.
void putWord(std::vector<std::uint8_t>& out, int value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

/** Size exponent of a colour table holding `count` entries: the table has 2^(n+1) entries. */
int tableBits(std::size_t count)
{
    // Three colours give 1, a table of four; zero to two colours give 0, a table of two. The cap
    // at 7 matches the three-bit field and the 256-entry limit.
    int bits = 0;
    while ((std::size_t{2} << bits) < count && bits < 7)
        ++bits;
    return bits;
}

void putPalette(std::vector<std::uint8_t>& out, const std::vector<std::uint32_t>& rgb)
{
    // Must use the same tableBits() result as the size field written earlier, since a reader
    // derives the table's length from that field. Colours past the 256th are dropped.
    const std::size_t entries = std::size_t{2} << tableBits(rgb.size());
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint32_t c = i < rgb.size() ? rgb[i] : 0;
        out.push_back(static_cast<std::uint8_t>(c >> 16));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
        out.push_back(static_cast<std::uint8_t>(c));
    }
}

void putSubBlocks(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& data)
{
    // 300 bytes become blocks of 255 and 45 followed by the zero terminator; empty data gives the
    // terminator alone.
    for (std::size_t i = 0; i < data.size(); i += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - i);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
                   data.begin() + static_cast<std::ptrdiff_t>(i + n));
    }
    out.push_back(0);
}

// Packs codes least significant bit first, as GIF requires. Fewer than 8 bits stay pending between
// calls, so adding a 12-bit code needs at most 19 bits of the accumulator. For example, the 3-bit
// codes 4, 1, 6 accumulate to 0x18C: byte 0x8C goes out and one bit, 1, waits.
class BitWriter
{
public:
    explicit BitWriter(std::vector<std::uint8_t>& out)
        : m_out(out)
    { }
    void put(int code, int bits)
    {
        m_acc |= static_cast<std::uint32_t>(code) << m_count;
        m_count += bits;
        while (m_count >= 8) {
            m_out.push_back(static_cast<std::uint8_t>(m_acc & 0xFF));
            m_acc >>= 8;
            m_count -= 8;
        }
    }
    void flush()
    {
        // The last partial byte is padded with zero bits at its high end; without this call the
        // end of the final code could be lost.
        if (m_count > 0)
            m_out.push_back(static_cast<std::uint8_t>(m_acc & 0xFF));
        m_acc = 0;
        m_count = 0;
    }

private:
    std::vector<std::uint8_t>& m_out;
    std::uint32_t m_acc = 0;
    int m_count = 0;
};

} // namespace

std::vector<std::uint8_t> lzwEncode(const std::vector<std::uint8_t>& indexes, int minCodeSize)
{
    constexpr int maxCode = 4095;
    constexpr std::size_t hashSize = 8192;
    // With a minimum code size of 2, pixels use codes 0 to 3, clear is 4, end is 5, the first
    // string gets 6, and codes start 3 bits wide.
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;
    int runningCode = endCode + 1;
    int runningBits = minCodeSize + 1;
    int maxCode1 = 1 << runningBits;

    // Open addressing: key = prefix << 8 | pixel, value = code.
    std::vector<std::uint32_t> keys(hashSize, 0xFFFFFFFFu);
    // Needs no reset with `keys`, because a code is read only after its key has matched.
    std::vector<std::uint16_t> codes(hashSize, 0);
    auto slot = [&](std::uint32_t key) {
        // The product wraps at 32 bits, and the shift leaves 13 bits, exactly the range 0 to 8191.
        // Probing ends because fewer than 4096 entries are ever stored, and no key reaches the
        // empty marker: the largest prefix and pixel make at most 0xFFFFF.
        std::size_t h = (key * 2654435761u) >> 19;
        while (keys[h] != 0xFFFFFFFFu && keys[h] != key)
            h = (h + 1) & (hashSize - 1);
        return h;
    };

    std::vector<std::uint8_t> out;
    BitWriter writer(out);
    // The width changes after the write, and callers emit before assigning the new entry. That
    // delay matches a decoder, whose table runs one entry behind. At size 2, assigning code 7
    // makes runningCode 8; the next code still takes 3 bits, and the one after it takes 4.
    auto emit = [&](int code) {
        writer.put(code, runningBits);
        // Widen once the next code to be assigned no longer fits (codes above 4095 never are).
        if (runningCode >= maxCode1 && code <= maxCode && runningBits < 12)
            maxCode1 = 1 << ++runningBits;
    };

    emit(clearCode);
    if (!indexes.empty()) {
        // Masking keeps a pixel from colliding with the clear and end codes: at size 2, index 5 is
        // encoded as 1.
        int current = indexes[0] & (clearCode - 1);
        for (std::size_t i = 1; i < indexes.size(); ++i) {
            const int pixel = indexes[i] & (clearCode - 1);
            const std::uint32_t key = (static_cast<std::uint32_t>(current) << 8) | static_cast<std::uint32_t>(pixel);
            const std::size_t h = slot(key);
            // A known string is extended without output. At size 2, four zero pixels yield the
            // codes 4, 0, 6, 0, 5: the second pixel defines 6 as "0 0", and the next two extend
            // past it.
            if (keys[h] == key) {
                current = codes[h];
                continue;
            }
            emit(current);
            current = pixel;
            // The clear code must go out at the old width, before the reset, because the decoder
            // is still reading at that width. The pair just seen is not recorded; `current`
            // carries its last pixel into the fresh table.
            if (runningCode >= maxCode) {
                emit(clearCode);
                runningCode = endCode + 1;
                runningBits = minCodeSize + 1;
                maxCode1 = 1 << runningBits;
                std::fill(keys.begin(), keys.end(), 0xFFFFFFFFu);
            } else {
                keys[h] = key;
                codes[h] = static_cast<std::uint16_t>(runningCode++);
            }
        }
        emit(current);
    }
    emit(endCode);
    writer.flush();
    return out;
}

GifFrame solidFrame(int left, int top, int width, int height, std::uint8_t index)
{
    GifFrame f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    // Negative sizes count as zero here, so the product cannot wrap to a huge allocation; the
    // frame's fields still carry the negative values.
    f.pixels.assign(static_cast<std::size_t>(std::max(0, width)) * static_cast<std::size_t>(std::max(0, height)),
                    index);
    return f;
}

GifFrame frameWith(GifFrame frame, int delayCs, int disposal, int transparentIndex)
{
    frame.delayCs = delayCs;
    frame.disposal = disposal;
    frame.transparentIndex = transparentIndex;
    return frame;
}

GifBytes GifBytes::truncated(std::size_t size) const
{
    GifBytes copy = *this;
    // The minimum keeps resize() from growing the file with zeros. The copied offsets are not
    // adjusted and may lie past the new end.
    copy.bytes.resize(std::min(size, bytes.size()));
    return copy;
}

GifBytes GifBytes::withByte(std::size_t offset, std::uint8_t value) const
{
    GifBytes copy = *this;
    // An offset past the end, including npos from a frame without a control block, leaves the copy
    // unchanged.
    if (offset < copy.bytes.size())
        copy.bytes[offset] = value;
    return copy;
}

bool GifBytes::save(const std::filesystem::path& file) const
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing first flushes the buffer, so a failed final write also shows in the returned state.
    out.close();
    return static_cast<bool>(out);
}

GifBuilder::GifBuilder(int width, int height)
    : m_width(width)
    , m_height(height)
{ }

GifBuilder& GifBuilder::version(const std::string& signature)
{
    m_signature = signature;
    return *this;
}

GifBuilder& GifBuilder::globalPalette(std::vector<std::uint32_t> rgb)
{
    m_globalPalette = std::move(rgb);
    // Kept apart from the vector so that an empty palette still writes a table, of two black
    // entries.
    m_hasGlobalPalette = true;
    return *this;
}

GifBuilder& GifBuilder::background(int index)
{
    m_background = index;
    return *this;
}

GifBuilder& GifBuilder::loop(int count)
{
    m_blocks.push_back({Block::Loop, count, {}, {}, {}});
    return *this;
}

GifBuilder& GifBuilder::comment(const std::string& text)
{
    m_blocks.push_back({Block::Comment, 0, text, {}, {}});
    return *this;
}

GifBuilder& GifBuilder::frame(GifFrame frame)
{
    m_blocks.push_back({Block::Frame, 0, {}, std::move(frame), {}});
    return *this;
}

GifBuilder& GifBuilder::raw(std::vector<std::uint8_t> bytes)
{
    m_blocks.push_back({Block::Raw, 0, {}, {}, std::move(bytes)});
    return *this;
}

GifBuilder& GifBuilder::omitTrailer()
{
    m_trailer = false;
    return *this;
}

GifBytes GifBuilder::build() const
{
    GifBytes result;
    std::vector<std::uint8_t>& out = result.bytes;
    out.insert(out.end(), m_signature.begin(), m_signature.end());
    putWord(out, m_width);
    putWord(out, m_height);
    const int gctBits = tableBits(m_globalPalette.size());
    // The low three bits give the table size: a two-colour palette makes 0xF0, a four-colour one
    // 0xF1.
    out.push_back(static_cast<std::uint8_t>((m_hasGlobalPalette ? 0x80 : 0) | 0x70 | gctBits));
    out.push_back(static_cast<std::uint8_t>(m_background));
    out.push_back(0);
    if (m_hasGlobalPalette)
        putPalette(out, m_globalPalette);

    for (const Block& block : m_blocks) {
        switch (block.kind) {
        case Block::Loop: {
            const std::string id = "NETSCAPE2.0";
            out.push_back(0x21);
            out.push_back(0xFF);
            out.push_back(11);
            out.insert(out.end(), id.begin(), id.end());
            out.push_back(3);
            out.push_back(1);
            putWord(out, block.value);
            out.push_back(0);
            break;
        }
        case Block::Comment:
            out.push_back(0x21);
            out.push_back(0xFE);
            putSubBlocks(out, std::vector<std::uint8_t>(block.text.begin(), block.text.end()));
            break;
        case Block::Raw:
            out.insert(out.end(), block.bytes.begin(), block.bytes.end());
            break;
        case Block::Frame: {
            const GifFrame& f = block.frame;
            if (f.withControl) {
                result.controlOffset.push_back(out.size());
                out.push_back(0x21);
                out.push_back(0xF9);
                out.push_back(4);
                // Disposal 2 with a transparent index gives 2 << 2 | 1 = 9.
                out.push_back(static_cast<std::uint8_t>(((f.disposal & 7) << 2) | (f.transparentIndex >= 0 ? 1 : 0)));
                putWord(out, f.delayCs);
                out.push_back(static_cast<std::uint8_t>(f.transparentIndex >= 0 ? f.transparentIndex : 0));
                out.push_back(0);
            } else {
                // The placeholder keeps this list indexed by frame number like the other offset
                // lists.
                result.controlOffset.push_back(GifBytes::npos);
            }
            result.imageOffset.push_back(out.size());
            out.push_back(0x2C);
            putWord(out, f.left);
            putWord(out, f.top);
            putWord(out, f.width);
            putWord(out, f.height);
            const bool local = !f.localPalette.empty();
            out.push_back(static_cast<std::uint8_t>((local ? 0x80 : 0) | (f.interlaced ? 0x40 : 0)
                                                    | (local ? tableBits(f.localPalette.size()) : 0)));
            if (local)
                putPalette(out, f.localPalette);

            result.dataOffset.push_back(out.size());
            int codeSize = f.minCodeSize;
            if (codeSize == 0) {
                const std::uint8_t top = f.pixels.empty() ? 0 : *std::max_element(f.pixels.begin(), f.pixels.end());
                // Two is the smallest size GIF allows, even for two colours. A highest index of 3
                // stays at 2, while 4 needs 3.
                codeSize = 2;
                while ((1 << codeSize) <= top)
                    ++codeSize;
            }
            out.push_back(static_cast<std::uint8_t>(codeSize));
            if (f.useRawLzw) {
                putSubBlocks(out, f.rawLzw);
            } else {
                std::vector<std::uint8_t> rows = f.pixels;
                if (f.interlaced && f.width > 0) {
                    rows.clear();
                    const std::size_t w = static_cast<std::size_t>(f.width);
                    static const int start[] = {0, 4, 2, 1};
                    static const int step[] = {8, 8, 4, 2};
                    // Eight rows are stored in the order 0, 4, 2, 6, 1, 3, 5, 7. `pixels` must
                    // hold width times height entries, since rows are copied without a bounds
                    // check.
                    for (int pass = 0; pass < 4; ++pass)
                        for (int y = start[pass]; y < f.height; y += step[pass])
                            rows.insert(rows.end(), f.pixels.begin() + static_cast<std::ptrdiff_t>(y * w),
                                        f.pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * w));
                }
                // The cap keeps the first code width at 12 bits or less, even when a larger size
                // was requested and written above.
                putSubBlocks(out, lzwEncode(rows, std::min(codeSize, 11)));
            }
            result.dataEnd.push_back(out.size());
            break;
        }
        }
    }
    // Recorded even when the trailer is omitted; it then equals the file's size.
    result.trailerOffset = out.size();
    if (m_trailer)
        out.push_back(0x3B);
    return result;
}

} // namespace fc::test
