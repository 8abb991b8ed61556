// SPDX-License-Identifier: MIT
#include "GifSource.h"

#include "compose/Compositor.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <utility>

// Where files and decoders disagree this decoder does as browsers do; every such choice is a row of
// gifBrowserChoices (GifBrowserChoices.h) with the case that shows it, checked by TestBrowserChoices.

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
    noteDamageOnce(m_info.damage, frame < m_records.size() ? &m_records[frame].damageNoted : nullptr, what);
}

void GifSource::endsInside(const std::string& where)
{
    noteDamage(UINT32_MAX, "the file ends inside " + where);
}

std::string GifSource::afterLastFrame() const
{
    return m_info.frames.empty() ? "before the first frame" : "after " + frameName(m_info.frames.size() - 1);
}

// The file, block by block: header, logical screen, then extensions and images up to the trailer.
bool GifSource::index(std::string& error, Status& status)
{
    if (!readHeader(error, status))
        return false;
    Walk walk;
    bool more = readScreen(walk);
    // The canvas is at least the screen: a screen too large is refused before the frames are indexed.
    if (!checkCanvas(m_info.screenWidth, m_info.screenHeight, 1, m_limits, status, error))
        return false;
    while (more && walk.pos < m_bytes.size()) {
        if (!loadGoesOn(status, error))
            return false;
        switch (m_bytes[walk.pos]) {
        case 0x3B:
            walk.trailer = true;
            more = false;
            break;
        case 0x21:
            more = readExtension(walk);
            break;
        case 0x2C: {
            const Next next = readImage(walk, error, status);
            if (next == Next::Fail)
                return false;
            more = next == Next::Go;
            break;
        }
        default:
            char text[96];
            std::snprintf(text, sizeof text, "unexpected byte 0x%02X at offset %zu %s; the rest is ignored",
                          m_bytes[walk.pos], walk.pos, afterLastFrame().c_str());
            noteDamage(UINT32_MAX, text);
            more = false;
        }
    }
    if (m_info.frames.empty())
        m_info.loopCount = walk.loop;
    // Harmless to the frames, but a file that simply stops may have been cut short.
    if (!walk.trailer && walk.pos >= m_bytes.size() && m_info.damage.empty())
        noteDamage(UINT32_MAX, "the file ends without the GIF trailer; it may be cut short");
    return settleCanvas(error, status);
}

bool GifSource::readHeader(std::string& error, Status& status) const
{
    const std::uint8_t* d = m_bytes.data();
    const std::size_t n = m_bytes.size();
    if (n < 6 || (std::memcmp(d, "GIF87a", 6) != 0 && std::memcmp(d, "GIF89a", 6) != 0)) {
        status = Status::UnknownFormat;
        error = "not a valid GIF file: it does not begin with GIF87a or GIF89a";
        return false;
    }
    if (n < 13) {
        status = Status::UnknownFormat;
        error = "not a valid GIF file: it ends inside the GIF header";
        return false;
    }
    return true;
}

bool GifSource::readScreen(Walk& walk)
{
    const std::uint8_t* d = m_bytes.data();
    m_info.screenWidth = word(d + 6);
    m_info.screenHeight = word(d + 8);
    const std::uint8_t flags = d[10];
    walk.pos = 13;
    if (!(flags & 0x80))
        return true;
    const std::size_t entries = std::size_t{2} << (flags & 7);
    if (walk.pos + 3 * entries > m_bytes.size()) {
        endsInside("the global colour table");
        return false;
    }
    walk.globalPalette = walk.pos;
    walk.globalEntries = static_cast<std::uint16_t>(entries);
    walk.pos += 3 * entries;
    return true;
}

