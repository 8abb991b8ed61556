// SPDX-License-Identifier: MIT
// GifSource's frames: each drawn from its palette and LZW data, or from their indexes decoded ahead (FrameAhead).
#include "GifSource.h"

#include "compose/Compositor.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace fc {

namespace {

constexpr std::uint32_t opaqueBlack = 0xFF000000u;
constexpr std::uint32_t passStart[4] = {0, 4, 2, 1};
constexpr std::uint32_t passStep[4] = {8, 8, 4, 2};
// Rows an interlaced first frame copies down under each decoded row, as browsers show a partial download.
constexpr std::uint32_t passFill[4] = {7, 3, 1, 0};
// Palette indexes decoded at once; a frame of more is decoded a stretch of rows at a time.
constexpr std::size_t indexChunkBytes = std::size_t{1} << 20;
// LZW data joined at once (from the sub-blocks); a frame of more is joined a stretch at a time.
constexpr std::size_t lzwStretchBytes = std::size_t{1} << 20;
// The largest frame (in visible pixels) decoded ahead.
constexpr std::size_t aheadFrameBytes = std::size_t{16} << 20;

} // namespace

struct GifSource::Job
{
    std::uint32_t index = 0;
    const FrameInfo* frame = nullptr;
    CanvasRect r;
    std::uint32_t* canvas = nullptr;
    std::uint32_t canvasWidth = 0;
    std::uint32_t columns = 0;
    std::uint32_t visibleRows = 0; ///< frame rows 0..visibleRows-1 land on the canvas
    int transparent = -1;
    bool fillDown = false;
    std::uint8_t* keep = nullptr; ///< where the visible indexes go, when the frame is kept
    std::uint16_t* ids = nullptr; ///< the canvas's colour ids, when they are kept in step
    bool idsAlone = false; ///< with ids: the ids drawn, the canvas's pixels left alone
    std::uint32_t lut[256];
    std::uint16_t idLut[256];
};

GifSource::GifSource() = default;

GifSource::~GifSource() = default;

void GifSource::decodeAhead(bool on)
{
    // The helper's LZW state is its own: the helper's thread is the only one that calls this.
    FrameAhead::turn(
        m_ahead, on, static_cast<std::uint32_t>(m_info.frames.size()),
        [this, decoder = std::make_shared<Decoder>()](std::uint32_t index, std::vector<std::uint8_t>& out) {
            return decodeVisible(*decoder, index, out);
        });
}

bool GifSource::decodeVisible(Decoder& decoder, std::uint32_t index, std::vector<std::uint8_t>& out)
{
    Job job;
    if (!prepareJob(job, index) || job.fillDown)
        return false;
    const std::size_t bytes = std::size_t(job.columns) * job.visibleRows;
    // Only frames of common sizes: a few such buffers are held at once.
    if (bytes > aheadFrameBytes)
        return false;
    out.resize(bytes);
    job.keep = out.data();
    return decodeRows(decoder, job, m_records[index], true);
}

// Drawing one frame: its palette table, then its rows decoded a chunk at a time, a damaged row drawn as far as
// its data goes.

namespace {

/**
 * One row of palette indexes onto the canvas with `Pixels`, and with `Ids` their colour ids onto the id plane; the
 * loop every pixel of every frame passes.
 */
template <bool Pixels, bool Ids>
inline void composeRow(const std::uint32_t* lut, const std::uint16_t* idLut, int transparent, const std::uint8_t* src,
                       std::uint32_t* dst, std::uint16_t* ids, std::uint32_t n)
{
    const auto put = [&](std::uint32_t x) {
        if constexpr (Pixels)
            dst[x] = lut[src[x]];
        if constexpr (Ids)
            ids[x] = idLut[src[x]];
    };
    if (transparent < 0) {
        for (std::uint32_t x = 0; x < n; ++x)
            put(x);
    } else {
        // Eight at a time: a stretch all transparent (what stays as it was) is skipped, one with none is drawn
        // without a test per pixel; only a mixed one goes pixel by pixel.
        const std::uint8_t t = static_cast<std::uint8_t>(transparent);
        constexpr std::uint64_t ones = 0x0101010101010101u;
        const std::uint64_t all = ones * t;
        std::uint32_t x = 0;
        for (; x + 8 <= n; x += 8) {
            std::uint64_t eight;
            std::memcpy(&eight, src + x, 8);
            const std::uint64_t other = eight ^ all; // a zero byte where the pixel is transparent
            if (other == 0)
                continue;
            if (((other - ones) & ~other & (ones << 7)) == 0) {
                for (unsigned k = 0; k < 8; ++k)
                    put(x + k);
                continue;
            }
            for (unsigned k = 0; k < 8; ++k)
                if (src[x + k] != t)
                    put(x + k);
        }
        for (; x < n; ++x)
            if (src[x] != t)
                put(x);
    }
}

/** Frame rows decoded up to the last visible one (rows after it need not be decoded). */
std::uint32_t rowsNeeded(const FrameInfo& f, std::uint32_t visibleRows)
{
    if (!f.interlaced)
        return visibleRows;
    std::uint32_t i = 0;
    std::uint32_t needed = 0;
    for (int pass = 0; pass < 4; ++pass)
        for (std::uint32_t y = passStart[pass]; y < f.height; y += passStep[pass], ++i)
            if (y < visibleRows)
                needed = i + 1;
    return needed;
}

} // namespace

