// SPDX-License-Identifier: MIT
// A small PNG writer of our own over libdeflate: libdeflate compresses palette frames 2 to 3 times faster than
// zlib for the same or fewer bytes, and the chunk layout of a still PNG is simple enough to own.
#include "PngEncoder.h"
#include "PngWriter.h"
#include "encode/ColourTable.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace fc {

namespace {

using png::allOpaque;
using png::ColourTable;
using png::indexPixels;

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFFu; // PNG: chunk lengths and dimensions fit in 31 bits

enum ColourType : std::uint8_t { Truecolour = 2, Indexed = 3, TruecolourAlpha = 6 };

void putU32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

/** Appends a chunk whose data is already in place after an 8-byte gap at `start`. */
void sealChunk(std::vector<std::uint8_t>& out, std::size_t start, const char type[4], std::uint32_t length)
{
    putU32(&out[start], length);
    std::memcpy(&out[start + 4], type, 4);
    const std::uint32_t crc = libdeflate_crc32(0, &out[start + 4], std::size_t(length) + 4);
    const std::size_t end = start + 8 + length;
    out.resize(end + 4);
    putU32(&out[end], crc);
}

void appendChunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data, std::uint32_t length)
{
    const std::size_t start = out.size();
    out.reserve(start + 12 + length);
    out.insert(out.end(), 8, 0);
    if (length != 0) {
        out.insert(out.end(), data, data + length);
    }
    sealChunk(out, start, type, length);
}

/** One compressor per level and thread: no shared mutable state, no allocation per frame. */
struct CompressorCache
{
    std::array<libdeflate_compressor*, 13> compressors{};

    ~CompressorCache()
    {
        for (auto* c : compressors) {
            libdeflate_free_compressor(c);
        }
    }
    libdeflate_compressor* get(int level)
    {
        auto& c = compressors[static_cast<std::size_t>(level)];
        if (c == nullptr) {
            c = libdeflate_alloc_compressor(level);
        }
        return c;
    }
};

/** A per-thread output area for the compressor, grown as needed and never zero-filled: only what deflate writes
 *  is copied out. */
struct CompressBuffer
{
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;

    std::uint8_t* atLeast(std::size_t wanted)
    {
        if (wanted > size) {
            bytes.reset();
            size = 0;
            bytes = std::make_unique_for_overwrite<std::uint8_t[]>(wanted);
            size = wanted;
        }
        return bytes.get();
    }
    void shrinkAfterGiant()
    {
        // A giant frame's area is not kept for the small ones that follow.
        if (size > (std::size_t{64} << 20)) {
            bytes.reset();
            size = 0;
        }
    }
};

/** zlib's deflate of `raw` into `area` with `strategy`; false when zlib cannot allocate its state. */
bool zlibCompress(const std::uint8_t* raw, std::size_t rawSize, int level, int strategy, CompressBuffer& area,
                  std::uint8_t*& stream, std::size_t& compressed)
{
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy) != Z_OK) {
        return false;
    }
    const uLong bound = deflateBound(&z, static_cast<uLong>(rawSize));
    stream = area.atLeast(bound);
    z.next_in = const_cast<Bytef*>(raw);
    z.avail_in = static_cast<uInt>(rawSize);
    z.next_out = stream;
    z.avail_out = static_cast<uInt>(bound);
    const int result = deflate(&z, Z_FINISH);
    compressed = result == Z_STREAM_END ? z.total_out : 0;
    deflateEnd(&z);
    return true;
}

/** Compresses `raw` into zlib format and appends it as IDAT chunks. */
bool appendImageData(std::vector<std::uint8_t>& out, const std::uint8_t* raw, std::size_t rawSize,
                     const png::Options& options, int level, std::string& error)
{
    if (options.capture) {
        options.capture->rows.assign(raw, raw + rawSize);
        options.capture->deflater = options.deflater;
        options.capture->level = level;
    }
    thread_local CompressBuffer area;
    std::size_t compressed = 0;
    std::uint8_t* stream = nullptr;
    if (options.deflater == png::Deflater::Libdeflate) {
        thread_local CompressorCache cache;
        libdeflate_compressor* compressor = cache.get(std::clamp(level, 0, 12));
        if (compressor == nullptr)
            throw std::bad_alloc();
        const std::size_t bound = libdeflate_zlib_compress_bound(compressor, rawSize);
        stream = area.atLeast(bound);
        compressed = libdeflate_zlib_compress(compressor, raw, rawSize, stream, bound);
    } else if (!zlibCompress(raw, rawSize, std::clamp(level, 0, 9),
                             options.deflater == png::Deflater::ZlibFiltered ? Z_FILTERED : Z_DEFAULT_STRATEGY, area,
                             stream, compressed)) {
        throw std::bad_alloc();
    }
    if (compressed == 0) {
        error = "compression failed";
        return false;
    }
    // Chunks of at most the PNG length limit (several only for giant frames).
    out.reserve(out.size() + compressed + 12 * (compressed / kMaxChunkLength + 1) + 12);
    for (std::size_t offset = 0; offset < compressed; offset += kMaxChunkLength) {
        const std::size_t piece = std::min<std::size_t>(kMaxChunkLength, compressed - offset);
        appendChunk(out, "IDAT", stream + offset, static_cast<std::uint32_t>(piece));
    }
    area.shrinkAfterGiant();
    return true;
}