bool GifSource::readExtension(Walk& walk)
{
    const std::uint8_t* d = m_bytes.data();
    const std::size_t n = m_bytes.size();
    if (walk.pos + 2 > n) {
        endsInside("an extension " + afterLastFrame());
        return false;
    }
    const std::uint8_t label = d[walk.pos + 1];
    std::size_t p = walk.pos + 2;
    bool loopBlock = false;
    const bool whole = walkSubBlocks(d, n, p, [&](int block, const std::uint8_t* data, std::size_t size) {
        if (label == 0xF9 && block == 0)
            readGraphicControl(walk.control, data, size);
        else if (label == 0xFF)
            readApplication(block, data, size, loopBlock, walk.loop);
    });
    if (!whole) {
        endsInside(label == 0xF9
                       ? "the control extension of " + frameName(m_info.frames.size()) + " (that frame is lost)"
                       : "an extension " + afterLastFrame());
        return false;
    }
    walk.pos = p;
    return true;
}

void GifSource::readGraphicControl(FrameInfo& control, const std::uint8_t* data, std::size_t size)
{
    // The control extension nearest before an image applies to it.
    if (size < 4)
        return;
    control.disposal = static_cast<std::uint8_t>((data[0] >> 2) & 7);
    control.delayCs = word(data + 1);
    control.delayMs = std::uint32_t(control.delayCs) * 10;
    control.transparentIndex = (data[0] & 1) ? data[3] : -1;
}

void GifSource::readApplication(int block, const std::uint8_t* data, std::size_t size, bool& loopBlock,
                                std::int32_t& loop)
{
    if (block == 0)
        loopBlock
            = size == 11 && (std::memcmp(data, "NETSCAPE2.0", 11) == 0 || std::memcmp(data, "ANIMEXTS1.0", 11) == 0);
    else if (block == 1 && loopBlock && size >= 3 && data[0] == 1)
        loop = word(data + 1);
}

GifSource::Next GifSource::readImage(Walk& walk, std::string& error, Status& status)
{
    const std::string name = frameName(m_info.frames.size());
    if (walk.pos + 10 > m_bytes.size()) {
        endsInside("the image descriptor of " + name + " (that frame is lost)");
        return Next::Stop;
    }
    const FrameInfo frame = readDescriptor(m_bytes.data() + walk.pos, std::exchange(walk.control, FrameInfo()));
    Record record;
    record.offset = walk.pos;
    record.paletteOffset = walk.globalPalette;
    record.paletteEntries = walk.globalEntries;
    std::size_t p = walk.pos + 10;
    // As in Chromium, a frame exists once its descriptor is complete, even if nothing of it follows.
    const bool paletteCut = frame.hasLocalPalette && !readLocalPalette(record, p);
    if (!roomForFrame(m_info.frames.size(), m_limits, status, error))
        return Next::Fail;
    record.truncated = !skipPixelData(record, p, paletteCut ? "the colour table of " + name : std::string());
    m_info.frames.push_back(frame);
    m_records.push_back(record);
    m_info.loopCount = walk.loop;
    if (record.truncated)
        return Next::Stop;
    walk.pos = p;
    return Next::Go;
}

FrameInfo GifSource::readDescriptor(const std::uint8_t* at, FrameInfo control)
{
    control.left = word(at + 1);
    control.top = word(at + 3);
    control.width = word(at + 5);
    control.height = word(at + 7);
    control.interlaced = (at[9] & 0x40) != 0;
    control.hasLocalPalette = (at[9] & 0x80) != 0;
    return control;
}

bool GifSource::readLocalPalette(Record& record, std::size_t& p) const
{
    const std::size_t entries = std::size_t{2} << (m_bytes[record.offset + 9] & 7);
    const bool whole = p + 3 * entries <= m_bytes.size();
    record.paletteOffset = whole ? p : 0;
    record.paletteEntries = whole ? static_cast<std::uint16_t>(entries) : 0;
    p = whole ? p + 3 * entries : m_bytes.size();
    return whole;
}

