// SPDX-License-Identifier: MIT
#include "WebpSource.h"

#include "compose/CompositeOver.h"
#include "compose/Compositor.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace fc {

namespace {

// The largest frame (in RGBA bytes) decoded ahead: a few such buffers are held at once.
constexpr std::size_t aheadFrameBytes = std::size_t{16} << 20;

/** The size of the RIFF chunk at `pos` (its header must be there): 32 bits, little-endian. */
std::size_t chunkSize(std::span<const std::uint8_t> b, std::size_t pos)
{
    return std::size_t(b[pos + 4]) | std::size_t(b[pos + 5]) << 8 | std::size_t(b[pos + 6]) << 16
        | std::size_t(b[pos + 7]) << 24;
}

/** Past the chunk at `pos` and its padding byte. */
std::size_t nextChunk(std::span<const std::uint8_t> b, std::size_t pos)
{
    const std::size_t size = chunkSize(b, pos);
    return pos + 8 + size + (size & 1);
}

/** The 24-bit little-endian value at `p`. */
std::uint32_t le24(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
}

} // namespace

WebpSource::~WebpSource()
{
    WebPDemuxDelete(m_demux);
}

/** What the demuxer would give for one frame (as WebPIterator), found without it. */
struct WebpSource::FrameChunks
{
    int x = 0, y = 0, width = 0, height = 0, duration = 0;
    bool dispose = false; ///< to the background
    bool blend = true;
    bool hasAlpha = false;
    bool complete = false; ///< its image chunk is all in the file
    const std::uint8_t* data = nullptr; ///< from the ALPH chunk (if any) to the end of the image chunk
    std::size_t size = 0;
};

/**
 * The ANMF chunk at or after `pos` (top-level chunks of other kinds are passed), read as libwebp's demuxer reads it;
 * `pos` is left after it. The demuxer's own lookup walks its list from the first frame for every frame, also for
 * the next one, which made indexing quadratic in the frames: here each chunk is read once. False when no ANMF
 * chunk with an image chunk is left.
 */
bool WebpSource::nextAnimationFrame(std::span<const std::uint8_t> b, std::size_t& pos, FrameChunks& frame)
{
    for (; pos + 8 <= b.size(); pos = nextChunk(b, pos)) {
        if (std::memcmp(b.data() + pos, "ANMF", 4) != 0 || chunkSize(b, pos) < 16 || pos + 8 + 16 > b.size())
            continue;
        const std::uint8_t* h = b.data() + pos + 8;
        frame = FrameChunks{};
        frame.x = int(le24(h)) * 2;
        frame.y = int(le24(h + 3)) * 2;
        frame.duration = int(le24(h + 12));
        frame.dispose = (h[15] & 1) != 0;
        frame.blend = (h[15] & 2) == 0;
        const std::size_t end = std::min(b.size(), pos + 8 + chunkSize(b, pos));
        const std::uint8_t* alpha = nullptr;
        for (std::size_t sub = pos + 8 + 16; sub + 8 <= end; sub = nextChunk(b, sub)) {
            const std::uint8_t* c = b.data() + sub;
            const std::size_t whole = 8 + chunkSize(b, sub);
            if (std::memcmp(c, "ALPH", 4) == 0 && !alpha) {
                alpha = c;
                continue;
            }
            if (std::memcmp(c, "VP8 ", 4) != 0 && std::memcmp(c, "VP8L", 4) != 0)
                continue;
            const std::size_t available = std::min(whole, end - sub);
            WebPBitstreamFeatures features;
            if (WebPGetFeatures(c, available, &features) != VP8_STATUS_OK)
                break;
            frame.width = features.width;
            frame.height = features.height;
            frame.hasAlpha = features.has_alpha || alpha;
            frame.complete = available == whole;
            frame.data = alpha ? alpha : c;
            frame.size = std::size_t(c + available - frame.data);
            break;
        }
        // Past this chunk once: the loop's own step, which checks the chunk's header is in the file, does it otherwise.
        if (frame.data) {
            pos = nextChunk(b, pos);
            return true;
        }
    }
    return false;
}