std::uint8_t bitDepthFor(unsigned colours)
{
    return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
}

/**
 * How well a filtered row should compress: the sum of c log2 c over its byte counts c (larger is better, as the
 * row's entropy is n log2 n minus it). On photographic frames it chooses filters that deflate 2-5% smaller than
 * the usual "minimum sum of absolute differences".
 */
double filterScore(const std::uint8_t* row, std::size_t n)
{
    std::uint32_t counts[256] = {};
    for (std::size_t i = 0; i < n; ++i) {
        ++counts[row[i]];
    }
    // c log2 c for the counts of rows up to 4096 bytes, worked out once.
    static const std::vector<float> table = [] {
        std::vector<float> t(4097, 0.0f);
        for (std::size_t c = 2; c < t.size(); ++c) {
            t[c] = float(double(c) * std::log2(double(c)));
        }
        return t;
    }();
    double sum = 0;
    for (const std::uint32_t c : counts) {
        sum += c < table.size() ? table[c] : double(c) * std::log2(double(c));
    }
    return sum;
}

std::uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) {
        return std::uint8_t(a);
    }
    return std::uint8_t(pb <= pc ? b : c);
}

/**
 * Writes `cur` (one unfiltered row) to `dst` with the filter of the best score (PNG filter types 0 to 4);
 * `prev` is the row above, all zero for the first row. `dst` has room for the type byte and the row.
 */
void filterRow(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::size_t bpp, std::uint8_t* dst,
               std::array<std::vector<std::uint8_t>, 5>& scratch)
{
    auto& sub = scratch[1];
    auto& up = scratch[2];
    auto& avg = scratch[3];
    auto& pth = scratch[4];
    for (std::size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? cur[i - bpp] : 0;
        const int b = prev[i];
        const int c = i >= bpp ? prev[i - bpp] : 0;
        sub[i] = std::uint8_t(cur[i] - a);
        up[i] = std::uint8_t(cur[i] - b);
        avg[i] = std::uint8_t(cur[i] - ((a + b) >> 1));
        pth[i] = std::uint8_t(cur[i] - paeth(a, b, c));
    }
    const std::uint8_t* candidates[5] = {cur, sub.data(), up.data(), avg.data(), pth.data()};
    unsigned best = 0;
    double bestScore = filterScore(cur, n);
    for (unsigned f = 1; f < 5; ++f) {
        const double score = filterScore(candidates[f], n);
        if (score > bestScore) {
            bestScore = score;
            best = f;
        }
    }
    dst[0] = std::uint8_t(best);
    std::memcpy(dst + 1, candidates[best], n);
}

/**
 * A frame's rows before deflate, in an area of this thread kept from frame to frame: a fresh area for every frame
 * costs a page fault per 4 KB on first touch. A giant frame's area goes with it.
 */
class RowArea
{
public:
    RowArea(std::size_t rowBytes, std::uint32_t height)
    {
        if (__builtin_mul_overflow(rowBytes + 1, std::size_t(height), &m_size))
            throw std::bad_alloc();
        m_bytes = buffer().atLeast(m_size);
    }
    ~RowArea()
    {
        buffer().shrinkAfterGiant();
    }
    RowArea(const RowArea&) = delete;
    RowArea& operator=(const RowArea&) = delete;

    std::uint8_t* get() const
    {
        return m_bytes;
    }
    std::size_t size() const
    {
        return m_size;
    }

private:
    static CompressBuffer& buffer()
    {
        thread_local CompressBuffer area;
        return area;
    }

    std::uint8_t* m_bytes = nullptr;
    std::size_t m_size = 0;
};