void GifSource::writeRow(const Job& job, const std::uint8_t* indexes, std::uint32_t y, std::uint32_t count)
{
    if (y >= job.visibleRows)
        return;
    const std::size_t at = std::size_t(job.r.y0 + y) * job.canvasWidth + job.r.x0;
    const std::uint32_t n = std::min(job.columns, count);
    if (job.ids && job.idsAlone)
        composeRow<false, true>(nullptr, job.idLut, job.transparent, indexes, nullptr, job.ids + at, n);
    else if (job.ids)
        composeRow<true, true>(job.lut, job.idLut, job.transparent, indexes, job.canvas + at, job.ids + at, n);
    else
        composeRow<true, false>(job.lut, nullptr, job.transparent, indexes, job.canvas + at, nullptr, n);
}

bool GifSource::prepareJob(Job& job, std::uint32_t index) const
{
    const FrameInfo& f = m_info.frames[index];
    job.r = area(index);
    if (!m_records[index].hasCodeSize || job.r.empty() || f.width == 0 || f.height == 0)
        return false;
    job.index = index;
    job.frame = &f;
    job.canvasWidth = m_info.canvasWidth;
    job.columns = job.r.x1 - job.r.x0;
    job.visibleRows = job.r.y1 - job.r.y0;
    job.transparent = f.transparentIndex;
    job.fillDown = f.interlaced && index == 0 && job.transparent < 0;
    return true;
}

void GifSource::draw(std::uint32_t index, std::uint32_t* canvas, const DrawHints& hints)
{
    const Record& record = m_records[index];
    forgetBefore(record.offset);
    Job job;
    if (!prepareJob(job, index)) {
        if (hints.ids)
            noteIdsKept();
        return;
    }
    job.canvas = canvas;
    paletteTable(record, job.lut);
    // Every way below draws through writeRow() and fillDown(), which keep the ids in step.
    if (hints.ids && idTable(record, job.lut, job.idLut)) {
        job.ids = hints.ids;
        job.idsAlone = hints.idsAlone;
        noteIdsKept();
    }

    // A frame replayed after a backward jump composes its kept LZW output instead of decoding it again.
    if (const auto kept = m_kept.find(index); kept != m_kept.end()) {
        for (std::uint32_t y = 0; y < job.visibleRows; ++y)
            writeRow(job, kept->second.get() + std::size_t(y) * job.columns, y, job.columns);
        return;
    }
    if (m_ahead && !job.fillDown) {
        std::vector<std::uint8_t> visible;
        if (m_ahead->take(index, visible)) {
            for (std::uint32_t y = 0; y < job.visibleRows; ++y)
                writeRow(job, visible.data() + std::size_t(y) * job.columns, y, job.columns);
            m_ahead->giveBack(std::move(visible));
            return;
        }
    }
    // Keep the visible indexes of a frame decoded whole while the shared budget has room (it gives way to
    // checkpoints).
    const std::size_t keptBytes = std::size_t(job.columns) * job.visibleRows;
    std::unique_ptr<std::uint8_t[]> keep; // not zeroed: every visible row is written before it is kept
    if (hints.replaying && !job.fillDown && keptBytes + keptOverhead <= hints.keepRoom)
        keep.reset(new std::uint8_t[keptBytes ? keptBytes : 1]);
    job.keep = keep.get();
    if (!decodeRows(m_decoder, job, record) || !keep)
        return;
    m_keptTotal += keptBytes + keptOverhead;
    m_kept.emplace(index, std::move(keep));
}

