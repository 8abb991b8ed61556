// SPDX-License-Identifier: MIT
#include "GifAnimation.h"

#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <utility>

static_assert(std::endian::native == std::endian::little, "canvas pixels are stored as little-endian RGBA words");

namespace fc {

namespace {

constexpr std::uint32_t opaqueBlack = 0xFF000000u;
// What one kept frame's entry costs beside its indexes (hash node, vector), counted against the budget.
constexpr std::size_t keptOverhead = 96;

std::uint16_t word(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

/**
 * Walks the data sub-blocks at `p` of the `n` bytes at `d`, calling `onBlock(index, data, size)` for each whole one,
 * and leaves `p` past their terminator. False when the file ends first; `p` is then where the cut block starts.
 */
template <typename OnBlock> bool walkSubBlocks(const std::uint8_t* d, std::size_t n, std::size_t& p, OnBlock onBlock)
{
    for (int block = 0;; ++block) {
        if (p >= n) {
            return false;
        }
        const std::size_t size = d[p];
        if (size == 0) {
            ++p;
            return true;
        }
        if (p + 1 + size > n) {
            return false;
        }
        onBlock(block, d + p + 1, size);
        p += 1 + size;
    }
}

std::string frameName(std::size_t zeroBased)
{
    return "frame " + std::to_string(zeroBased + 1);
}

constexpr std::uint32_t passStart[4] = {0, 4, 2, 1};
constexpr std::uint32_t passStep[4] = {8, 8, 4, 2};
// Rows an interlaced first frame copies down under each decoded row, as browsers show a partial download.
constexpr std::uint32_t passFill[4] = {7, 3, 1, 0};
// Palette indexes decoded at once; a frame of more is decoded a stretch of rows at a time.
constexpr std::size_t indexChunkBytes = std::size_t{1} << 20;
// LZW data joined at once (from the sub-blocks); a frame of more is joined a stretch at a time.
constexpr std::size_t lzwStretchBytes = std::size_t{1} << 20;

} // namespace

GifAnimation::Buffer::Buffer(std::size_t count)
{
    constexpr std::size_t hugePage = std::size_t{2} << 20;
    const std::size_t bytes = (count ? count : 1) * sizeof(std::uint32_t);
    if (bytes < hugePage) {
        pixels = static_cast<std::uint32_t*>(std::calloc(bytes / sizeof(std::uint32_t), sizeof(std::uint32_t)));
        if (!pixels)
            throw std::bad_alloc();
        return;
    }
    // Map one huge page more than needed so the pixels can start on a huge-page boundary; the slack is never
    // touched, so it never becomes resident.
    mappedBytes = (bytes + hugePage - 1) / hugePage * hugePage + hugePage;
    mapping = ::mmap(nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        mapping = nullptr;
        throw std::bad_alloc();
    }
    const auto base = reinterpret_cast<std::uintptr_t>(mapping);
    const std::uintptr_t aligned = (base + hugePage - 1) / hugePage * hugePage;
    ::madvise(reinterpret_cast<void*>(aligned), mappedBytes - (aligned - base), MADV_HUGEPAGE);
    pixels = reinterpret_cast<std::uint32_t*>(aligned);
}

GifAnimation::Buffer::Buffer(Buffer&& other) noexcept
    : pixels(std::exchange(other.pixels, nullptr))
    , mapping(std::exchange(other.mapping, nullptr))
    , mappedBytes(std::exchange(other.mappedBytes, 0))
{ }

GifAnimation::Buffer& GifAnimation::Buffer::operator=(Buffer&& other) noexcept
{
    if (this != &other) {
        release();
        pixels = std::exchange(other.pixels, nullptr);
        mapping = std::exchange(other.mapping, nullptr);
        mappedBytes = std::exchange(other.mappedBytes, 0);
    }
    return *this;
}

void GifAnimation::Buffer::release()
{
    if (mapping)
        ::munmap(mapping, mappedBytes);
    else
        std::free(pixels);
    pixels = nullptr;
    mapping = nullptr;
    mappedBytes = 0;
}

GifAnimation::Buffer::~Buffer()
{
    release();
}

GifAnimation::~GifAnimation()
{
    if (m_compressor)
        libdeflate_free_compressor(m_compressor);
    if (m_decompressor)
        libdeflate_free_decompressor(m_decompressor);
}

std::unique_ptr<GifAnimation> GifAnimation::open(std::vector<std::uint8_t> bytes, Status& status, std::string& error,
                                                 const ImageLimits& limits)
{
    std::unique_ptr<GifAnimation> animation(new GifAnimation);
    animation->m_bytes = std::move(bytes);
    animation->m_budget = limits;
    status = Status::Ok;
    error.clear();
    if (!animation->index(error, status))
        return nullptr;
    return animation;
}

void GifAnimation::noteDamage(std::uint32_t frame, const std::string& what)
{
    if (frame < m_records.size()) {
        if (m_records[frame].damageNoted)
            return;
        m_records[frame].damageNoted = true;
    }
    if (!m_info.damage.empty())
        m_info.damage += "; ";
    m_info.damage += what;
}

bool GifAnimation::index(std::string& error, Status& status)
{
    const std::uint8_t* d = m_bytes.data();
    const std::size_t n = m_bytes.size();
    if (n < 6 || (std::memcmp(d, "GIF87a", 6) != 0 && std::memcmp(d, "GIF89a", 6) != 0)) {
        status = Status::NotAGif;
        error = "not a GIF file: it does not begin with GIF87a or GIF89a";
        return false;
    }
    if (n < 13) {
        status = Status::NotAGif;
        error = "not a GIF file: it ends inside the GIF header";
        return false;
    }
    m_info.screenWidth = word(d + 6);
    m_info.screenHeight = word(d + 8);
    const std::uint8_t screenFlags = d[10];
    std::size_t pos = 13;
    std::size_t globalPalette = 0;
    std::uint16_t globalEntries = 0;
    auto endsInside = [&](const std::string& where) { noteDamage(UINT32_MAX, "the file ends inside " + where); };

    bool stop = false;
    if (screenFlags & 0x80) {
        const std::size_t entries = std::size_t{2} << (screenFlags & 7);
        if (pos + 3 * entries > n) {
            endsInside("the global colour table");
            stop = true;
        } else {
            globalPalette = pos;
            globalEntries = static_cast<std::uint16_t>(entries);
            pos += 3 * entries;
        }
    }

    // The control extension nearest before an image applies to it.
    GifFrameInfo control;
    std::int32_t loop = -1;
    bool trailer = false;
    while (!stop && pos < n) {
        const std::uint8_t introducer = d[pos];
        const std::string after
            = m_info.frames.empty() ? "before the first frame" : "after " + frameName(m_info.frames.size() - 1);
        if (introducer == 0x3B) {
            trailer = true;
            break;
        }
        if (introducer == 0x21) {
            if (pos + 2 > n) {
                endsInside("an extension " + after);
                break;
            }
            const std::uint8_t label = d[pos + 1];
            std::size_t p = pos + 2;
            bool appLoop = false;
            const bool cut = !walkSubBlocks(d, n, p, [&](int block, const std::uint8_t* data, std::size_t size) {
                if (label == 0xF9 && block == 0 && size >= 4) {
                    control.disposal = static_cast<std::uint8_t>((data[0] >> 2) & 7);
                    control.delayCs = word(data + 1);
                    control.transparentIndex = (data[0] & 1) ? data[3] : -1;
                } else if (label == 0xFF && block == 0) {
                    appLoop = size == 11
                        && (std::memcmp(data, "NETSCAPE2.0", 11) == 0 || std::memcmp(data, "ANIMEXTS1.0", 11) == 0);
                } else if (label == 0xFF && block == 1 && appLoop && size >= 3 && data[0] == 1) {
                    loop = word(data + 1);
                }
            });
            if (cut) {
                endsInside(label == 0xF9
                               ? "the control extension of " + frameName(m_info.frames.size()) + " (that frame is lost)"
                               : "an extension " + after);
                break;
            }
            pos = p;
            continue;
        }
        if (introducer != 0x2C) {
            char text[96];
            std::snprintf(text, sizeof text, "unexpected byte 0x%02X at offset %zu %s; the rest is ignored", introducer,
                          pos, after.c_str());
            noteDamage(UINT32_MAX, text);
            break;
        }

        const std::string name = frameName(m_info.frames.size());
        if (pos + 10 > n) {
            endsInside("the image descriptor of " + name + " (that frame is lost)");
            break;
        }
        GifFrameInfo frame = control;
        control = GifFrameInfo();
        frame.left = word(d + pos + 1);
        frame.top = word(d + pos + 3);
        frame.width = word(d + pos + 5);
        frame.height = word(d + pos + 7);
        const std::uint8_t flags = d[pos + 9];
        frame.interlaced = (flags & 0x40) != 0;
        frame.hasLocalPalette = (flags & 0x80) != 0;
        Record record;
        record.offset = pos;
        record.paletteOffset = globalPalette;
        record.paletteEntries = globalEntries;
        std::size_t p = pos + 10;
        // As in Chromium, a frame exists once its descriptor is complete, even if nothing of it follows.
        bool paletteCut = false;
        if (frame.hasLocalPalette) {
            const std::size_t entries = std::size_t{2} << (flags & 7);
            if (p + 3 * entries > n) {
                paletteCut = true;
                record.paletteOffset = 0;
                record.paletteEntries = 0;
                p = n;
            } else {
                record.paletteOffset = p;
                record.paletteEntries = static_cast<std::uint16_t>(entries);
                p += 3 * entries;
            }
        }
        if (m_info.frames.size() >= m_budget.maxFrames) {
            status = Status::TooLarge;
            error = "image too large: it has more than " + std::to_string(m_budget.maxFrames)
                + " frames, the most this program decodes";
            return false;
        }

        // Walk the LZW sub-blocks without decoding them.
        bool cut = false;
        if (p >= n) {
            record.hasCodeSize = false;
            cut = true;
            noteDamage(UINT32_MAX,
                       paletteCut ? "the file ends inside the colour table of " + name
                                  : "the file ends before the pixel data of " + name);
        } else {
            ++p;
            cut = !walkSubBlocks(d, n, p, [](int, const std::uint8_t*, std::size_t) {});
        }
        m_info.frames.push_back(frame);
        m_records.push_back(record);
        m_info.loopCount = loop;
        if (cut) {
            m_records.back().truncated = true;
            break;
        }
        pos = p;
    }
    if (m_info.frames.empty())
        m_info.loopCount = loop;
    // Harmless to the frames, but a file that simply stops may have been cut short.
    if (!trailer && pos >= n && m_info.damage.empty())
        noteDamage(UINT32_MAX, "the file ends without the GIF trailer; it may be cut short");

    // The canvas grows to hold the first frame, as Chromium does; later frames are clipped to it.
    std::uint64_t width = m_info.screenWidth;
    std::uint64_t height = m_info.screenHeight;
    if (!m_info.frames.empty()) {
        const GifFrameInfo& first = m_info.frames.front();
        width = std::max<std::uint64_t>(width, std::uint64_t(first.left) + first.width);
        height = std::max<std::uint64_t>(height, std::uint64_t(first.top) + first.height);
    }
    // Refused even without frames: such a screen is no picture this program could show.
    if (width * height > m_budget.maxCanvasPixels) {
        status = Status::TooLarge;
        error = "image too large: the picture would be " + std::to_string(width) + " x " + std::to_string(height)
            + " pixels, more than the " + std::to_string(m_budget.maxCanvasPixels) + " pixels this program decodes";
        return false;
    }
    if (const std::uint64_t frames = m_info.frames.size(); width * height * frames > m_budget.maxComposedPixels) {
        status = Status::TooLarge;
        error = "image too large: its " + std::to_string(frames) + " frames of " + std::to_string(width) + " x "
            + std::to_string(height) + " pixels would compose to more than the "
            + std::to_string(m_budget.maxComposedPixels) + " pixels this program composes for one file";
        return false;
    }
    if (!m_info.frames.empty()) {
        if (width * height == 0) {
            noteDamage(UINT32_MAX,
                       "the picture has no pixels (" + std::to_string(width) + " x " + std::to_string(height)
                           + "), so its frames cannot be shown");
            m_info.frames.clear();
            m_records.clear();
        }
    }
    m_info.canvasWidth = static_cast<std::uint32_t>(width);
    m_info.canvasHeight = static_cast<std::uint32_t>(height);
    m_canvasPixels = static_cast<std::size_t>(width * height);
    if (m_info.frames.empty())
        return true;

    const std::size_t canvasBytes = m_canvasPixels * 4;
    // Checkpoints lie at most as far apart as the cache holds frames, so a backward walk replays each stretch
    // once, keeping it whole in the cache. On small canvases the cache holds many stretches: a backward jump
    // then replays as many frames as fit, so a walk from the last frame to the first decodes most frames once.
    const std::size_t fit = m_budget.frameCacheBytes / canvasBytes;
    m_spacing = static_cast<std::uint32_t>(
        std::clamp<std::size_t>(fit, 1, std::max<std::uint32_t>(1, m_budget.maxCheckpointSpacing)));
    m_cacheCapacity = std::min<std::size_t>({fit, m_info.frames.size(), limits::maxCachedFrames});
    m_checkpoints.resize((m_info.frames.size() + m_spacing - 1) / m_spacing);
    return true;
}

GifAnimation::Rect GifAnimation::clipped(std::uint32_t frame) const
{
    const GifFrameInfo& f = m_info.frames[frame];
    Rect r;
    const std::uint64_t left = static_cast<std::uint32_t>(f.left);
    const std::uint64_t top = static_cast<std::uint32_t>(f.top);
    if (left >= m_info.canvasWidth || top >= m_info.canvasHeight)
        return r;
    r.x0 = static_cast<std::uint32_t>(left);
    r.y0 = static_cast<std::uint32_t>(top);
    r.x1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(left + f.width, m_info.canvasWidth));
    r.y1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(top + f.height, m_info.canvasHeight));
    return r;
}