void writeHeader(std::vector<std::uint8_t>& out, const FrameView& frame, std::uint8_t bitDepth, std::uint8_t type)
{
    out.insert(out.end(), std::begin(kSignature), std::end(kSignature));
    std::uint8_t ihdr[13] = {};
    putU32(ihdr, frame.width);
    putU32(ihdr + 4, frame.height);
    ihdr[8] = bitDepth;
    ihdr[9] = type;
    // compression 0, filter method 0, no interlace
    appendChunk(out, "IHDR", ihdr, sizeof ihdr);
}

/** `raw` holds the rows that indexPixels() wrote; they are renumbered and packed in place. */
bool encodeIndexed(const FrameView& frame, ColourTable& table, std::uint8_t* raw, std::vector<std::uint8_t>& out,
                   std::string& error, const png::Options& options)
{
    std::array<std::uint8_t, ColourTable::kMaxColours> newIndex{};
    const unsigned translucent = table.putTranslucentFirst(newIndex);
    const unsigned colours = table.count();
    const std::uint8_t depth = bitDepthFor(colours);

    writeHeader(out, frame, depth, Indexed);
    std::uint8_t plte[3 * 256];
    std::uint8_t trns[256];
    for (unsigned i = 0; i < colours; ++i) {
        std::uint8_t rgba[4];
        const std::uint32_t c = table.colour(i);
        std::memcpy(rgba, &c, 4);
        std::memcpy(plte + 3 * i, rgba, 3);
        trns[i] = rgba[3];
    }
    appendChunk(out, "PLTE", plte, 3 * colours);
    if (translucent != 0) {
        appendChunk(out, "tRNS", trns, translucent);
    }

    bool renumber = false;
    for (unsigned i = 0; i < colours; ++i) {
        renumber |= newIndex[i] != i;
    }
    const std::size_t width = frame.width;
    const std::size_t rowBytes = (width * depth + 7) / 8;
    for (std::uint32_t y = 0; (renumber || depth < 8) && y < frame.height; ++y) {
        std::uint8_t* row = raw + std::size_t(y) * (width + 1) + 1;
        if (renumber) {
            for (std::size_t x = 0; x < width; ++x) {
                row[x] = newIndex[row[x]];
            }
        }
        if (depth < 8) {
            // Pack high bits first, in place: a packed row never overtakes the pixels it is read from.
            std::uint8_t* packed = raw + std::size_t(y) * (rowBytes + 1);
            packed[0] = 0;
            const unsigned perByte = 8 / depth;
            for (std::size_t b = 0; b < rowBytes; ++b) {
                unsigned byte = 0;
                for (unsigned k = 0; k < perByte; ++k) {
                    const std::size_t x = b * perByte + k;
                    byte = (byte << depth) | (x < width ? row[x] : 0u);
                }
                packed[1 + b] = std::uint8_t(byte);
            }
        }
    }
    const std::uint64_t pixels = std::uint64_t(frame.width) * frame.height;
    const int level = options.level == png::kByRule ? png::levelFor(colours, pixels)
        : colours <= options.fewColourLimit         ? options.fewColourLevel
                                                    : options.level;
    return appendImageData(out, raw, std::size_t(frame.height) * (rowBytes + 1), options, level, error);
}

bool encodeTruecolour(const FrameView& frame, std::vector<std::uint8_t>& out, std::string& error,
                      const png::Options& options, bool keepAlpha = false)
{
    const bool alpha = keepAlpha || !allOpaque(frame);
    const std::size_t bpp = alpha ? 4 : 3;
    writeHeader(out, frame, 8, alpha ? TruecolourAlpha : Truecolour);

    const std::size_t width = frame.width;
    const std::size_t rowBytes = width * bpp;
    const RowArea raw(rowBytes, frame.height);
    const std::size_t rawSize = raw.size();
    std::vector<std::uint8_t> current(rowBytes);
    std::vector<std::uint8_t> previous(rowBytes, 0);
    std::array<std::vector<std::uint8_t>, 5> scratch;
    for (auto& s : scratch) {
        s.resize(rowBytes);
    }
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        const std::uint8_t* src = frame.rgba + std::size_t(y) * width * 4;
        if (alpha) {
            std::memcpy(current.data(), src, rowBytes);
        } else {
            for (std::size_t x = 0; x < width; ++x) {
                std::memcpy(&current[3 * x], src + 4 * x, 3);
            }
        }
        filterRow(current.data(), previous.data(), rowBytes, bpp, raw.get() + std::size_t(y) * (rowBytes + 1), scratch);
        current.swap(previous);
    }
    if (options.level != png::kByRule) {
        return appendImageData(out, raw.get(), rawSize, options, options.level, error);
    }
    const std::uint64_t pixels = std::uint64_t(frame.width) * frame.height;
    png::Options rule = options;
    rule.deflater = png::deflaterFor(0, pixels);
    // zlib counts in 32 bits; a frame past a gigabyte takes libdeflate.
    if (rawSize >= (std::size_t{1} << 30)) {
        rule.deflater = png::Deflater::Libdeflate;
    }
    return appendImageData(out, raw.get(), rawSize, rule, png::levelFor(0, pixels), error);
}

} // namespace