bool GifSource::keepsIds(std::uint32_t index)
{
    // The tables draw() makes: a palette whose colours got ids here gets the same ids there.
    Job job;
    if (!prepareJob(job, index))
        return true;
    paletteTable(m_records[index], job.lut);
    return idTable(m_records[index], job.lut, job.idLut);
}

void GifSource::paletteTable(const Record& record, std::uint32_t* lut) const
{
    // Entries past the table (or with no table at all) are opaque black, as browsers show them.
    std::fill(lut, lut + 256, opaqueBlack);
    const std::uint8_t* palette = m_bytes.data() + record.paletteOffset;
    for (std::size_t i = 0; i < record.paletteEntries && i < 256 && record.paletteOffset; ++i)
        lut[i] = palette[3 * i] | (palette[3 * i + 1] << 8) | (palette[3 * i + 2] << 16) | opaqueBlack;
}

bool GifSource::idTable(const Record& record, const std::uint32_t* lut, std::uint16_t* ids)
{
    if (record.paletteOffset == m_idPaletteOffset && record.paletteEntries == m_idPaletteEntries) {
        std::memcpy(ids, m_idPalette, sizeof m_idPalette);
        return true;
    }
    for (unsigned i = 0; i < 256; ++i) {
        // Past the last id the file's frames carry none.
        const int id = m_colourIds.findOrAdd(lut[i]);
        if (id < 0)
            return false;
        ids[i] = static_cast<std::uint16_t>(id);
    }
    m_idPaletteOffset = record.paletteOffset;
    m_idPaletteEntries = record.paletteEntries;
    std::memcpy(m_idPalette, ids, sizeof m_idPalette);
    return true;
}

// The frame's sub-blocks, joined a stretch at a time (a frame's data may be most of the file); of a sub-block the
// file cuts, what there is.
void GifSource::joinLzw(Decoder& decoder, LzwFeed& feed, std::size_t read) const
{
    const std::uint8_t* d = m_bytes.data();
    const std::size_t n = m_bytes.size();
    std::vector<std::uint8_t>& joined = decoder.lzwData;
    joined.resize(feed.size);
    joined.erase(joined.begin(), joined.begin() + std::ptrdiff_t(read));
    while (!feed.ended && joined.size() < lzwStretchBytes) {
        const std::size_t size = feed.next < n ? d[feed.next] : 0;
        if (size == 0) {
            feed.ended = true;
            break;
        }
        joined.insert(joined.end(), d + feed.next + 1, d + std::min(n, feed.next + 1 + size));
        feed.ended = feed.next + 1 + size >= n;
        feed.next += 1 + size;
    }
    feed.size = joined.size();
    joined.resize(feed.size + GifLzw::inputSlack);
}

bool GifSource::startLzw(Decoder& decoder, const Job& job, const Record& record, LzwFeed& feed, bool quiet)
{
    const std::size_t codeSizeAt
        = record.offset + 10 + (job.frame->hasLocalPalette ? 3 * std::size_t(record.paletteEntries) : 0);
    const std::uint8_t codeSize = m_bytes[codeSizeAt];
    feed.next = codeSizeAt + 1;
    joinLzw(decoder, feed, 0);
    if (!decoder.lzw)
        decoder.lzw = std::make_unique<GifLzw>();
    if (decoder.lzw->start(codeSize, decoder.lzwData.data(), feed.size))
        return true;
    if (quiet)
        return false;
    noteDrewNothing();
    noteDamage(job.index,
               "the pixel data of " + frameName(job.index) + " has an LZW code size of " + std::to_string(codeSize)
                   + (codeSize < 12 ? ", which this decoder does not support (at most 8)" : ", which is not valid"));
    return false;
}

