// SPDX-License-Identifier: MIT
// Animated GIF output of join: per-frame palettes, the changed rectangle, clear pixels for what stays.
#include "export/JoinWriters.h"

#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <unordered_map>

namespace fc {

namespace {

constexpr int kMaxCodes = 4096;

/** Packs codes of varying width, low bits first, as GIF wants. */
class CodeWriter
{
public:
    explicit CodeWriter(std::vector<std::uint8_t>& out)
        : m_out(out)
    { }
    void put(unsigned code, int bits)
    {
        m_buffer |= std::uint32_t(code) << m_bits;
        m_bits += bits;
        while (m_bits >= 8) {
            m_out.push_back(std::uint8_t(m_buffer));
            m_buffer >>= 8;
            m_bits -= 8;
        }
    }
    void finish()
    {
        if (m_bits > 0)
            m_out.push_back(std::uint8_t(m_buffer));
        m_buffer = 0;
        m_bits = 0;
    }

private:
    std::vector<std::uint8_t>& m_out;
    std::uint32_t m_buffer = 0;
    int m_bits = 0;
};

bool clear(const std::uint8_t* p)
{
    return p[3] == 0;
}

/** Pixels equal as a GIF shows them: any two clear pixels are alike. */
bool samePixel(const std::uint8_t* a, const std::uint8_t* b)
{
    return (clear(a) && clear(b)) || std::memcmp(a, b, 4) == 0;
}

std::uint32_t rgbKey(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

/** True when alpha is only 0 or 255 (a GIF pixel is clear or opaque). */
bool binaryAlpha(const std::vector<std::uint8_t>& rgba)
{
    for (std::size_t at = 3; at < rgba.size(); at += 4)
        if (rgba[at] != 0 && rgba[at] != 255)
            return false;
    return true;
}

/** libimagequant's 256 colours for a frame that has more or partial alpha; clear below half alpha, else opaque. */
void quantize(std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height)
{
    liq_attr* attr = liq_attr_create();
    if (!attr)
        throw std::bad_alloc();
    liq_set_max_colors(attr, 256);
    liq_image* image = liq_image_create_rgba(attr, rgba.data(), int(width), int(height), 0);
    liq_result* result = nullptr;
    const bool ok = image && liq_image_quantize(image, attr, &result) == LIQ_OK;
    std::vector<std::uint8_t> indexes(std::size_t(width) * height);
    bool remapped = false;
    if (ok) {
        liq_set_dithering_level(result, 1.0f);
        remapped = liq_write_remapped_image(result, image, indexes.data(), indexes.size()) == LIQ_OK;
    }
    if (remapped) {
        const liq_palette* palette = liq_get_palette(result);
        for (std::size_t p = 0; p < indexes.size(); ++p) {
            const liq_color colour = palette->entries[indexes[p]];
            std::uint8_t* px = &rgba[p * 4];
            if (colour.a < 128) {
                std::memset(px, 0, 4);
            } else {
                px[0] = colour.r;
                px[1] = colour.g;
                px[2] = colour.b;
                px[3] = 255;
            }
        }
    }
    if (result)
        liq_result_destroy(result);
    if (image)
        liq_image_destroy(image);
    liq_attr_destroy(attr);
    if (!remapped)
        throw JoinFailure("libimagequant could not reduce a frame's colours");
}

void putU16(std::ostream& out, std::uint32_t v)
{
    const char bytes[2] = {char(v & 0xFF), char((v >> 8) & 0xFF)};
    out.write(bytes, 2);
}

} // namespace

std::vector<std::uint8_t> gifLzwEncode(const std::uint8_t* indexes, std::size_t count, int minCodeSize)
{
    std::vector<std::uint8_t> out;
    out.reserve(count / 2 + 16);
    CodeWriter writer(out);
    const unsigned clearCode = 1u << minCodeSize;
    const unsigned endCode = clearCode + 1;
    // The strings known so far as (prefix code, next index) -> code, in an open-addressed table.
    constexpr std::size_t kSlots = 1 << 14;
    std::vector<std::uint32_t> keys(kSlots);
    std::vector<std::uint16_t> codes(kSlots);
    std::vector<std::uint8_t> used(kSlots);
    int codeSize = minCodeSize + 1;
    unsigned nextCode = endCode + 1;
    const auto reset = [&] {
        std::fill(used.begin(), used.end(), 0);
        codeSize = minCodeSize + 1;
        nextCode = endCode + 1;
    };
    writer.put(clearCode, codeSize);
    if (count == 0) {
        writer.put(endCode, codeSize);
        writer.finish();
        return out;
    }
    unsigned current = indexes[0];
    for (std::size_t i = 1; i < count; ++i) {
        const unsigned next = indexes[i];
        const std::uint32_t key = (std::uint32_t(current) << 8) | next;
        std::size_t slot = (key * 2654435761u) >> (32 - 14);
        while (used[slot] && keys[slot] != key)
            slot = (slot + 1) & (kSlots - 1);
        if (used[slot]) {
            current = codes[slot];
            continue;
        }
        writer.put(current, codeSize);
        used[slot] = 1;
        keys[slot] = key;
        codes[slot] = std::uint16_t(nextCode);
        // The decoder widens its codes once its table reaches the next power of two, one code after we add it.
        if (nextCode >= (1u << codeSize) && codeSize < 12)
            ++codeSize;
        ++nextCode;
        if (nextCode == kMaxCodes) {
            writer.put(clearCode, codeSize);
            reset();
        }
        current = next;
    }
    writer.put(current, codeSize);
    writer.put(endCode, codeSize);
    writer.finish();
    return out;
}

namespace {

void writeGifHeader(std::ostream& out, const FrameFeed& feed)
{
    out.write("GIF89a", 6);
    putU16(out, feed.width());
    putU16(out, feed.height());
    const char screen[3] = {0x70, 0, 0}; // no global colour table: every frame has its own
    out.write(screen, 3);
    // Plays: 1 needs no extension; n repeats the play n - 1 times; 0 forever.
    if (feed.plays() != 1) {
        out.write("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);
        putU16(out, feed.plays() == 0 ? 0 : std::min<std::uint32_t>(feed.plays() - 1, 0xFFFF));
        out.put(0);
    }
}

/** A frame's rectangle on the canvas (inclusive), and whether it is cleared after the frame (disposal 2). */
struct GifRect
{
    std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
    bool clearAfter = false;

    std::uint32_t width() const
    {
        return right - left + 1;
    }
    std::uint32_t height() const
    {
        return bottom - top + 1;
    }
};

/**
 * What changes from `shown`. Pixels this frame shows that the next one clears can only go by clearing this
 * frame's rectangle after it (disposal 2): the rectangle then takes them in.
 */
GifRect frameRect(const std::vector<std::uint8_t>& current, const std::vector<std::uint8_t>& shown,
                  const std::vector<std::uint8_t>* next, std::uint32_t width, std::uint32_t height)
{
    GifRect r{width, height, 0, 0, false};
    const auto take = [&](std::uint32_t x, std::uint32_t y) {
        r.left = std::min(r.left, x);
        r.right = std::max(r.right, x);
        r.top = std::min(r.top, y);
        r.bottom = std::max(r.bottom, y);
    };
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t at = (std::size_t(y) * width + x) * 4;
            if (!samePixel(&current[at], &shown[at]))
                take(x, y);
            if (next && !clear(&current[at]) && clear(&(*next)[at])) {
                take(x, y);
                r.clearAfter = true;
            }
        }
    if (r.left > r.right)
        r.left = r.right = r.top = r.bottom = 0;
    return r;
}

/** The frame's control extension, descriptor, colour table and LZW data; `clearIndex` -1: none. */
void writeGifFrame(std::ostream& out, const GifRect& rect, std::uint32_t delayCs, int clearIndex,
                   const std::vector<std::uint32_t>& colours, int bits, const std::vector<std::uint8_t>& indexes)
{
    const std::uint8_t disposal = rect.clearAfter ? 2 : 1;
    const char control[4] = {'\x21', '\xF9', 4, char((disposal << 2) | (clearIndex >= 0 ? 1 : 0))};
    out.write(control, 4);
    putU16(out, delayCs);
    out.put(char(clearIndex >= 0 ? clearIndex : 0));
    out.put(0);
    out.put(0x2C);
    putU16(out, rect.left);
    putU16(out, rect.top);
    putU16(out, rect.width());
    putU16(out, rect.height());
    out.put(char(0x80 | (bits - 1)));
    for (std::uint32_t i = 0; i < (1u << bits); ++i) {
        const std::uint32_t c = i < colours.size() ? colours[i] : 0;
        const char rgb[3] = {char(c >> 16), char(c >> 8), char(c)};
        out.write(rgb, 3);
    }
    const int minCodeSize = std::max(bits, 2);
    out.put(char(minCodeSize));
    const std::vector<std::uint8_t> lzw = gifLzwEncode(indexes.data(), indexes.size(), minCodeSize);
    for (std::size_t at = 0; at < lzw.size(); at += 255) {
        const std::size_t piece = std::min<std::size_t>(255, lzw.size() - at);
        out.put(char(piece));
        out.write(reinterpret_cast<const char*>(lzw.data() + at), std::streamsize(piece));
    }
    out.put(0);
}

/** What the viewer shows before the next frame: this one, its rectangle cleared when disposed so. */
void showAfter(const GifRect& rect, const std::vector<std::uint8_t>& current, std::vector<std::uint8_t>& shown,
               std::uint32_t width)
{
    for (std::uint32_t y = rect.top; y <= rect.bottom; ++y)
        for (std::uint32_t x = rect.left; x <= rect.right; ++x) {
            const std::size_t at = (std::size_t(y) * width + x) * 4;
            if (rect.clearAfter)
                std::memset(&shown[at], 0, 4);
            else if (!clear(&current[at]))
                std::memcpy(&shown[at], &current[at], 4);
        }
}

} // namespace

void writeGif(std::ostream& out, const FrameFeed& feed, std::vector<std::uint32_t>& changed)
{
    const std::uint32_t width = feed.width();
    const std::uint32_t height = feed.height();
    const std::size_t pixels = std::size_t(width) * height;

    writeGifHeader(out, feed);

    // What a viewer shows before each frame: the canvas starts clear.
    std::vector<std::uint8_t> shown(pixels * 4, 0);
    std::vector<std::uint8_t> current;
    std::vector<std::uint8_t> next;
    const auto quantized = [&](std::uint32_t k, std::vector<std::uint8_t>& rgba) {
        const std::vector<std::uint8_t> original = rgba;
        quantize(rgba, width, height);
        for (std::size_t at = 0; at < rgba.size(); at += 4)
            if (!samePixel(&rgba[at], &original[at])) {
                changed.push_back(k);
                break;
            }
    };
    // Partial alpha is settled at once: which pixels are clear decides how the frame before is disposed.
    const auto loadFitted = [&](std::uint32_t k, std::vector<std::uint8_t>& rgba) {
        feed.load(k, rgba);
        if (!binaryAlpha(rgba))
            quantized(k, rgba);
    };
    loadFitted(0, current);
    std::vector<std::uint8_t> indexes;
    for (std::uint32_t k = 0; k < feed.count(); ++k) {
        const bool hasNext = k + 1 < feed.count();
        if (hasNext)
            loadFitted(k + 1, next);

        const GifRect rect = frameRect(current, shown, hasNext ? &next : nullptr, width, height);
        const std::uint32_t left = rect.left, right = rect.right, top = rect.top, bottom = rect.bottom;

        // The frame's palette: the colours it changes, and a clear index for what it leaves as it was (or for
        // its own clear pixels). When that makes 257, unchanged pixels are drawn in their own colour instead.
        std::unordered_map<std::uint32_t, std::uint8_t> palette;
        std::vector<std::uint32_t> colours;
        bool keepUnchanged = true;
        bool needClear = false;
        bool requantized = false;
        for (int pass = 0; pass < 2; ++pass) {
            palette.clear();
            colours.clear();
            needClear = false;
            for (std::uint32_t y = top; y <= bottom; ++y)
                for (std::uint32_t x = left; x <= right; ++x) {
                    const std::size_t at = (std::size_t(y) * width + x) * 4;
                    const bool unchanged = keepUnchanged && samePixel(&current[at], &shown[at]);
                    if (unchanged || clear(&current[at])) {
                        needClear = true;
                        continue;
                    }
                    const std::uint32_t key = rgbKey(&current[at]);
                    if (palette.emplace(key, std::uint8_t(colours.size())).second)
                        colours.push_back(key);
                }
            if (colours.size() + (needClear ? 1 : 0) <= 256)
                break;
            if (!keepUnchanged) {
                // More than 256 colours change: the whole frame is quantized (once), and looked at again.
                if (requantized)
                    throw JoinFailure("libimagequant left a frame with more than 256 colours");
                requantized = true;
                quantized(k, current);
                keepUnchanged = true;
                pass = -1;
                continue;
            }
            keepUnchanged = false;
        }
        const std::uint8_t clearIndex = std::uint8_t(colours.size());
        if (needClear)
            colours.push_back(0);
        int bits = 1;
        while ((1u << bits) < colours.size())
            ++bits;

        indexes.resize(std::size_t(rect.width()) * rect.height());
        std::size_t n = 0;
        for (std::uint32_t y = top; y <= bottom; ++y)
            for (std::uint32_t x = left; x <= right; ++x) {
                const std::size_t at = (std::size_t(y) * width + x) * 4;
                const bool unchanged = keepUnchanged && samePixel(&current[at], &shown[at]);
                indexes[n++] = unchanged || clear(&current[at]) ? clearIndex : palette[rgbKey(&current[at])];
            }

        const std::uint32_t delayCs = std::min<std::uint32_t>((feed.delayMs(k) + 5) / 10, 0xFFFF);
        writeGifFrame(out, rect, delayCs, needClear ? int(clearIndex) : -1, colours, bits, indexes);

        showAfter(rect, current, shown, width);
        current.swap(next);
    }
    out.put(0x3B);
}

} // namespace fc