namespace png {

int levelFor(unsigned colours, std::uint64_t pixels)
{
    if (colours == 0)
        return pixels >= 1000000 ? 6 : 7;
    if (colours <= 64)
        return 6;
    if (pixels >= 1000000)
        return 5;
    if (pixels <= 16384)
        return 4;
    return 7;
}

Deflater deflaterFor(unsigned colours, std::uint64_t pixels)
{
    return colours == 0 && pixels >= 1000000 ? Deflater::ZlibFiltered : Deflater::Libdeflate;
}

bool encode(const FrameView& frame, std::vector<std::uint8_t>& out, std::string& error, const Options& options)
{
    out.clear();
    if (frame.isEmpty()) {
        error = "the frame is empty";
        return false;
    }
    if (frame.width > kMaxChunkLength || frame.height > kMaxChunkLength) {
        error = "the frame is too large for PNG";
        return false;
    }
    try {
        bool ok = false;
        bool indexed = false;
        {
            ColourTable table;
            const RowArea raw(frame.width, frame.height);
            indexed = frame.ids ? png::indexPixelsById(frame, table, raw.get()) : indexPixels(frame, table, raw.get());
            if (indexed) {
                ok = encodeIndexed(frame, table, raw.get(), out, error, options);
            }
        }
        if (!indexed && frame.rgba) {
            ok = encodeTruecolour(frame, out, error, options);
        } else if (!indexed) {
            // Past 256 colours a frame of ids alone is written out whole.
            thread_local CompressBuffer whole;
            std::size_t bytes = 0;
            if (__builtin_mul_overflow(std::size_t(frame.width) * frame.height, std::size_t{4}, &bytes))
                throw std::bad_alloc();
            std::uint8_t* rgba = whole.atLeast(bytes);
            frame.writeRgba(rgba);
            ok = encodeTruecolour(FrameView{frame.width, frame.height, rgba}, out, error, options);
            whole.shrinkAfterGiant();
        }
        if (!ok) {
            out.clear();
            return false;
        }
        appendChunk(out, "IEND", nullptr, 0); // PNG's required trailer; strict readers refuse a file without it
        return true;
    } catch (const std::bad_alloc&) {
        out.clear();
        throw;
    }
}

bool encodeShared(const FrameView& frame, const std::vector<std::uint32_t>* palette, bool alpha,
                  std::vector<std::uint8_t>& out, std::string& error)
{
    out.clear();
    // Its RGBA is read, not ids.
    const bool empty = frame.isEmpty() || !frame.rgba;
    if (empty || frame.width > kMaxChunkLength || frame.height > kMaxChunkLength) {
        error = empty ? "the frame is empty" : "the frame is too large for PNG";
        return false;
    }
    try {
        bool ok = false;
        if (palette) {
            // The same colours added in the same order make the same PLTE in every frame.
            ColourTable table;
            for (const std::uint32_t colour : *palette)
                table.indexOrAdd(colour);
            const RowArea raw(frame.width, frame.height);
            if (!indexPixels(frame, table, raw.get()) || table.count() != palette->size()) {
                error = "a colour of the frame is not in the shared palette";
                return false;
            }
            ok = encodeIndexed(frame, table, raw.get(), out, error, Options{});
        } else {
            ok = encodeTruecolour(frame, out, error, Options{}, alpha);
        }
        if (!ok)
            out.clear();
        else
            appendChunk(out, "IEND", nullptr, 0);
        return ok;
    } catch (const std::bad_alloc&) {
        out.clear();
        throw;
    }
}

} // namespace png

bool encodePng(const FrameView& frame, std::vector<std::uint8_t>& out, std::string& error)
{
    return png::encode(frame, out, error, png::Options{});
}

} // namespace fc