void GifAnimation::drawFrame(std::uint32_t index, std::uint32_t* canvas)
{
    const GifFrameInfo& f = m_info.frames[index];
    const Record& record = m_records[index];
    const Rect r = clipped(index);
    const std::string name = frameName(index);
    if (!record.hasCodeSize || r.empty() || f.width == 0 || f.height == 0)
        return;

    // Palette to RGBA words; entries past the table (or with no table at all) are opaque black.
    std::uint32_t lut[256];
    std::fill(std::begin(lut), std::end(lut), opaqueBlack);
    const std::uint8_t* palette = m_bytes.data() + record.paletteOffset;
    for (std::size_t i = 0; i < record.paletteEntries && i < 256 && record.paletteOffset; ++i)
        lut[i] = palette[3 * i] | (palette[3 * i + 1] << 8) | (palette[3 * i + 2] << 16) | opaqueBlack;
    const int transparent = f.transparentIndex;

    const std::uint32_t width = f.width;
    const std::uint32_t height = f.height;
    const std::uint32_t visibleRows = r.y1 - r.y0; // frame rows 0..visibleRows-1 land on the canvas
    const std::uint32_t canvasWidth = m_info.canvasWidth;
    const std::uint32_t columns = r.x1 - r.x0;
    const int passes = f.interlaced ? 4 : 1;
    const bool fillDown = f.interlaced && index == 0 && transparent < 0;

    auto compose = [&](const std::uint8_t* src, std::uint32_t y, std::uint32_t n) {
        std::uint32_t* dst = canvas + std::size_t(r.y0 + y) * canvasWidth + r.x0;
        if (transparent < 0) {
            for (std::uint32_t x = 0; x < n; ++x)
                dst[x] = lut[src[x]];
        } else {
            const std::uint8_t t = static_cast<std::uint8_t>(transparent);
            for (std::uint32_t x = 0; x < n; ++x)
                if (src[x] != t)
                    dst[x] = lut[src[x]];
        }
    };
    // A frame replayed after a backward jump composes its kept LZW output instead of decoding it again.
    if (const auto kept = m_kept.find(index); kept != m_kept.end()) {
        for (std::uint32_t y = 0; y < visibleRows; ++y)
            compose(kept->second.get() + std::size_t(y) * columns, y, columns);
        return;
    }
    // Keep the visible indexes of a frame decoded whole while the shared budget has room (see makeCheckpoint).
    const std::size_t keptBytes = std::size_t(columns) * visibleRows;
    std::unique_ptr<std::uint8_t[]> keep; // not zeroed: every visible row is written before it is kept
    if (m_keeping && !fillDown
        && m_checkpointTotal + m_keptTotal + keptBytes + keptOverhead <= m_budget.checkpointBytes)
        keep.reset(new std::uint8_t[keptBytes ? keptBytes : 1]);
    auto keepFrame = [&]() {
        if (!keep)
            return;
        m_keptTotal += keptBytes + keptOverhead;
        m_kept.emplace(index, std::move(keep));
    };

    // Rows after the last visible one need not be decoded.
    std::uint32_t rowsNeeded = visibleRows;
    if (f.interlaced) {
        std::uint32_t i = 0;
        rowsNeeded = 0;
        for (int pass = 0; pass < 4; ++pass)
            for (std::uint32_t y = passStart[pass]; y < height; y += passStep[pass], ++i)
                if (y < visibleRows)
                    rowsNeeded = i + 1;
    }

    auto writeRow = [&](const std::uint8_t* indexes, std::uint32_t y, std::uint32_t count) {
        if (y < visibleRows)
            compose(indexes, y, std::min(columns, count));
    };

    // The frame's sub-blocks, joined a stretch at a time (a frame's data may be most of the file); of a sub-block
    // the file cuts, what there is.
    const std::uint8_t* d = m_bytes.data();
    const std::size_t n = m_bytes.size();
    const std::size_t codeSizeAt
        = record.offset + 10 + (f.hasLocalPalette ? 3 * std::size_t(record.paletteEntries) : 0);
    const std::uint8_t codeSize = d[codeSizeAt];
    std::size_t next = codeSizeAt + 1; // the next sub-block
    bool dataEnded = false;
    std::size_t dataSize = 0;
    auto join = [&](std::size_t read) {
        m_lzwData.resize(dataSize);
        m_lzwData.erase(m_lzwData.begin(), m_lzwData.begin() + std::ptrdiff_t(read));
        while (!dataEnded && m_lzwData.size() < lzwStretchBytes) {
            const std::size_t size = next < n ? d[next] : 0;
            if (size == 0) {
                dataEnded = true;
                break;
            }
            m_lzwData.insert(m_lzwData.end(), d + next + 1, d + std::min(n, next + 1 + size));
            dataEnded = next + 1 + size >= n;
            next += 1 + size;
        }
        dataSize = m_lzwData.size();
        m_lzwData.resize(dataSize + GifLzw::inputSlack);
    };
    join(0);

    if (!m_lzw)
        m_lzw = std::make_unique<GifLzw>();
    GifLzw& lzw = *m_lzw;
    if (!lzw.start(codeSize, m_lzwData.data(), dataSize)) {
        noteDamage(
            index,
            "the pixel data of " + name + " has an LZW code size of " + std::to_string(codeSize)
                + (codeSize < 12 ? ", which this decoder does not support (at most 8)" : ", which is not valid"));
        return;
    }
    // Decoded a chunk of rows at a time, so a huge frame needs no buffer of its size.
    const std::uint32_t chunkRows
        = static_cast<std::uint32_t>(std::clamp<std::size_t>(indexChunkBytes / width, 1, rowsNeeded));
    m_indexes.resize(std::size_t(chunkRows) * width + GifLzw::slack);
    std::uint32_t decoded = 0; // rows drawn
    std::uint32_t chunkFirst = 0; // the first row in m_indexes
    std::uint32_t chunkEnd = 0; // rows decoded whole
    std::size_t partial = 0; // indexes of the row after them, once the decoder stopped
    bool stopped = false;
    for (int pass = 0; pass < passes; ++pass) {
        const std::uint32_t start = f.interlaced ? passStart[pass] : 0;
        const std::uint32_t stepRows = f.interlaced ? passStep[pass] : 1;
        for (std::uint32_t y = start; y < height; y += stepRows) {
            if (decoded >= rowsNeeded) {
                keepFrame();
                return;
            }
            if (decoded == chunkEnd && !stopped) {
                const std::size_t wanted = std::size_t(std::min(chunkRows, rowsNeeded - decoded)) * width;
                std::size_t got = lzw.decode(m_indexes.data(), wanted);
                while (got < wanted && lzw.stop() == GifLzw::Stop::OutOfData && !dataEnded) {
                    join(lzw.bytesRead());
                    lzw.more(m_lzwData.data(), dataSize);
                    got += lzw.decode(m_indexes.data() + got, wanted - got);
                }
                chunkFirst = decoded;
                chunkEnd = decoded + static_cast<std::uint32_t>(got / width);
                partial = got % width;
                stopped = got < wanted;
            }
            const std::uint8_t* row = m_indexes.data() + std::size_t(decoded - chunkFirst) * width;
            if (decoded == chunkEnd) {
                // The damaged frame shows exactly what its data holds.
                writeRow(row, y, static_cast<std::uint32_t>(partial));
                std::string what;
                if (record.truncated)
                    what = "the file ends inside the pixel data of " + name;
                else
                    what = "the pixel data of " + name + " is damaged or ends early";
                const std::uint64_t got = std::uint64_t(decoded) * width + partial;
                noteDamage(index,
                           what + " (" + std::to_string(got) + " of " + std::to_string(std::uint64_t(width) * height)
                               + " pixels decoded)");
                return;
            }
            ++decoded;
            writeRow(row, y, width);
            if (keep && y < visibleRows)
                std::memcpy(keep.get() + std::size_t(y) * columns, row, columns);
            if (fillDown && y < visibleRows) {
                const std::uint32_t last = std::min(visibleRows, y + 1 + passFill[pass]);
                const std::uint32_t* drawn = canvas + std::size_t(r.y0 + y) * canvasWidth + r.x0;
                for (std::uint32_t below = y + 1; below < last; ++below)
                    std::memcpy(canvas + std::size_t(r.y0 + below) * canvasWidth + r.x0, drawn, columns * 4);
            }
        }
    }
    keepFrame();
}

