// SPDX-License-Identifier: MIT
#include "GifSource.h"

#include "Compositor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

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

std::unique_ptr<GifSource> GifSource::open(std::vector<std::uint8_t> bytes, Status& status, std::string& error,
                                           const ImageLimits& limits)
{
    std::unique_ptr<GifSource> source(new GifSource);
    source->m_bytes = std::move(bytes);
    source->m_limits = limits;
    status = Status::Ok;
    error.clear();
    if (!source->index(error, status))
        return nullptr;
    return source;
}

std::unique_ptr<FrameSource> openGif(std::vector<std::uint8_t> bytes, Status& status, std::string& error,
                                     const ImageLimits& limits)
{
    return GifSource::open(std::move(bytes), status, error, limits);
}

void GifSource::noteDamage(std::uint32_t frame, const std::string& what)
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

bool GifSource::index(std::string& error, Status& status)
{
    const std::uint8_t* d = m_bytes.data();
    const std::size_t n = m_bytes.size();
    if (n < 6 || (std::memcmp(d, "GIF87a", 6) != 0 && std::memcmp(d, "GIF89a", 6) != 0)) {
        status = Status::NotAGif;
        error = "not a valid GIF file: it does not begin with GIF87a or GIF89a";
        return false;
    }
    if (n < 13) {
        status = Status::NotAGif;
        error = "not a valid GIF file: it ends inside the GIF header";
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
                    control.delayMs = std::uint32_t(control.delayCs) * 10;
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
        if (!roomForFrame(m_info.frames.size(), m_limits, status, error))
            return false;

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
    if (!checkCanvas(width, height, m_info.frames.size(), m_limits, status, error))
        return false;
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
    return true;
}

CanvasRect GifSource::area(std::uint32_t frame) const
{
    const GifFrameInfo& f = m_info.frames[frame];
    CanvasRect r;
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

Disposal GifSource::disposal(std::uint32_t index) const
{
    // Disposal 4 acts as 3, and 5 to 7 as 1, as browsers do.
    switch (m_info.frames[index].disposal) {
    case 2:
        return Disposal::Clear;
    case 3:
    case 4:
        return Disposal::Restore;
    default:
        return Disposal::Keep;
    }
}

void GifSource::trimKept(std::size_t bytes)
{
    while (m_keptTotal > bytes && !m_kept.empty()) {
        const CanvasRect r = area(m_kept.begin()->first);
        m_keptTotal -= std::size_t(r.x1 - r.x0) * (r.y1 - r.y0) + keptOverhead;
        m_kept.erase(m_kept.begin());
    }
}

void GifSource::draw(std::uint32_t index, std::uint32_t* canvas, const DrawHints& hints)
{
    const GifFrameInfo& f = m_info.frames[index];
    const Record& record = m_records[index];
    const CanvasRect r = area(index);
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
    // Keep the visible indexes of a frame decoded whole while the shared budget has room (it gives way to checkpoints).
    const std::size_t keptBytes = std::size_t(columns) * visibleRows;
    std::unique_ptr<std::uint8_t[]> keep; // not zeroed: every visible row is written before it is kept
    if (hints.replaying && !fillDown && keptBytes + keptOverhead <= hints.keepRoom)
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

} // namespace fc