bool GifSource::skipPixelData(Record& record, std::size_t& p, const std::string& cutPalette)
{
    // The LZW sub-blocks are walked, not decoded: drawing decodes them.
    if (p < m_bytes.size()) {
        ++p;
        return walkSubBlocks(m_bytes.data(), m_bytes.size(), p, [](int, const std::uint8_t*, std::size_t) {});
    }
    record.hasCodeSize = false;
    noteDamage(UINT32_MAX,
               cutPalette.empty() ? "the file ends before the pixel data of " + frameName(m_info.frames.size())
                                  : "the file ends inside " + cutPalette);
    return false;
}

bool GifSource::settleCanvas(std::string& error, Status& status)
{
    // The canvas grows to hold the first frame, as Chromium does; later frames are clipped to it.
    std::uint64_t width = m_info.screenWidth;
    std::uint64_t height = m_info.screenHeight;
    if (!m_info.frames.empty()) {
        const FrameInfo& first = m_info.frames.front();
        width = std::max<std::uint64_t>(width, std::uint64_t(first.left) + first.width);
        height = std::max<std::uint64_t>(height, std::uint64_t(first.top) + first.height);
    }
    if (!checkCanvas(width, height, m_info.frames.size(), m_limits, status, error))
        return false;
    if (!m_info.frames.empty() && width * height == 0) {
        noteDamage(UINT32_MAX,
                   "the picture has no pixels (" + std::to_string(width) + " x " + std::to_string(height)
                       + "), so its frames cannot be shown");
        m_info.frames.clear();
        m_records.clear();
    }
    m_info.canvasWidth = static_cast<std::uint32_t>(width);
    m_info.canvasHeight = static_cast<std::uint32_t>(height);
    return true;
}

CanvasRect GifSource::area(std::uint32_t frame) const
{
    const FrameInfo& f = m_info.frames[frame];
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
    std::uint32_t lut[256];
};

/**
 * Decodes every other frame after the one being drawn, a few ahead, on a thread of its own, into their visible
 * palette indexes; the drawing thread composes those rows instead of decoding the frame, and decodes the frames
 * between itself. What a frame's data decodes to
 * does not depend on the canvas, so a frame decoded ahead is the very frame the drawing thread would decode. A
 * damaged frame is left to the drawing thread, which notes the damage as always.
 */
class GifSource::Ahead
{
public:
    explicit Ahead(GifSource& source)
        : m_source(source)
        , m_frames(static_cast<std::uint32_t>(source.m_info.frames.size()))
    { }

    ~Ahead()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    bool start() noexcept
    {
        try {
            m_thread = std::thread([this] { run(); });
            return true;
        } catch (...) {
            return false;
        }
    }

    /**
     * On the drawing thread, as it comes to frame `index`: its indexes, when they were decoded ahead (waiting while
     * they are being decoded); and the frames after it are wanted next.
     */
    bool take(std::uint32_t index, std::vector<std::uint8_t>& out)
    {
        std::unique_lock lock(m_mutex);
        // Decoded frames outside the few wanted from here on are dropped (a jump back, or past them).
        for (auto it = m_ready.begin(); it != m_ready.end();) {
            if (it->first < index || it->first > index + kDepth) {
                recycle(it->second.indexes);
                it = m_ready.erase(it);
            } else {
                ++it;
            }
        }
        if (m_next <= index || m_next > index + kDepth + 1)
            m_next = index + 1;
        m_limit = index + 1 + kDepth;
        m_cv.notify_all();
        m_cv.wait(lock, [&] { return m_busy != index; });
        const auto found = m_ready.find(index);
        if (found == m_ready.end())
            return false;
        const bool ok = found->second.ok;
        out.swap(found->second.indexes);
        recycle(found->second.indexes);
        m_ready.erase(found);
        return ok;
    }

    /** A buffer take() gave, for the next frame. */
    void giveBack(std::vector<std::uint8_t> buffer)
    {
        std::lock_guard lock(m_mutex);
        recycle(buffer);
    }

private:
    static constexpr std::uint32_t kDepth = 3;
    static constexpr std::uint32_t kNone = ~std::uint32_t{0};

    struct Entry
    {
        bool ok = false;
        std::vector<std::uint8_t> indexes;
    };