void GifAnimation::applyPending()
{
    const Rect r = m_pendingRect;
    const std::uint32_t canvasWidth = m_info.canvasWidth;
    if (m_pending == Pending::Clear && !r.empty()) {
        for (std::uint32_t y = r.y0; y < r.y1; ++y)
            std::memset(m_canvas.pixels + std::size_t(y) * canvasWidth + r.x0, 0, std::size_t(r.x1 - r.x0) * 4);
    } else if (m_pending == Pending::Restore && !r.empty()) {
        const std::size_t columns = r.x1 - r.x0;
        for (std::uint32_t y = r.y0; y < r.y1; ++y)
            std::memcpy(m_canvas.pixels + std::size_t(y) * canvasWidth + r.x0,
                        m_saved.data() + std::size_t(y - r.y0) * columns, columns * 4);
    }
    m_pending = Pending::None;
}

void GifAnimation::step()
{
    applyPending();
    if (m_next % m_spacing == 0 && m_next > 0 && m_checkpoints[m_next / m_spacing].empty())
        makeCheckpoint();

    const std::uint32_t index = m_next;
    const Rect r = clipped(index);
    const std::uint8_t disposal = m_info.frames[index].disposal;
    // Disposal 4 acts as 3, and 5 to 7 as 1, as browsers do.
    const bool restore = disposal == 3 || disposal == 4;
    if (restore && !r.empty()) {
        const std::size_t columns = r.x1 - r.x0;
        m_saved.resize(columns * (r.y1 - r.y0));
        for (std::uint32_t y = r.y0; y < r.y1; ++y)
            std::memcpy(m_saved.data() + std::size_t(y - r.y0) * columns,
                        m_canvas.pixels + std::size_t(y) * m_info.canvasWidth + r.x0, columns * 4);
    }
    // Until the frame is fully drawn the canvas is not a state we could resume from.
    m_cursorValid = false;
    drawFrame(index, m_canvas.pixels);
    m_cursorValid = true;
    m_pending = restore ? Pending::Restore : disposal == 2 ? Pending::Clear : Pending::None;
    m_pendingRect = r;
    ++m_next;
    ++m_stats.framesDecoded;
}