std::unique_ptr<WebpSource> WebpSource::open(FileBytes bytes, Status& status, std::string& error,
                                             const ImageLimits& limits)
{
    status = Status::Ok;
    error.clear();
    std::unique_ptr<WebpSource> source(new WebpSource);
    source->m_bytes = std::move(bytes);
    source->m_info.format = "WebP";
    if (!source->index(status, error, limits))
        return nullptr;
    return source;
}

namespace {

bool notWebp(Status& status, std::string& error, const std::string& why)
{
    status = Status::UnknownFormat;
    error = "not a valid WebP file: " + why;
    return false;
}

} // namespace

bool WebpSource::index(Status& status, std::string& error, const ImageLimits& limits)
{
    std::uint64_t declaredFrames = 0;
    if (!checkDeclared(declaredFrames, status, error, limits))
        return false;
    bool full = false;
    std::uint32_t count = 0;
    if (!readHeader(full, count, status, error, limits))
        return false;
    if (!readFrames(count, status, error))
        return false;
    if (!full)
        noteCutEnd();
    // The records point into the file's bytes; the demuxer's own index of them is not needed past here.
    WebPDemuxDelete(m_demux);
    m_demux = nullptr;
    return true;
}

bool WebpSource::checkDeclared(std::uint64_t& anmf, Status& status, std::string& error, const ImageLimits& limits)
{
    // The demuxer keeps a record for every frame: count the frames first, so that a file of countless tiny frames
    // is refused before it costs that memory.
    std::span<const std::uint8_t> b = m_bytes;
    for (std::size_t pos = 12; pos + 8 <= b.size(); pos = nextChunk(b, pos)) {
        if (std::memcmp(b.data() + pos, "ANMF", 4) == 0 && ++anmf > limits.maxFrames) {
            roomForFrame(limits.maxFrames, limits, status, error);
            return false;
        }
        if ((anmf & 0xFFF) == 0 && !loadGoesOn(status, error))
            return false;
    }
    // The canvas a VP8X chunk declares is checked before the demuxer sees it: the demuxer takes a canvas of 2^32
    // pixels or more for damage, and would index the frames of any other before the canvas could be refused.
    return !(b.size() >= 30 && std::memcmp(b.data() + 12, "VP8X", 4) == 0 && chunkSize(b, 12) >= 10
             && !checkCanvas(std::uint64_t(le24(b.data() + 24)) + 1, std::uint64_t(le24(b.data() + 27)) + 1,
                             std::max<std::uint64_t>(anmf, 1), limits, status, error));
}

bool WebpSource::readHeader(bool& full, std::uint32_t& count, Status& status, std::string& error,
                            const ImageLimits& limits)
{
    const WebPData data{m_bytes.data(), m_bytes.size()};
    WebPDemuxState state = WEBP_DEMUX_PARSING_HEADER;
    // Partial, so that a file cut short still gives the frames before the cut.
    m_demux = WebPDemuxPartial(&data, &state);
    if (!m_demux || state == WEBP_DEMUX_PARSE_ERROR) {
        if (m_bytes.size() < 30)
            return notWebp(status, error, "it ends inside the WebP header");
        return notWebp(status, error, "its chunks are damaged or a frame lies outside the canvas");
    }
    if (state == WEBP_DEMUX_PARSING_HEADER)
        return notWebp(status, error, "it ends inside the WebP header");
    AnimationInfo& info = m_info;
    info.canvasWidth = info.screenWidth = WebPDemuxGetI(m_demux, WEBP_FF_CANVAS_WIDTH);
    info.canvasHeight = info.screenHeight = WebPDemuxGetI(m_demux, WEBP_FF_CANVAS_HEIGHT);
    const std::uint32_t flags = WebPDemuxGetI(m_demux, WEBP_FF_FORMAT_FLAGS);
    m_animated = (flags & ANIMATION_FLAG) != 0;
    info.loopCount = m_animated ? std::int32_t(WebPDemuxGetI(m_demux, WEBP_FF_LOOP_COUNT)) : -1;
    count = WebPDemuxGetI(m_demux, WEBP_FF_FRAME_COUNT);
    if (count > limits.maxFrames) {
        roomForFrame(limits.maxFrames, limits, status, error);
        return false;
    }
    full = state == WEBP_DEMUX_DONE;
    return checkCanvas(info.canvasWidth, info.canvasHeight, count, limits, status, error);
}