    /** Under the mutex. */
    void recycle(std::vector<std::uint8_t>& buffer) noexcept
    {
        if (buffer.capacity() != 0 && m_spare.size() < kDepth + 1) {
            try {
                m_spare.push_back(std::move(buffer));
            } catch (...) { }
        }
        buffer = {};
    }

    void run() noexcept
    {
        pthread_setname_np(pthread_self(), "fc-decode");
        Decoder decoder;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [&] { return m_stopping || (m_next < m_limit && m_next < m_frames); });
            if (m_stopping)
                return;
            // Every other frame: the drawing thread decodes those between, so both cores decode.
            const std::uint32_t index = m_next;
            m_next += 2;
            if (m_ready.count(index) != 0)
                continue;
            m_busy = index;
            Entry entry;
            if (!m_spare.empty()) {
                entry.indexes = std::move(m_spare.back());
                m_spare.pop_back();
            }
            lock.unlock();
            try {
                entry.ok = m_source.decodeVisible(decoder, index, entry.indexes);
            } catch (...) {
                entry.ok = false;
            }
            lock.lock();
            m_busy = kNone;
            try {
                if (entry.ok)
                    m_ready.emplace(index, std::move(entry));
            } catch (...) { }
            m_cv.notify_all();
        }
    }

    GifSource& m_source;
    const std::uint32_t m_frames;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<std::uint32_t, Entry> m_ready;
    std::vector<std::vector<std::uint8_t>> m_spare;
    std::uint32_t m_next = 0; ///< the next frame to decode
    std::uint32_t m_limit = 0; ///< frames before it may be decoded
    std::uint32_t m_busy = kNone; ///< the frame being decoded
    bool m_stopping = false;
};

GifSource::~GifSource() = default;

void GifSource::decodeAhead(bool on)
{
    if (!on || m_info.frames.size() < 2) {
        m_ahead.reset();
        return;
    }
    if (m_ahead)
        return;
    auto ahead = std::make_unique<Ahead>(*this);
    if (ahead->start())
        m_ahead = std::move(ahead);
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

/** One row of palette indexes onto the canvas; the loop every pixel of every frame passes. */
inline void composeRow(const std::uint32_t* lut, int transparent, const std::uint8_t* src, std::uint32_t* dst,
                       std::uint32_t n)
{
    if (transparent < 0) {
        for (std::uint32_t x = 0; x < n; ++x)
            dst[x] = lut[src[x]];
    } else {
        const std::uint8_t t = static_cast<std::uint8_t>(transparent);
        for (std::uint32_t x = 0; x < n; ++x)
            if (src[x] != t)
                dst[x] = lut[src[x]];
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
    if (y < job.visibleRows)
        composeRow(job.lut, job.transparent, indexes,
                   job.canvas + std::size_t(job.r.y0 + y) * job.canvasWidth + job.r.x0, std::min(job.columns, count));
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
    Job job;
    if (!prepareJob(job, index))
        return;
    job.canvas = canvas;
    paletteTable(record, job.lut);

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

void GifSource::paletteTable(const Record& record, std::uint32_t* lut) const
{
    // Entries past the table (or with no table at all) are opaque black, as browsers show them.
    std::fill(lut, lut + 256, opaqueBlack);
    const std::uint8_t* palette = m_bytes.data() + record.paletteOffset;
    for (std::size_t i = 0; i < record.paletteEntries && i < 256 && record.paletteOffset; ++i)
        lut[i] = palette[3 * i] | (palette[3 * i + 1] << 8) | (palette[3 * i + 2] << 16) | opaqueBlack;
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
    const std::uint32_t* drawn = job.canvas + std::size_t(job.r.y0 + y) * job.canvasWidth + job.r.x0;
    for (std::uint32_t below = y + 1; below < last; ++below)
        std::memcpy(job.canvas + std::size_t(job.r.y0 + below) * job.canvasWidth + job.r.x0, drawn, job.columns * 4);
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