// Checkpoints are run-length coded over whole pixels first (fast, and most canvases are largely flat or
// transparent), then deflated; deflating the raw canvas alone cost more than decoding the frames.
namespace {

constexpr std::uint32_t runFlag = 0x80000000u;

/** Runs of 4 or more equal pixels become (count | runFlag, pixel); the rest (count, pixels...). */
std::size_t runLengthEncode(const std::uint32_t* in, std::size_t count, std::uint32_t* out)
{
    std::size_t o = 0;
    std::size_t i = 0;
    while (i < count) {
        std::size_t j = i + 1;
        while (j < count && in[j] == in[i] && j - i < 0x7FFFFFFF)
            ++j;
        if (j - i >= 4) {
            out[o++] = static_cast<std::uint32_t>(j - i) | runFlag;
            out[o++] = in[i];
            i = j;
            continue;
        }
        // A literal stretch ends where a run of 4 begins.
        std::size_t end = i;
        while (end < count && end - i < 0x7FFFFFFF
               && !(end + 3 < count && in[end] == in[end + 1] && in[end] == in[end + 2] && in[end] == in[end + 3]))
            ++end;
        out[o++] = static_cast<std::uint32_t>(end - i);
        std::memcpy(out + o, in + i, (end - i) * 4);
        o += end - i;
        i = end;
    }
    return o;
}

bool runLengthDecode(const std::uint32_t* in, std::size_t words, std::uint32_t* out, std::size_t count)
{
    std::size_t o = 0;
    for (std::size_t i = 0; i < words;) {
        const std::uint32_t head = in[i++];
        const std::size_t n = head & ~runFlag;
        if (n > count - o)
            return false;
        if (head & runFlag) {
            if (i >= words)
                return false;
            std::fill_n(out + o, n, in[i++]);
        } else {
            if (n > words - i)
                return false;
            std::memcpy(out + o, in + i, n * 4);
            i += n;
        }
        o += n;
    }
    return o == count;
}

} // namespace