bool WebpSource::readFrames(std::uint32_t count, Status& status, std::string& error)
{
    m_info.frames.reserve(count);
    m_records.reserve(count);
    // Whether Chromium starts the frame from a clear canvas rather than from the frame before it.
    bool previousIndependent = true;
    // A still image is one frame, which the demuxer finds at once; an animation's frames are read chunk by chunk.
    WebPIterator still{};
    const bool stillFound = !m_animated && count > 0 && WebPDemuxGetFrame(m_demux, 1, &still);
    WebPDemuxReleaseIterator(&still); // it holds nothing: its fragment points into the file's bytes
    std::size_t walk = 12;
    FrameChunks it;
    while (m_info.frames.size() < count) {
        if (!loadGoesOn(status, error))
            return false;
        if (!m_animated) {
            if (!m_info.frames.empty() || !stillFound)
                break;
            it.x = it.y = it.duration = 0;
            it.width = still.width;
            it.height = still.height;
            it.hasAlpha = still.has_alpha != 0;
            it.complete = still.complete != 0;
            it.data = still.fragment.bytes;
            it.size = still.fragment.size;
        } else if (!nextAnimationFrame(m_bytes, walk, it)) {
            break;
        }
        addFrame(it, previousIndependent);
        if (!it.complete)
            break;
    }
    return true;
}

void WebpSource::addFrame(const FrameChunks& it, bool& previousIndependent)
{
    AnimationInfo& info = m_info;
    const auto i = std::uint32_t(info.frames.size());
    auto coversCanvas = [&info](const CanvasRect& rect) {
        return rect.x0 == 0 && rect.y0 == 0 && rect.x1 == info.canvasWidth && rect.y1 == info.canvasHeight;
    };
    FrameInfo f;
    f.left = it.x;
    f.top = it.y;
    f.width = std::uint32_t(it.width);
    f.height = std::uint32_t(it.height);
    f.delayMs = std::uint32_t(std::max(it.duration, 0));
    f.delayCs = std::uint16_t(std::min<std::uint32_t>((f.delayMs + 5) / 10, 65535));
    f.disposal = m_animated && it.dispose ? 2 : 1;
    f.blend = m_animated && it.blend;
    Record r;
    // The demuxer refuses frames outside the canvas; clipped all the same, as the canvas is ours to guard.
    r.rect.x0 = std::min<std::uint32_t>(std::uint32_t(it.x), info.canvasWidth);
    r.rect.y0 = std::min<std::uint32_t>(std::uint32_t(it.y), info.canvasHeight);
    r.rect.x1 = std::min<std::uint64_t>(std::uint64_t(it.x) + f.width, info.canvasWidth);
    r.rect.y1 = std::min<std::uint64_t>(std::uint64_t(it.y) + f.height, info.canvasHeight);
    r.complete = it.complete;
    r.data = it.data;
    r.size = it.size;
    bool independent = i == 0;
    if (!independent && (!it.hasAlpha || !f.blend) && coversCanvas(r.rect))
        independent = true;
    if (!independent && i > 0 && info.frames.back().disposal == 2)
        independent = coversCanvas(m_records.back().rect) || previousIndependent;
    previousIndependent = independent;
    r.copy = independent || !f.blend;
    info.frames.push_back(f);
    m_records.push_back(r);
}