std::size_t GifSource::decodeChunk(Decoder& decoder, LzwFeed& feed, std::size_t wanted) const
{
    GifLzw& lzw = *decoder.lzw;
    std::size_t got = lzw.decode(decoder.indexes.data(), wanted);
    while (got < wanted && lzw.stop() == GifLzw::Stop::OutOfData && !feed.ended) {
        joinLzw(decoder, feed, lzw.bytesRead());
        lzw.more(decoder.lzwData.data(), feed.size);
        got += lzw.decode(decoder.indexes.data() + got, wanted - got);
    }
    return got;
}

bool GifSource::decodeRows(Decoder& decoder, const Job& job, const Record& record, bool quiet)
{
    LzwFeed feed;
    if (!startLzw(decoder, job, record, feed, quiet))
        return false;
    const FrameInfo& f = *job.frame;
    const std::uint32_t width = f.width;
    const std::uint32_t needed = rowsNeeded(f, job.visibleRows);
    // Decoded a chunk of rows at a time, so a huge frame needs no buffer of its size.
    const std::uint32_t chunkRows
        = static_cast<std::uint32_t>(std::clamp<std::size_t>(indexChunkBytes / width, 1, needed));
    decoder.indexes.resize(std::size_t(chunkRows) * width + GifLzw::slack);
    std::uint32_t decoded = 0; // rows drawn
    std::uint32_t chunkFirst = 0; // the first row in decoder.indexes
    std::uint32_t chunkEnd = 0; // rows decoded whole
    std::size_t partial = 0; // indexes of the row after them, once the decoder stopped
    bool stopped = false;
    for (int pass = 0; pass < (f.interlaced ? 4 : 1); ++pass) {
        const std::uint32_t stepRows = f.interlaced ? passStep[pass] : 1;
        for (std::uint32_t y = f.interlaced ? passStart[pass] : 0; y < f.height; y += stepRows) {
            if (decoded >= needed)
                return true;
            if (decoded == chunkEnd && !stopped) {
                const std::size_t wanted = std::size_t(std::min(chunkRows, needed - decoded)) * width;
                const std::size_t got = decodeChunk(decoder, feed, wanted);
                chunkFirst = decoded;
                chunkEnd = decoded + static_cast<std::uint32_t>(got / width);
                partial = got % width;
                stopped = got < wanted;
            }
            const std::uint8_t* row = decoder.indexes.data() + std::size_t(decoded - chunkFirst) * width;
            if (decoded == chunkEnd) {
                if (!quiet)
                    recoverDamagedRow(job, record, row, y, decoded, partial);
                return false;
            }
            ++decoded;
            if (job.canvas)
                writeRow(job, row, y, width);
            if (job.keep && y < job.visibleRows)
                std::memcpy(job.keep + std::size_t(y) * job.columns, row, job.columns);
            if (job.fillDown && y < job.visibleRows)
                fillDown(job, y, passFill[pass]);
        }
    }
    return true;
}

void GifSource::fillDown(const Job& job, std::uint32_t y, std::uint32_t rows)
{
    // An interlaced first frame shows each decoded row over the rows below it, as browsers show a partial download.
    const std::uint32_t last = std::min(job.visibleRows, y + 1 + rows);
    const std::size_t drawn = std::size_t(job.r.y0 + y) * job.canvasWidth + job.r.x0;
    for (std::uint32_t below = y + 1; below < last; ++below) {
        const std::size_t at = std::size_t(job.r.y0 + below) * job.canvasWidth + job.r.x0;
        if (!job.idsAlone)
            std::memcpy(job.canvas + at, job.canvas + drawn, job.columns * 4);
        if (job.ids)
            std::memcpy(job.ids + at, job.ids + drawn, job.columns * 2);
    }
}

void GifSource::recoverDamagedRow(const Job& job, const Record& record, const std::uint8_t* row, std::uint32_t y,
                                  std::uint32_t decoded, std::size_t partial)
{
    // The damaged frame shows exactly what its data holds.
    writeRow(job, row, y, static_cast<std::uint32_t>(partial));
    const std::string name = frameName(job.index);
    const std::string what = record.truncated ? "the file ends inside the pixel data of " + name
                                              : "the pixel data of " + name + " is damaged or ends early";
    const std::uint64_t width = job.frame->width;
    const std::uint64_t got = std::uint64_t(decoded) * width + partial;
    if (got == 0)
        noteDrewNothing();
    noteDamage(job.index,
               what + " (" + std::to_string(got) + " of " + std::to_string(width * job.frame->height)
                   + " pixels decoded)");
}

} // namespace fc