void GifAnimation::makeCheckpoint()
{
    if (!m_compressor) {
        m_compressor = libdeflate_alloc_compressor(1);
        if (!m_compressor)
            throw std::bad_alloc();
    }
    // Worst case of the run-length code: one header word per pixel stretch.
    const std::size_t runWords = m_canvasPixels + m_canvasPixels / 4 + 4;
    if (!m_runs.pixels)
        m_runs = Buffer(runWords);
    const std::size_t words = runLengthEncode(m_canvas.pixels, m_canvasPixels, m_runs.pixels);
    const std::size_t bound = libdeflate_deflate_compress_bound(m_compressor, runWords * 4);
    if (!m_deflated.pixels)
        m_deflated = Buffer((bound + 3) / 4);
    auto* out = reinterpret_cast<std::uint8_t*>(m_deflated.pixels);
    const std::size_t size = libdeflate_deflate_compress(m_compressor, m_runs.pixels, words * 4, out, bound);
    if (size == 0)
        return;
    // Stored: the run-length word count, then the deflated runs.
    std::vector<std::uint8_t>& checkpoint = m_checkpoints[m_next / m_spacing];
    checkpoint.resize(sizeof(std::uint64_t) + size);
    const std::uint64_t header = words;
    std::memcpy(checkpoint.data(), &header, sizeof header);
    std::memcpy(checkpoint.data() + sizeof header, out, size);
    m_checkpointTotal += checkpoint.size();
    ++m_stats.checkpointsMade;
    // Kept LZW output shares the checkpoints' budget and gives way to them: it only saves decoding time.
    while (m_checkpointTotal + m_keptTotal > m_budget.checkpointBytes && !m_kept.empty()) {
        const Rect r = clipped(m_kept.begin()->first);
        m_keptTotal -= std::size_t(r.x1 - r.x0) * (r.y1 - r.y0) + keptOverhead;
        m_kept.erase(m_kept.begin());
    }
    if (m_checkpointTotal > m_budget.checkpointBytes)
        thinCheckpoints();
}