void WebpSource::noteCutEnd()
{
    // The demuxer lists a frame once all of its chunk is here: name the chunk the file ends in.
    std::span<const std::uint8_t> b = m_bytes;
    std::size_t pos = 12;
    while (pos + 8 <= b.size() && pos + 8 + chunkSize(b, pos) <= b.size())
        pos = nextChunk(b, pos);
    const bool inFrame = pos + 8 <= b.size() && std::memcmp(b.data() + pos, "ANMF", 4) == 0;
    // A still image cut inside its data is listed; drawing it says how far it decodes.
    if (!m_records.empty() && !m_records.back().complete)
        return;
    if (inFrame)
        noteDamage(UINT32_MAX, "the file ends inside " + frameName(m_info.frames.size()) + " (that frame is lost)");
    else if (pos >= b.size())
        noteDamage(UINT32_MAX,
                   "the file ends after " + std::to_string(m_info.frames.size())
                       + " frames, short of the size its header declares");
    else
        noteDamage(UINT32_MAX,
                   "the file ends inside a chunk after " + std::to_string(m_info.frames.size()) + " frames");
}

void WebpSource::noteDamage(std::uint32_t index, const std::string& what)
{
    noteDamageOnce(m_info.damage, index < m_records.size() ? &m_records[index].damageNoted : nullptr, what,
                   &m_damageNotes);
}

CanvasRect WebpSource::area(std::uint32_t index) const
{
    return m_records[index].rect;
}

Disposal WebpSource::disposal(std::uint32_t index) const
{
    return m_info.frames[index].disposal == 2 ? Disposal::Clear : Disposal::Keep;
}

int WebpSource::decodeFrame(const Record& r, std::uint8_t* rgba, int stride, std::size_t size, int& rows)
{
    const int height = int(r.rect.y1 - r.rect.y0);
    rows = 0;
    if (!r.data)
        return VP8_STATUS_NOT_ENOUGH_DATA;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        throw std::bad_alloc();
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = rgba;
    config.output.u.RGBA.stride = stride;
    config.output.u.RGBA.size = size;
    WebPIDecoder* decoder = WebPIDecode(nullptr, 0, &config);
    if (!decoder)
        throw std::bad_alloc();
    const VP8StatusCode code = WebPIUpdate(decoder, r.data, r.size);
    int lastRow = 0;
    if (WebPIDecGetRGB(decoder, &lastRow, nullptr, nullptr, nullptr))
        rows = std::clamp(lastRow, 0, height);
    WebPIDelete(decoder);
    if (code == VP8_STATUS_OUT_OF_MEMORY)
        throw std::bad_alloc();
    if (code == VP8_STATUS_OK)
        rows = height;
    return code;
}

bool WebpSource::fitsItsArea(std::uint32_t index) const
{
    const CanvasRect& r = m_records[index].rect;
    return m_info.frames[index].width == r.x1 - r.x0 && m_info.frames[index].height == r.y1 - r.y0;
}

void WebpSource::decodeAhead(bool on)
{
    // On the helper's thread: reads the records alone, and leaves a frame it cannot decode whole to draw().
    FrameAhead::turn(m_ahead, on, static_cast<std::uint32_t>(m_info.frames.size()),
                     [this](std::uint32_t index, std::vector<std::uint8_t>& out) {
                         const Record& r = m_records[index];
                         const std::uint32_t width = r.rect.x1 - r.rect.x0;
                         const std::uint32_t height = r.rect.y1 - r.rect.y0;
                         const std::size_t bytes = std::size_t(width) * height * 4;
                         if (r.rect.empty() || bytes > aheadFrameBytes || !fitsItsArea(index))
                             return false;
                         out.resize(bytes);
                         int rows = 0;
                         return decodeFrame(r, out.data(), int(width * 4), bytes, rows) == VP8_STATUS_OK;
                     });
}

