// SPDX-License-Identifier: MIT
#include "GifSource.h"

#include "compose/Compositor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

// Where files and decoders disagree this decoder does as browsers do; every such choice is a row of
// gifBrowserChoices (GifBrowserChoices.h) with the case that shows it, checked by TestBrowserChoices.

namespace fc {

namespace {

// Low byte first: the bytes 0x2C 0x01 give 0x2C + 256 = 300. Both bytes are read unchecked, so the
// caller must have tested the range.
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
        // The size byte counts too: with `n` = 10 and `p` = 6 a block of 3 just fits (6 + 1 + 3 =
        // 10), one of 4 is cut. A block ending exactly at `n` still reaches the callback; the next
        // round then fails for want of a terminator.
        if (p + 1 + size > n) {
            return false;
        }
        // Blocks are handed over before the rest is known to be whole, so what a callback stores
        // stays even if the walk later returns false.
        onBlock(block, d + p + 1, size);
        p += 1 + size;
    }
}

} // namespace

std::unique_ptr<GifSource> GifSource::open(FileBytes bytes, Status& status, std::string& error,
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

std::unique_ptr<FrameSource> openGif(FileBytes bytes, Status& status, std::string& error, const ImageLimits& limits)
{
    return GifSource::open(std::move(bytes), status, error, limits);
}

void GifSource::noteDamage(std::uint32_t frame, const std::string& what)
{
    noteDamageOnce(m_info.damage, frame < m_records.size() ? &m_records[frame].damageNoted : nullptr, what,
                   &m_damageNotes);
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
        forgetBefore(walk.pos);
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
    // The draws read it again from the start: a large mapped file is never all in memory at once.
    m_bytes.forget(0, m_bytes.size());
    m_forgetFrom = 0;
    return settleCanvas(error, status);
}

void GifSource::forgetBefore(std::size_t offset)
{
    constexpr std::size_t step = std::size_t{8} << 20;
    if (offset >= m_forgetFrom + step) {
        m_bytes.forget(m_forgetFrom, offset - m_forgetFrom);
        m_forgetFrom = offset;
    }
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
    // The low three bits give 2 entries for 0 and 256 for 7, at three bytes each, so the largest
    // table takes 768 bytes.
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
    // Lives for one extension: block 0 sets it if the application is a known one, and block 1 is
    // read as a loop count only then.
    bool loopBlock = false;
    const bool whole = walkSubBlocks(d, n, p, [&](int block, const std::uint8_t* data, std::size_t size) {
        if (label == 0xF9 && block == 0)
            readGraphicControl(walk.control, data, size);
        else if (label == 0xFF)
            readApplication(block, data, size, loopBlock, walk.loop);
    });
    if (!whole) {
        // No frame has been added yet for this control block, so the frame count is the index of
        // the image it would have applied to.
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
    // For example 09 0A 00 05: bits 2 to 4 of 0x09 give disposal 2, its low bit is set so index 5
    // is transparent, and the delay is 10 hundredths, or 100 ms.
    control.disposal = static_cast<std::uint8_t>((data[0] >> 2) & 7);
    control.delayCs = word(data + 1);
    control.delayMs = std::uint32_t(control.delayCs) * 10;
    control.transparentIndex = (data[0] & 1) ? data[3] : -1;
}

void GifSource::readApplication(int block, const std::uint8_t* data, std::size_t size, bool& loopBlock,
                                std::int32_t& loop)
{
    // The size is tested before the names are compared, so a short block is never read past its
    // end. A following block 03 00 is too short to count, while 01 05 00 gives a loop value of 5.
    if (block == 0)
        loopBlock
            = size == 11 && (std::memcmp(data, "NETSCAPE2.0", 11) == 0 || std::memcmp(data, "ANIMEXTS1.0", 11) == 0);
    else if (block == 1 && loopBlock && size >= 3 && data[0] == 1)
        loop = word(data + 1);
}

GifSource::Next GifSource::readImage(Walk& walk, std::string& error, Status& status)
{
    // Taken before the frame is added, while the count still equals this frame's index.
    const std::string name = frameName(m_info.frames.size());
    // The separator byte and the nine descriptor bytes, all of which readDescriptor() reads
    // unchecked.
    if (walk.pos + 10 > m_bytes.size()) {
        endsInside("the image descriptor of " + name + " (that frame is lost)");
        return Next::Stop;
    }
    // The exchange leaves a blank control behind, so a control extension applies to one image and
    // doesn't leak into the next.
    const FrameInfo frame = readDescriptor(m_bytes.data() + walk.pos, std::exchange(walk.control, FrameInfo()));
    Record record;
    record.offset = walk.pos;
    // The global palette is the default; readLocalPalette() replaces it if the frame has its own.
    record.paletteOffset = walk.globalPalette;
    record.paletteEntries = walk.globalEntries;
    std::size_t p = walk.pos + 10;
    // As in Chromium, a frame exists once its descriptor is complete, even if nothing of it follows.
    const bool paletteCut = frame.hasLocalPalette && !readLocalPalette(record, p);
    if (!roomForFrame(m_info.frames.size(), m_limits, status, error))
        return Next::Fail;
    // A cut palette has moved `p` to the file's end, so skipPixelData() takes its no-data branch
    // and reports the palette there, once.
    record.truncated = !skipPixelData(record, p, paletteCut ? "the colour table of " + name : std::string());
    // Frames and records are added together and share indexes; a change to one list must be made
    // to the other.
    m_info.frames.push_back(frame);
    m_records.push_back(record);
    m_info.loopCount = walk.loop;
    if (record.truncated)
        return Next::Stop;
    walk.pos = p;
    return Next::Go;
}

// `control` comes in with disposal, delay and transparency from the extension before the image;
// only position, size and the two flags are filled in here.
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
    // A cut palette leaves zero entries instead of falling back to the global one, which the
    // record held until now.
    record.paletteOffset = whole ? p : 0;
    record.paletteEntries = whole ? static_cast<std::uint16_t>(entries) : 0;
    p = whole ? p + 3 * entries : m_bytes.size();
    return whole;
}

bool GifSource::skipPixelData(Record& record, std::size_t& p, const std::string& cutPalette)
{
    // The LZW sub-blocks are walked, not decoded: drawing decodes them.
    if (p < m_bytes.size()) {
        // Steps over the LZW minimum code size, which stands before the first sub-block. If the
        // file ends right after it, the walk returns false but `hasCodeSize` is left alone.
        ++p;
        return walkSubBlocks(m_bytes.data(), m_bytes.size(), p, [](int, const std::uint8_t*, std::size_t) {});
    }
    record.hasCodeSize = false;
    // The frame's record isn't in the list yet, so the damage can only be noted for the file.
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
        // A screen 100 wide with a first frame at 20 and 90 wide gives a canvas of 110. The sums
        // can't exceed 131070, so narrowing to 32 bits below loses nothing.
        width = std::max<std::uint64_t>(width, std::uint64_t(first.left) + first.width);
        height = std::max<std::uint64_t>(height, std::uint64_t(first.top) + first.height);
    }
    // Checked again because the first frame may have enlarged the canvas since index() checked the
    // screen, and the number of frames is now known.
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

// Needs the canvas size from settleCanvas() and a valid frame index. On a canvas 100 wide, a frame
// at 80 and 50 wide covers 80 up to, not including, 100; one starting at 100 or beyond gets a
// default rectangle.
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
    // Takes 0 and 1 as well as 5 to 7.
    default:
        return Disposal::Keep;
    }
}

void GifSource::trimKept(std::size_t bytes)
{
    // Drops entries from the front until the total fits in `bytes`; the second test ends the loop
    // when nothing is left to drop.
    while (m_keptTotal > bytes && !m_kept.empty()) {
        const CanvasRect r = area(m_kept.begin()->first);
        // The cost is worked out again from the frame's clipped area, one byte per pixel plus the
        // overhead. It must match what was added when the entry was kept, or the total drifts.
        m_keptTotal -= std::size_t(r.x1 - r.x0) * (r.y1 - r.y0) + keptOverhead;
        m_kept.erase(m_kept.begin());
    }
}

} // namespace fc