void GifAnimation::thinCheckpoints()
{
    // Keep every other checkpoint until they fit: later backward jumps then replay longer stretches.
    while (m_checkpointTotal > m_budget.checkpointBytes && m_checkpoints.size() > 1) {
        std::vector<std::vector<std::uint8_t>> kept((m_checkpoints.size() + 1) / 2);
        m_checkpointTotal = 0;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            kept[i] = std::move(m_checkpoints[2 * i]);
            m_checkpointTotal += kept[i].size();
        }
        m_checkpoints = std::move(kept);
        m_spacing *= 2;
    }
}

void GifAnimation::restoreCheckpoint(std::uint32_t frame)
{
    if (!m_canvas.pixels)
        m_canvas = Buffer(m_canvasPixels);
    const std::size_t bytes = m_canvasPixels * 4;
    const std::vector<std::uint8_t>* stored = frame > 0 ? &m_checkpoints[frame / m_spacing] : nullptr;
    bool restored = false;
    if (stored && stored->size() > sizeof(std::uint64_t)) {
        if (!m_decompressor) {
            m_decompressor = libdeflate_alloc_decompressor();
            if (!m_decompressor)
                throw std::bad_alloc();
        }
        std::uint64_t words = 0;
        std::memcpy(&words, stored->data(), sizeof words);
        std::size_t actual = 0;
        restored = m_runs.pixels && words <= m_canvasPixels + m_canvasPixels / 4 + 4
            && libdeflate_deflate_decompress(m_decompressor, stored->data() + sizeof words,
                                             stored->size() - sizeof words, m_runs.pixels, words * 4, &actual)
                == LIBDEFLATE_SUCCESS
            && actual == words * 4 && runLengthDecode(m_runs.pixels, words, m_canvas.pixels, m_canvasPixels);
        ++m_stats.checkpointsRestored;
    }
    if (!restored) {
        std::memset(m_canvas.pixels, 0, bytes);
        frame = 0;
    }
    m_next = frame;
    m_pending = Pending::None;
    m_cursorValid = true;
}