void WebpSource::draw(std::uint32_t index, std::uint32_t* canvas, const DrawHints& hints)
{
    (void)hints;
    const Record& r = m_records[index];
    if (r.rect.empty())
        return;
    const std::uint32_t width = r.rect.x1 - r.rect.x0;
    const std::uint32_t height = r.rect.y1 - r.rect.y0;
    const std::size_t canvasWidth = m_info.canvasWidth;
    if (!fitsItsArea(index)) {
        noteDrewNothing();
        noteDamage(index, frameName(index) + " does not fit the canvas");
        return;
    }

    std::uint32_t* topLeft = canvas + std::size_t(r.rect.y0) * canvasWidth + r.rect.x0;
    int rows = 0;
    int code = VP8_STATUS_OK;
    const std::uint8_t* pixels = nullptr;
    std::vector<std::uint8_t> ahead;
    if (m_ahead && m_ahead->take(index, ahead)) {
        rows = int(height);
        pixels = ahead.data();
        if (r.copy)
            for (std::uint32_t y = 0; y < height; ++y)
                std::memcpy(topLeft + std::size_t(y) * canvasWidth, pixels + std::size_t(y) * width * 4,
                            std::size_t(width) * 4);
    } else if (r.copy) {
        // Straight into the canvas: canvas words are RGBA bytes in memory.
        code = decodeFrame(r, reinterpret_cast<std::uint8_t*>(topLeft), int(canvasWidth * 4),
                           (std::size_t(height) - 1) * canvasWidth * 4 + std::size_t(width) * 4, rows);
    } else {
        m_pixels.resize(std::size_t(width) * height * 4);
        pixels = m_pixels.data();
        code = decodeFrame(r, m_pixels.data(), int(width * 4), m_pixels.size(), rows);
    }
    if (code != VP8_STATUS_OK) {
        const std::string what = !r.complete || code == VP8_STATUS_SUSPENDED
            ? "the file ends inside the image data of " + frameName(index)
            : "the image data of " + frameName(index) + " is damaged";
        if (rows == 0)
            noteDrewNothing();
        noteDamage(index, what + " (" + std::to_string(rows) + " of " + std::to_string(height) + " rows decoded)");
    }
    if (!r.copy)
        blendFrame(index, pixels, rows, topLeft);
    if (!ahead.empty())
        m_ahead->giveBack(std::move(ahead));
}

void WebpSource::blendFrame(std::uint32_t index, const std::uint8_t* pixels, int rows, std::uint32_t* topLeft) const
{
    const Record& r = m_records[index];
    const std::uint32_t width = r.rect.x1 - r.rect.x0;
    const std::size_t canvasWidth = m_info.canvasWidth;
    // Where the frame before was cleared Chromium copies rather than blends.
    CanvasRect cleared;
    if (index > 0 && m_info.frames[index - 1].disposal == 2)
        cleared = m_records[index - 1].rect;
    for (std::uint32_t y = 0; y < std::uint32_t(rows); ++y) {
        const std::uint8_t* src = pixels + std::size_t(y) * width * 4;
        std::uint32_t* dst = topLeft + std::size_t(y) * canvasWidth;
        const std::uint32_t cy = r.rect.y0 + y;
        if (cleared.empty() || cy < cleared.y0 || cy >= cleared.y1) {
            blendFrameOver(src, width, dst);
            continue;
        }
        const std::uint32_t from = std::clamp(cleared.x0, r.rect.x0, r.rect.x1) - r.rect.x0;
        const std::uint32_t to = std::clamp(cleared.x1, r.rect.x0, r.rect.x1) - r.rect.x0;
        blendFrameOver(src, from, dst);
        std::memcpy(dst + from, src + std::size_t(from) * 4, std::size_t(to - from) * 4);
        blendFrameOver(src + std::size_t(to) * 4, width - to, dst + to);
    }
}

} // namespace fc
