// SPDX-License-Identifier: MIT
#include "Compositor.h"

#include "fileio/ReadStop.h"

#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <utility>

static_assert(std::endian::native == std::endian::little, "canvas pixels are stored as little-endian RGBA words");

namespace fc {

namespace {

// Canvases held at once at the peak of a split: the working canvas, the area a "restore previous" frame saves, a
// checkpoint's run-length code (1.25) and its deflated copy (1.25), a blended frame's pixels, and on the encoders'
// side a frame queued, one being encoded and two PNGs (an encoder's and the composing thread's). Most are resident
// only as far as written; counted whole, so the estimate stays an upper bound (measured: 7.5 canvases with -j 2).
// A GIF's colour ids add half a canvas to the working one, the saved area and each frame queued or encoded: within
// what the count leaves over the measure, not measured again.
constexpr std::uint64_t canvasesHeld = 10;
// A frame's index record in every format (ours, and libwebp's while indexing), with allocator overhead: measured
// at most 175 bytes (WebP).
constexpr std::uint64_t indexBytesPerFrame = 200;
// What a load holds whatever the file: the decoders' and encoders' state, the split's queue of frames to encode.
constexpr std::uint64_t fixedBytes = std::uint64_t{48} << 20;

std::string pixelsText(std::uint64_t width, std::uint64_t height)
{
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

} // namespace

std::string bytesText(std::uint64_t bytes)
{
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    if (bytes >= (mib << 10) && bytes % (mib << 10) == 0)
        return std::to_string(bytes >> 30) + " GiB";
    if (bytes >= mib)
        return std::to_string((bytes + mib - 1) / mib) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::uint64_t memoryEstimate(std::uint64_t width, std::uint64_t height, std::uint64_t frames, const ImageLimits& limits)
{
    // Dimensions are 32 bits at most in every format, so nothing here can overflow 64 bits.
    // Without frames nothing is composed: no canvas is ever allocated.
    const std::uint64_t canvasBytes = frames > 0 ? width * height * 4 : 0;
    const std::uint64_t composed = canvasBytes * frames;
    // The cache holds whole frames, none when one canvas is larger than its budget.
    const std::uint64_t cache = canvasBytes <= limits.frameCacheBytes
        ? std::min<std::uint64_t>({limits.frameCacheBytes, composed, canvasBytes * limits::maxCachedFrames})
        : 0;
    const std::uint64_t checkpoints = std::min<std::uint64_t>(limits.checkpointBytes, composed);
    return canvasBytes * canvasesHeld + cache + checkpoints + frames * indexBytesPerFrame + fixedBytes;
}

bool checkCanvas(std::uint64_t width, std::uint64_t height, std::uint64_t frames, const ImageLimits& limits,
                 Status& status, std::string& error)
{
    // Refused even without frames: such a screen is no picture this program could show.
    if (width * height > limits.maxCanvasPixels) {
        status = Status::TooLarge;
        error = "image too large: the picture would be " + pixelsText(width, height) + ", more than the "
            + std::to_string(limits.maxCanvasPixels) + " pixels this program decodes";
        return false;
    }
    if (width * height * frames > limits.maxComposedPixels) {
        status = Status::TooLarge;
        error = "image too large: its " + std::to_string(frames) + " frames of " + pixelsText(width, height)
            + " would compose to more than the " + std::to_string(limits.maxComposedPixels)
            + " pixels this program composes for one file (the pixels limit)";
        return false;
    }
    return checkMemory(0, width, height, frames, limits, status, error);
}

bool checkMemory(std::uint64_t fileBytes, std::uint64_t width, std::uint64_t height, std::uint64_t frames,
                 const ImageLimits& limits, Status& status, std::string& error)
{
    const std::uint64_t needed = memoryEstimate(width, height, frames, limits);
    if (fileBytes <= limits.maxMemoryBytes && needed <= limits.maxMemoryBytes - fileBytes)
        return true;
    status = Status::TooLarge;
    error = "image too large: its " + std::to_string(frames) + (frames == 1 ? " frame" : " frames") + " of "
        + pixelsText(width, height) + " would need about " + bytesText(needed) + " of memory to compose"
        + (fileBytes > 0 ? " beside the file's " + bytesText(fileBytes) : std::string()) + ", more than the "
        + bytesText(limits.maxMemoryBytes) + " memory limit";
    return false;
}

bool roomForFrame(std::uint64_t frames, const ImageLimits& limits, Status& status, std::string& error)
{
    if (frames < limits.maxFrames)
        return true;
    status = Status::TooLarge;
    error = "image too large: it has more than " + std::to_string(limits.maxFrames)
        + " frames, the most this program decodes";
    return false;
}

bool loadGoesOn(Status& status, std::string& error)
{
    if (!readStopRequested())
        return true;
    status = Status::ReadError;
    error = readStoppedText;
    return false;
}

Compositor::Buffer::Buffer(std::size_t count)
{
    pixels = static_cast<std::uint32_t*>(std::calloc(count ? count : 1, sizeof(std::uint32_t)));
    if (!pixels)
        throw std::bad_alloc();
}

Compositor::Buffer::Buffer(Buffer&& other) noexcept
    : pixels(std::exchange(other.pixels, nullptr))
{ }

Compositor::Buffer& Compositor::Buffer::operator=(Buffer&& other) noexcept
{
    if (this != &other) {
        release();
        pixels = std::exchange(other.pixels, nullptr);
    }
    return *this;
}

void Compositor::Buffer::release()
{
    std::free(pixels);
    pixels = nullptr;
}

Compositor::Buffer::~Buffer()
{
    release();
}

Compositor::Compositor(std::unique_ptr<FrameSource> source, const ImageLimits& limits)
    : m_source(std::move(source))
    , m_budget(limits)
    , m_idsOn(m_source->colourIds() != nullptr)
{
    const AnimationInfo& info = m_source->info();
    m_canvasWidth = info.canvasWidth;
    m_canvasPixels = std::size_t(info.canvasWidth) * info.canvasHeight;
    if (info.frames.empty() || m_canvasPixels == 0)
        return;
    const std::size_t canvasBytes = m_canvasPixels * 4;
    // Checkpoints lie at most as far apart as the cache holds frames, so a backward walk replays each stretch
    // once, keeping it whole in the cache. On small canvases the cache holds many stretches: a backward jump
    // then replays as many frames as fit, so a walk from the last frame to the first decodes most frames once.
    const std::size_t fit = m_budget.frameCacheBytes / canvasBytes;
    m_spacing = static_cast<std::uint32_t>(
        std::clamp<std::size_t>(fit, 1, std::max<std::uint32_t>(1, m_budget.maxCheckpointSpacing)));
    m_cacheCapacity = std::min<std::size_t>({fit, info.frames.size(), limits::maxCachedFrames});
    m_checkpoints.resize((info.frames.size() + m_spacing - 1) / m_spacing);
}

Compositor::~Compositor()
{
    if (m_compressor)
        libdeflate_free_compressor(m_compressor);
    if (m_decompressor)
        libdeflate_free_decompressor(m_decompressor);
}

void Compositor::nameColours(bool on)
{
    if (!on)
        makePixels();
    m_idsOn = on && m_source->colourIds() != nullptr;
    m_idsValid = m_idsValid && m_idsOn;
}

void Compositor::drawIdsAlone(bool on)
{
    if (!on)
        makePixels();
    m_idsAlone = on;
}

void Compositor::makePixels()
{
    if (!m_pixelsStale)
        return;
    if (!m_canvas.pixels)
        m_canvas = Buffer(m_canvasPixels);
    const std::span<const std::uint32_t> colours = m_source->colourIds()->colours();
    FrameView view;
    view.width = info().canvasWidth;
    view.height = info().canvasHeight;
    view.ids = m_ids.data();
    view.colours = colours.data();
    view.writeRgba(reinterpret_cast<std::uint8_t*>(m_canvas.pixels));
    m_pixelsStale = false;
}

void Compositor::applyPending()
{
    const CanvasRect r = m_pendingRect;
    const std::uint32_t canvasWidth = m_canvasWidth;
    if (m_pending == Disposal::Clear && !r.empty()) {
        for (std::uint32_t y = r.y0; y < r.y1; ++y) {
            const std::size_t at = std::size_t(y) * canvasWidth + r.x0;
            if (!m_pixelsStale)
                std::memset(m_canvas.pixels + at, 0, std::size_t(r.x1 - r.x0) * 4);
            // Id 0 is transparent black.
            if (m_idsValid)
                std::memset(m_ids.data() + at, 0, std::size_t(r.x1 - r.x0) * 2);
        }
    } else if (m_pending == Disposal::Restore && !r.empty()) {
        // Ids still valid were valid when the area was saved: validity is only lost on the way.
        const std::size_t columns = r.x1 - r.x0;
        const std::uint32_t* colours = m_idsValid ? m_source->colourIds()->colours().data() : nullptr;
        for (std::uint32_t y = r.y0; y < r.y1; ++y) {
            const std::size_t at = std::size_t(y) * canvasWidth + r.x0;
            if (!m_saved.empty()) {
                std::memcpy(m_canvas.pixels + at, m_saved.data() + std::size_t(y - r.y0) * columns, columns * 4);
            } else if (!m_pixelsStale) {
                // Saved as ids alone, and the pixels were made since (a frame cached on the way).
                const std::uint16_t* saved = m_savedIds.data() + std::size_t(y - r.y0) * columns;
                for (std::size_t x = 0; x < columns; ++x)
                    m_canvas.pixels[at + x] = colours[saved[x]];
            }
            if (m_idsValid)
                std::memcpy(m_ids.data() + at, m_savedIds.data() + std::size_t(y - r.y0) * columns, columns * 2);
        }
    }
    m_pending = Disposal::Keep;
}

void Compositor::step()
{
    applyPending();
    if (m_checkpointsOn && m_next % m_spacing == 0 && m_next > 0 && m_checkpoints[m_next / m_spacing].empty()) {
        makePixels();
        makeCheckpoint();
    }

    const std::uint32_t index = m_next;
    // A frame that cannot keep the ids draws pixels, onto pixels made first.
    const bool idsAlone = m_idsAlone && m_idsValid && m_source->keepsIds(index);
    if (!idsAlone)
        makePixels();
    const CanvasRect r = m_source->area(index);
    const Disposal disposal = m_source->disposal(index);
    if (disposal == Disposal::Restore && !r.empty()) {
        const std::size_t columns = r.x1 - r.x0;
        const std::size_t count = columns * (r.y1 - r.y0);
        // Drawn as ids alone, the area is saved as its ids alone (m_saved left empty).
        m_saved.resize(idsAlone ? 0 : count);
        if (m_idsValid)
            m_savedIds.resize(count);
        for (std::uint32_t y = r.y0; y < r.y1; ++y) {
            const std::size_t at = std::size_t(y) * m_canvasWidth + r.x0;
            if (!idsAlone)
                std::memcpy(m_saved.data() + std::size_t(y - r.y0) * columns, m_canvas.pixels + at, columns * 4);
            if (m_idsValid)
                std::memcpy(m_savedIds.data() + std::size_t(y - r.y0) * columns, m_ids.data() + at, columns * 2);
        }
    }
    // Until the frame is fully drawn the canvas is not a state we could resume from, nor its ids in step with it.
    m_cursorValid = false;
    const bool ids = std::exchange(m_idsValid, false);
    DrawHints hints;
    hints.ids = ids ? m_ids.data() : nullptr;
    hints.idsAlone = idsAlone;
    hints.replaying = m_replaying;
    const std::size_t used = m_checkpointTotal + m_source->keptBytes();
    hints.keepRoom = used < m_budget.checkpointBytes ? m_budget.checkpointBytes - used : 0;
    m_source->draw(index, m_canvas.pixels, hints);
    if (!m_source->takeDrewNothing())
        m_anyDecoded = true;
    // Once out of step the ids stay off until the canvas starts again from nothing.
    m_idsValid = m_source->takeIdsKept() && ids;
    m_pixelsStale = idsAlone;
    m_cursorValid = true;
    m_pending = disposal;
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

void Compositor::makeCheckpoint()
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
    // What the source keeps shares the checkpoints' budget and gives way to them: it only saves decoding time.
    if (m_checkpointTotal + m_source->keptBytes() > m_budget.checkpointBytes)
        m_source->trimKept(m_checkpointTotal < m_budget.checkpointBytes ? m_budget.checkpointBytes - m_checkpointTotal
                                                                        : 0);
    if (m_checkpointTotal > m_budget.checkpointBytes)
        thinCheckpoints();
}

void Compositor::thinCheckpoints()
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

void Compositor::restoreCheckpoint(std::uint32_t frame)
{
    if (!m_canvas.pixels)
        m_canvas = Buffer(m_canvasPixels);
    m_pixelsStale = false; // the canvas is written whole below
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
    // A checkpoint holds no ids: they are looked up from its pixels, cheaper than storing them beside.
    m_idsValid = false; // before the lookup, which may throw
    m_idsValid = restored && m_idsOn && idsFromPixels();
    if (!restored) {
        frame = 0;
        if (m_idsOn) {
            m_ids.assign(m_canvasPixels, 0);
            m_idsValid = true;
        }
        // Drawn as ids alone, the canvas starts as ids alone: its pixels may never be wanted.
        m_pixelsStale = m_idsAlone && m_idsValid;
        if (!m_pixelsStale)
            std::memset(m_canvas.pixels, 0, bytes);
    }
    m_next = frame;
    m_pending = Disposal::Keep;
    m_cursorValid = true;
}

void Compositor::cacheCursor()
{
    const std::uint32_t frame = m_next - 1;
    if (m_cacheCapacity == 0 || m_cache.count(frame))
        return;
    makePixels();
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

std::uint32_t* Compositor::cacheLookup(std::uint32_t frame)
{
    const auto found = m_cache.find(frame);
    if (found == m_cache.end())
        return nullptr;
    m_lru.splice(m_lru.begin(), m_lru, found->second);
    return found->second->second;
}

bool Compositor::idsFromPixels()
{
    const ColourIds& dictionary = *m_source->colourIds();
    m_ids.resize(m_canvasPixels);
    const std::uint32_t* pixels = m_canvas.pixels;
    std::uint16_t* ids = m_ids.data();
    // Canvases are mostly runs: a pixel like the one before takes its id.
    std::uint32_t last = 0;
    std::uint16_t lastId = 0;
    for (std::size_t i = 0; i < m_canvasPixels; ++i) {
        const std::uint32_t colour = pixels[i];
        if (colour != last) {
            const int id = dictionary.find(colour);
            if (id < 0)
                return false;
            last = colour;
            lastId = static_cast<std::uint16_t>(id);
        }
        ids[i] = lastId;
    }
    return true;
}

FrameView Compositor::frame(std::uint32_t index)
{
    FrameView view;
    if (index >= frameCount())
        return view;
    view.width = info().canvasWidth;
    view.height = info().canvasHeight;
    const std::uint32_t lastRequest = std::exchange(m_lastRequest, index);
    m_replaying = false; // a jump that threw may have left it set
    if (const std::uint32_t* cached = cacheLookup(index)) {
        view.rgba = reinterpret_cast<const std::uint8_t*>(cached);
        return view;
    }
    if (!(m_cursorValid && m_next == index + 1)) {
        // Keep the frames the replay passes before `index`, as many as the cache holds: a backward walk asks
        // for them next.
        const std::uint32_t keepFrom = cacheFrom(index);
        const std::uint32_t start = replayStart(index, lastRequest);
        if (!(m_cursorValid && start == m_next))
            restoreCheckpoint(start);
        // Frames passed on the way are the ones a backward walk replays later; a forward walk keeps nothing.
        m_replaying = true;
        while (m_next < index) {
            step();
            if (m_next - 1 >= keepFrom)
                cacheCursor();
        }
        m_replaying = false;
        step();
    }
    view.rgba = m_pixelsStale ? nullptr : reinterpret_cast<const std::uint8_t*>(m_canvas.pixels);
    // Cached frames above carry none: the split composes every frame it hands over on the working canvas.
    if (m_idsValid) {
        view.ids = m_ids.data();
        const std::span<const std::uint32_t> colours = m_source->colourIds()->colours();
        view.colours = colours.data(); // never empty: id 0 is always there
        view.colourCount = static_cast<std::uint32_t>(colours.size());
    }
    return view;
}

std::uint32_t Compositor::cacheFrom(std::uint32_t index) const
{
    return index > m_cacheCapacity ? index - std::uint32_t(m_cacheCapacity) : 0;
}

std::uint32_t Compositor::replayStart(std::uint32_t index, std::uint32_t previous) const
{
    // A step backward replays from as far back as the cache holds, so that on small canvases the walk decodes most
    // frames once instead of twice; other jumps replay from the nearest checkpoint.
    const std::uint32_t keepFrom = cacheFrom(index);
    std::uint32_t slot = index / m_spacing;
    if (previous == index + 1 && (keepFrom + m_spacing - 1) / m_spacing < slot)
        slot = (keepFrom + m_spacing - 1) / m_spacing; // the first checkpoint whose replay fits the cache
    while (slot > 0 && m_checkpoints[slot].empty())
        --slot;
    const std::uint32_t checkpoint = slot * m_spacing;
    return m_cursorValid && m_next <= index && m_next >= checkpoint ? m_next : checkpoint;
}

std::uint32_t Compositor::framesToCompose(std::uint32_t index) const
{
    if (index >= frameCount() || m_cache.count(index) != 0 || (m_cursorValid && m_next == index + 1))
        return 0;
    return index - replayStart(index, m_lastRequest) + 1;
}

Compositor::Stats Compositor::stats() const
{
    Stats s = m_stats;
    s.cachedFrames = m_lru.size();
    s.checkpointBytes = m_checkpointTotal;
    s.spacing = m_spacing;
    return s;
}

} // namespace fc