void GifAnimation::cacheCursor()
{
    const std::uint32_t frame = m_next - 1;
    if (m_cacheCapacity == 0 || m_cache.count(frame))
        return;
    // What can fail to allocate comes before the cache changes, so a failure leaves it as it was.
    if (!m_arena.pixels) {
        std::vector<std::uint32_t*> slots;
        slots.reserve(m_cacheCapacity);
        Buffer arena(m_cacheCapacity * m_canvasPixels);
        for (std::size_t i = m_cacheCapacity; i-- > 0;)
            slots.push_back(arena.pixels + i * m_canvasPixels);
        m_freeSlots = std::move(slots);
        m_arena = std::move(arena);
    }
    const auto node = m_lru.emplace(m_lru.begin(), frame, nullptr);
    try {
        m_cache[frame] = node;
    } catch (...) {
        m_lru.erase(node);
        throw;
    }
    if (m_freeSlots.empty()) {
        // Within the capacity reserved above: no allocation.
        m_cache.erase(m_lru.back().first);
        m_freeSlots.push_back(m_lru.back().second);
        m_lru.pop_back();
    }
    node->second = m_freeSlots.back();
    m_freeSlots.pop_back();
    std::memcpy(node->second, m_canvas.pixels, m_canvasPixels * 4);
}

std::uint32_t* GifAnimation::cacheLookup(std::uint32_t frame)
{
    const auto found = m_cache.find(frame);
    if (found == m_cache.end())
        return nullptr;
    m_lru.splice(m_lru.begin(), m_lru, found->second);
    return found->second->second;
}

FrameView GifAnimation::frame(std::uint32_t index)
{
    FrameView view;
    if (index >= frameCount())
        return view;
    view.width = m_info.canvasWidth;
    view.height = m_info.canvasHeight;
    const std::uint32_t lastRequest = std::exchange(m_lastRequest, index);
    m_keeping = false; // a jump that threw may have left it set
    if (const std::uint32_t* cached = cacheLookup(index)) {
        view.rgba = reinterpret_cast<const std::uint8_t*>(cached);
        return view;
    }
    if (!(m_cursorValid && m_next == index + 1)) {
        // Keep the frames the replay passes before `index`, as many as the cache holds: a backward walk asks
        // for them next. A step backward replays from as far back as the cache holds, so that on small canvases
        // the walk decodes most frames once instead of twice; other jumps replay from the nearest checkpoint.
        const std::uint32_t keepFrom = index > m_cacheCapacity ? index - std::uint32_t(m_cacheCapacity) : 0;
        const bool backward = lastRequest == index + 1;
        std::uint32_t slot = index / m_spacing;
        if (backward && (keepFrom + m_spacing - 1) / m_spacing < slot)
            slot = (keepFrom + m_spacing - 1) / m_spacing; // the first checkpoint whose replay fits the cache
        while (slot > 0 && m_checkpoints[slot].empty())
            --slot;
        const std::uint32_t checkpoint = slot * m_spacing;
        if (!(m_cursorValid && m_next <= index && m_next >= checkpoint))
            restoreCheckpoint(checkpoint);
        // Frames passed on the way are the ones a backward walk replays later; a forward walk keeps nothing.
        m_keeping = true;
        while (m_next < index) {
            step();
            if (m_next - 1 >= keepFrom)
                cacheCursor();
        }
        m_keeping = false;
        step();
    }
    view.rgba = reinterpret_cast<const std::uint8_t*>(m_canvas.pixels);
    return view;
}

GifAnimation::Stats GifAnimation::stats() const
{
    Stats s = m_stats;
    s.cachedFrames = m_lru.size();
    s.checkpointBytes = m_checkpointTotal;
    s.spacing = m_spacing;
    return s;
}

} // namespace fc
