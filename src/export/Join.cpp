// SPDX-License-Identifier: MIT
#include "Join.h"

#include "encode/PngWriter.h"
#include "export/JoinWriters.h"
#include "fileio/AtomicFile.h"
#include "fileio/PathText.h"
#include "imaging/Limits.h"
#include "imaging/TGPImage.h"
#include "split/OutputGuard.h"
#include "json/JsonReader.h"

#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <unordered_set>

namespace fc {

namespace {

// The largest delay readFramesFolder accepts. It fits a 32-bit unsigned value with room to spare,
// so the cast there loses nothing and the rounding sums made later, such as ms + 500 in apngDelay,
// cannot wrap.
constexpr std::uint32_t kMaxDelayMs = 0x7FFFFFFF;

// The text after the last dot, in lower case and without the dot. A dot in a folder name does not
// count: in "out.d/frames" the dot lies before the last slash, so the result is empty, as it is
// for a path with no dot at all.
std::string lowerExtension(const std::string& path)
{
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot + 1);
    // std::tolower is undefined for negative values, so the lambda takes unsigned char: bytes of a
    // UTF-8 name may be negative as plain char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

// High byte first, as PNG stores its numbers (GIF is the other way round): 258 goes out as 0, 0,
// 1, 2.
void putU32(std::ostream& out, std::uint32_t v)
{
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.write(bytes, 4);
}

// The same order written in place; the caller provides at least four bytes at `p`.
void putU32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

// Keeps the low 16 bits only, so the caller has to bring the value into range first, as apngDelay
// does.
void putU16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v);
}

// Writes one PNG chunk: length, type, data, CRC. The length counts the data alone, while the CRC
// covers type and data. `data` may be null when `length` is 0, as for IEND. PNG limits a chunk to
// 2^31 - 1 bytes, so callers cut longer data into pieces before they come here.
void chunk(std::ostream& out, const char type[4], const std::uint8_t* data, std::size_t length)
{
    putU32(out, static_cast<std::uint32_t>(length));
    out.write(type, 4);
    if (length)
        out.write(reinterpret_cast<const char*>(data), std::streamsize(length));
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    // Given a null buffer, zlib returns its starting value and the CRC of the type would be lost,
    // so an empty chunk skips this call.
    if (length)
        crc = crc32_z(crc, data, length);
    putU32(out, static_cast<std::uint32_t>(crc));
}

/** The chunks of a PNG our encoder made, by type. */
struct PngParts
{
    std::vector<std::uint8_t> ihdr;
    std::vector<std::uint8_t> plte;
    std::vector<std::uint8_t> trns;
    std::vector<std::uint8_t> idat; ///< the IDAT chunks' data joined: one zlib stream
};

// Walks the chunks of a complete PNG and copies the data of the four types the APNG needs; other
// chunks are passed over. The CRCs are not kept, because chunk() computes new ones when the data
// is written again.
PngParts pngParts(const std::vector<std::uint8_t>& png)
{
    PngParts parts;
    // The first chunk follows the 8-byte signature. Around its data a chunk has 12 bytes (length,
    // type, CRC), so a 13-byte IHDR at 8 puts the next chunk at 33.
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::uint32_t length = (std::uint32_t(png[at]) << 24) | (std::uint32_t(png[at + 1]) << 16)
            | (std::uint32_t(png[at + 2]) << 8) | png[at + 3];
        const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
        const std::uint8_t* data = &png[at + 8];
        std::vector<std::uint8_t>* into = type == "IHDR" ? &parts.ihdr
            : type == "PLTE"                             ? &parts.plte
            : type == "tRNS"                             ? &parts.trns
            : type == "IDAT"                             ? &parts.idat
                                                         : nullptr;
        // Appending, not assigning, is what joins several IDAT chunks into one stream.
        if (into)
            into->insert(into->end(), data, data + length);
        at += 12 + std::size_t(length);
    }
    return parts;
}

/** An APNG delay as a fraction of 16-bit parts, exact where it can be. */
void apngDelay(std::uint32_t ms, std::uint16_t& num, std::uint16_t& den)
{
    std::uint32_t n = ms;
    std::uint32_t d = 1000;
    // Shortens the fraction without changing its value: 70000/1000 becomes 7000/100, which fits.
    // It stops when a further step would lose a digit: 70001 is not divisible by 10 and goes on to
    // the rounding below.
    while (n > 0xFFFF && d > 1 && n % 10 == 0) {
        n /= 10;
        d /= 10;
    }
    // Starts again from `ms`, since `n` may already be shortened: 70001 ms becomes 70/1, and
    // anything above 65535 seconds is held at 65535.
    if (n > 0xFFFF) {
        // Past 65535 ms only whole seconds fit (up to 18 hours).
        n = std::min<std::uint32_t>((ms + 500) / 1000, 0xFFFF);
        d = 1;
    }
    num = static_cast<std::uint16_t>(n);
    den = static_cast<std::uint16_t>(d);
}

// The four bytes of pixel `p` as one number, for comparing and counting colours. Its value depends
// on the machine's byte order, but 0 means clear black on any machine. memcpy avoids reading bytes
// through a pointer of another type.
std::uint32_t pixelAt(const std::vector<std::uint8_t>& rgba, std::size_t p)
{
    std::uint32_t v;
    std::memcpy(&v, &rgba[p * 4], 4);
    return v;
}

struct Rect
{
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

/** The smallest rectangle holding every pixel where `a` and `b` differ; 1 x 1 at the origin when none does. */
Rect changedRect(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, std::uint32_t width,
                 std::uint32_t height)
{
    // The edges start inside out, so the first differing pixel sets all four. On a 10-pixel-wide
    // canvas with changes at x = 2 and x = 5 of row 3 only, the result is x 2, y 3, width 4,
    // height 1.
    std::uint32_t left = width;
    std::uint32_t right = 0;
    std::uint32_t top = height;
    std::uint32_t bottom = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t row = std::size_t(y) * width * 4;
        // Equal rows are skipped with one comparison; rows come in ascending order, so the last
        // one that differs is the bottom.
        if (std::memcmp(&a[row], &b[row], std::size_t(width) * 4) == 0)
            continue;
        top = std::min(top, y);
        bottom = y;
        for (std::uint32_t x = 0; x < width; ++x)
            if (std::memcmp(&a[row + x * 4], &b[row + x * 4], 4) != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    }
    // `top` is untouched only when no row differed. One pixel is still returned because an APNG
    // frame may not have a width or height of 0, and a repeated frame still needs its delay.
    if (top == height)
        return Rect{0, 0, 1, 1};
    return Rect{left, top, right - left + 1, bottom - top + 1};
}

} // namespace

// Goes by the extension alone, in any case: "Out.GIF" gives Gif. The path is not opened.
std::optional<JoinFormat> joinFormatFor(const std::string& path)
{
    const std::string ext = lowerExtension(path);
    if (ext == "png" || ext == "apng")
        return JoinFormat::Apng;
    if (ext == "webp")
        return JoinFormat::Webp;
    if (ext == "gif")
        return JoinFormat::Gif;
    return std::nullopt;
}

// Fills `input` from the folder's frames.json. On false `error` is set and `input` may already
// hold the records before the bad one, so it is usable only after true.
bool readFramesFolder(const std::string& dir, JoinInput& input, std::string& error)
{
    const std::string manifest = dir + "/frames.json";
    std::ifstream in(manifest, std::ios::binary);
    if (!in) {
        error = manifest + ": " + pathErrorText(errno, manifest, "file", false);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string parseError;
    const auto document = JsonNode::parse(std::move(text).str(), parseError);
    // Sets the error and returns false, so that a failed check can leave the function in one
    // statement.
    const auto notOurs = [&](const std::string& why) {
        error = manifest + " was not written by framecleave-cli split --manifest (" + why + ")";
        return false;
    };
    if (!document)
        return notOurs("not JSON: " + parseError);
    const JsonNode* program = document->member("program");
    const JsonNode* version = document->member("version");
    const JsonNode* frames = document->member("frames");
    if (!program || program->kind != JsonNode::Kind::String || program->text != "framecleave-cli")
        return notOurs("no \"program\": \"framecleave-cli\"");
    if (!version || version->asInteger() != 1)
        return notOurs("not version 1");
    if (!frames || frames->kind != JsonNode::Kind::Array)
        return notOurs("no list of frames");
    if (frames->items.empty()) {
        error = manifest + " lists no frames";
        return false;
    }

    input.frames.clear();
    for (std::size_t k = 0; k < frames->items.size(); ++k) {
        const JsonNode& record = frames->items[k];
        const JsonNode* file = record.member("file");
        const std::string at = " (frame record " + std::to_string(k) + ")";
        if (!file || file->kind != JsonNode::Kind::String || file->text.empty())
            return notOurs("a frame without its file" + at);
        // The name is joined to `dir` as it stands, so it must be a single path component:
        // "sub/1.png" and "../1.png" both contain a slash and are refused.
        if (file->text.find('/') != std::string::npos || file->text == "." || file->text == "..")
            return notOurs("a frame's file outside the folder" + at);
        // A frame standing for repeats plays for all of them; a tick plays until the next.
        const JsonNode* indexes = record.member("indexes");
        // With two or more indexes only holdMs counts: a record without it is refused below even
        // if it has durationMs. Otherwise durationMs comes before delayMs when both are present.
        const JsonNode* delay = indexes && indexes->items.size() > 1 ? record.member("holdMs")
            : record.member("durationMs")                            ? record.member("durationMs")
                                                                     : record.member("delayMs");
        const auto ms = delay ? delay->asInteger() : std::nullopt;
        if (!ms || *ms < 0 || *ms > kMaxDelayMs)
            return notOurs("a frame without a delay in milliseconds" + at);
        input.frames.push_back(JoinFrame{dir + "/" + file->text, static_cast<std::uint32_t>(*ms)});
    }

    // A GIF's loop count repeats the play; WebP's and APNG's count the plays.
    const JsonNode* loop = document->member("loopCount");
    const JsonNode* source = document->member("sourceFormat");
    const JsonNode* sourceFile = document->member("file");
    // A sourceFormat member decides by itself; the extension of the source file is looked at only
    // when that member is absent.
    const bool gif = source ? source->text == "GIF" : sourceFile && lowerExtension(sourceFile->text) == "gif";
    const auto count = loop ? loop->asInteger() : std::nullopt;
    // Without a usable count the animation plays once. 0 means forever in all three formats and
    // must not get the extra play: a count of 2 gives 3 plays from a GIF and 2 from the others,
    // while 0 stays 0.
    if (!count || *count < 0)
        input.plays = 1;
    else if (*count == 0)
        input.plays = 0;
    else
        input.plays = static_cast<std::uint32_t>(std::min<std::int64_t>(*count + (gif ? 1 : 0), 0xFFFFFFFF));
    return true;
}

FrameFeed::FrameFeed(const JoinInput& input, std::uint32_t width, std::uint32_t height,
                     const std::function<bool()>& stopRequested)
    : m_input(input)
    , m_width(width)
    , m_height(height)
    , m_stopRequested(stopRequested)
{ }

// Decodes frame `k` into `rgba`, resized to exactly width x height x 4 bytes; the writers index
// their buffers on the strength of that. Every failure found here, including a requested stop, is
// thrown as JoinFailure, so a writer can be stopped at each load.
void FrameFeed::load(std::uint32_t k, std::vector<std::uint8_t>& rgba) const
{
    if (m_stopRequested && m_stopRequested())
        throw JoinFailure("stopped");
    const std::string& path = m_input.frames[k].path;
    TGPImage image(path);
    if (image.GetFrameCount(FrameDimensionTime) == 0 || !image.info())
        throw JoinFailure(path + ": " + (image.errorText().empty() ? "no picture" : image.errorText()));
    const FrameView frame = image.activeFrame();
    if (frame.isEmpty())
        throw JoinFailure(path + ": " + (image.errorText().empty() ? "no picture" : image.errorText()));
    // joinFrames compared the sizes earlier, but from an index-only load; this checks the pixels
    // actually decoded before they are copied.
    if (frame.width != m_width || frame.height != m_height)
        throw JoinFailure(path + ": its size (" + std::to_string(frame.width) + " x " + std::to_string(frame.height)
                          + ") differs from the first frame's (" + std::to_string(m_width) + " x "
                          + std::to_string(m_height) + ")");
    // The pixels are copied out because `image` ends with this call.
    rgba.assign(frame.rgba, frame.rgba + std::size_t(m_width) * m_height * 4);
}

namespace {

/** The colour type every frame of an APNG shares (the header's). */
struct ApngColours
{
    // Pixel values as pixelAt() reads them, in the order first met. To be used only while
    // `paletted` is true.
    std::vector<std::uint32_t> palette; ///< empty unless paletted
    // Turns false at the 257th different value and stays so. Alpha is part of the value: one RGB
    // with two alphas counts twice.
    bool paletted = true;
    bool alpha = false;
    bool clearAvailable = false; ///< a clear colour, so a frame may draw over the one before
};

/**
 * One palette when all frames together have at most 256 colours, else truecolour, with alpha when any pixel is
 * not opaque. Reads every frame once.
 */
ApngColours apngColours(const FrameFeed& feed)
{
    const std::size_t pixels = std::size_t(feed.width()) * feed.height();
    ApngColours colours;
    std::unordered_set<std::uint32_t> seen;
    std::vector<std::uint8_t> current;
    for (std::uint32_t k = 0; k < feed.count(); ++k) {
        feed.load(k, current);
        for (std::size_t p = 0; p < pixels; ++p) {
            colours.alpha |= current[p * 4 + 3] != 255;
            // Once there are too many colours the set stops growing, but the loops go on, since
            // `alpha` still depends on the remaining pixels.
            if (colours.paletted && seen.insert(pixelAt(current, p)).second) {
                colours.palette.push_back(pixelAt(current, p));
                colours.paletted = colours.palette.size() <= 256;
            }
        }
    }
    // Truecolour without alpha has no way to write a clear pixel.
    colours.clearAvailable = !colours.paletted && colours.alpha;
    if (colours.paletted) {
        // A clear colour lets a frame draw over the one before and leave its unchanged pixels out.
        if (colours.palette.size() < 256 && !seen.count(0))
            colours.palette.push_back(0);
        // 255 opaque colours leave room for the clear entry; 256 do not, and later frames can then
        // only replace their rectangle.
        colours.clearAvailable = seen.count(0) || colours.palette.back() == 0;
        colours.alpha = true;
    }
    return colours;
}

} // namespace

void writeApng(std::ostream& out, const FrameFeed& feed)
{
    const std::uint32_t width = feed.width();
    const std::uint32_t height = feed.height();
    // Reads all frames before anything is written: the header and palette go out with the first
    // frame and bind the later ones. Each frame is therefore loaded twice, here and in the loop
    // below.
    const ApngColours colours = apngColours(feed);
    const bool alpha = colours.alpha;
    const bool clearAvailable = colours.clearAvailable;
    const std::vector<std::uint32_t>* shared = colours.paletted ? &colours.palette : nullptr;
    std::vector<std::uint8_t> current;
    std::vector<std::uint8_t> previous;

    // One counter serves both fcTL and fdAT and must rise by one in file order: frame 0 takes 0
    // for its fcTL, frame 1 takes 1 and 2, frame 2 takes 3 and 4. Encoding takes no number, so a
    // discarded attempt leaves no gap.
    std::uint32_t sequence = 0;
    std::string error;
    std::vector<std::uint8_t> png;
    std::vector<std::uint8_t> sub;
    std::vector<std::uint8_t> bestIdat;
    const auto encode = [&](const std::uint8_t* rgba, std::uint32_t w, std::uint32_t h) {
        if (!png::encodeShared(FrameView{w, h, rgba}, shared, alpha, png, error))
            throw JoinFailure("a frame could not be encoded: " + error);
        return pngParts(png);
    };
    // Writes the fcTL chunk at once and uses up a sequence number, so it must be called directly
    // before the frame's data is written.
    const auto frameControl = [&](std::uint32_t k, const Rect& rect, std::uint8_t blend) {
        std::uint8_t fctl[26] = {};
        putU32(fctl, sequence++);
        putU32(fctl + 4, rect.width);
        putU32(fctl + 8, rect.height);
        putU32(fctl + 12, rect.x);
        putU32(fctl + 16, rect.y);
        std::uint16_t num = 0;
        std::uint16_t den = 0;
        apngDelay(feed.delayMs(k), num, den);
        putU16(fctl + 20, num);
        putU16(fctl + 22, den);
        fctl[24] = 0; // dispose: none, so the next frame's changes are measured against this one
        fctl[25] = blend;
        chunk(out, "fcTL", fctl, sizeof fctl);
    };

    for (std::uint32_t k = 0; k < feed.count(); ++k) {
        feed.load(k, current);
        if (k == 0) {
            // Encoded before the signature goes out, because the header, palette and transparency
            // chunks are taken from this first result. Later frames contribute only their
            // compressed data, which is why they share its palette and colour type.
            const PngParts parts = encode(current.data(), width, height);
            out.write("\x89PNG\r\n\x1a\n", 8);
            chunk(out, "IHDR", parts.ihdr.data(), parts.ihdr.size());
            std::uint8_t actl[8];
            putU32(actl, feed.count());
            putU32(actl + 4, feed.plays());
            chunk(out, "acTL", actl, sizeof actl);
            if (!parts.plte.empty())
                chunk(out, "PLTE", parts.plte.data(), parts.plte.size());
            if (!parts.trns.empty())
                chunk(out, "tRNS", parts.trns.data(), parts.trns.size());
            // An fcTL ahead of IDAT makes the PNG's main image the first frame of the animation,
            // so it must cover the whole canvas.
            frameControl(0, Rect{0, 0, width, height}, 0);
            for (std::size_t at = 0; at < parts.idat.size(); at += 0x7FFFFFFF)
                chunk(out, "IDAT", parts.idat.data() + at, std::min<std::size_t>(parts.idat.size() - at, 0x7FFFFFFF));
        } else {
            // The changed rectangle, replacing its area or, when that is smaller, drawn over the frame before with
            // its unchanged pixels clear (only where every changed pixel is opaque: drawing over blends).
            const Rect rect = changedRect(previous, current, width, height);
            sub.resize(std::size_t(rect.width) * rect.height * 4);
            bool overPossible = clearAvailable;
            for (std::uint32_t y = 0; y < rect.height; ++y)
                std::memcpy(&sub[std::size_t(y) * rect.width * 4],
                            &current[(std::size_t(rect.y + y) * width + rect.x) * 4], std::size_t(rect.width) * 4);
            // The replacing version has to be encoded first: the loop below clears pixels in `sub`
            // itself.
            PngParts best = encode(sub.data(), rect.width, rect.height);
            std::uint8_t blend = 0;
            for (std::size_t p = 0; overPossible && p < sub.size() / 4; ++p) {
                const std::size_t y = p / rect.width;
                const std::size_t x = p % rect.width;
                // Back from the rectangle to the canvas: with a width of 10 and a rectangle at x
                // 2, y 3, 4 wide, p = 1 is canvas pixel 33, byte 132.
                const std::size_t at = ((rect.y + y) * width + rect.x + x) * 4;
                if (std::memcmp(&previous[at], &sub[p * 4], 4) == 0)
                    std::memset(&sub[p * 4], 0, 4);
                else
                    overPossible = sub[p * 4 + 3] == 255;
            }
            if (overPossible) {
                PngParts over = encode(sub.data(), rect.width, rect.height);
                // On equal size the replacing version stays.
                if (over.idat.size() < best.idat.size()) {
                    best = std::move(over);
                    blend = 1;
                }
            }
            frameControl(k, rect, blend);
            // Four bytes less than the chunk limit, as the sequence number in front counts towards
            // the chunk's length.
            for (std::size_t at = 0; at < best.idat.size(); at += 0x7FFFFFFB) {
                const std::size_t piece = std::min<std::size_t>(best.idat.size() - at, 0x7FFFFFFB);
                std::vector<std::uint8_t> fdat(4 + piece);
                putU32(fdat.data(), sequence++);
                std::memcpy(fdat.data() + 4, best.idat.data() + at, piece);
                chunk(out, "fdAT", fdat.data(), fdat.size());
            }
        }
        // This frame becomes the one to compare with; the older buffer is overwritten by the next
        // load.
        previous.swap(current);
    }
    chunk(out, "IEND", nullptr, 0);
}

// Checks all frames and the target, then writes. JoinFailure and std::bad_alloc are turned into
// `reason` here, and `ok` is set only as the last step.
JoinResult joinFrames(const JoinInput& input, const std::string& out, JoinFormat format,
                      const std::vector<std::string>& keep, const std::function<bool()>& stopRequested)
{
    JoinResult result;
    try {
        if (input.frames.empty()) {
            result.reason = "no frames to join";
            return result;
        }
        // Every frame is looked at before anything is written: a missing one or one of another size fails the
        // join at once.
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        for (std::size_t k = 0; k < input.frames.size(); ++k) {
            if (stopRequested && stopRequested()) {
                result.reason = "stopped";
                return result;
            }
            const std::string& path = input.frames[k].path;
            // Loads the index alone, so sizes can be compared without keeping decoded frames.
            TGPImage image(path, defaultImageLimits(), TGPImage::LoadMode::IndexOnly);
            const AnimationInfo* info = image.info();
            if (image.GetFrameCount(FrameDimensionTime) == 0 || !info) {
                result.reason = path + ": " + (image.errorText().empty() ? "no picture" : image.errorText());
                return result;
            }
            if (k == 0) {
                width = info->canvasWidth;
                height = info->canvasHeight;
            } else if (info->canvasWidth != width || info->canvasHeight != height) {
                result.reason = path + ": its size (" + std::to_string(info->canvasWidth) + " x "
                    + std::to_string(info->canvasHeight) + ") differs from the first frame's (" + std::to_string(width)
                    + " x " + std::to_string(height) + ", " + input.frames[0].path + ")";
                return result;
            }
        }
        // GIF stores the sides in 16 bits; a width of 65536 would be written as 0.
        if (format == JoinFormat::Gif && (width > 0xFFFF || height > 0xFFFF)) {
            result.reason = "the frames (" + std::to_string(width) + " x " + std::to_string(height)
                + ") are larger than GIF allows (65535 on a side)";
            return result;
        }
        if (format == JoinFormat::Webp && (width > 16383 || height > 16383)) {
            result.reason = "the frames (" + std::to_string(width) + " x " + std::to_string(height)
                + ") are larger than WebP allows (16383 on a side)";
            return result;
        }
        // Compares file identities, not path text, and only when `out` has one. This must come
        // before the write, which would put the new file in the input's place.
        if (const auto target = fileIdentity(out)) {
            for (const std::string& path : keep)
                if (fileIdentity(path) == target) {
                    result.reason = "it would overwrite its input " + path;
                    return result;
                }
            for (const JoinFrame& frame : input.frames)
                if (fileIdentity(frame.path) == target) {
                    result.reason = "it would overwrite its frame " + frame.path;
                    return result;
                }
        }

        const FrameFeed feed(input, width, height, stopRequested);
        std::string failure;
        std::string error;
        bool written = false;
        if (format == JoinFormat::Webp) {
            // WebP is built wholly in memory, so a failing frame throws before the output is
            // touched; the other two formats are written while frames are being read.
            const std::vector<std::uint8_t> bytes = encodeAnimatedWebp(feed);
            written = writeFileAtomically(out, bytes.data(), bytes.size(), error);
        } else {
            written = writeFileAtomically(
                out,
                [&](std::ostream& stream) {
                    try {
                        if (format == JoinFormat::Apng)
                            writeApng(stream, feed);
                        else
                            writeGif(stream, feed, result.changedFrames);
                    } catch (const JoinFailure& stop) {
                        // The text is noted before rethrowing, because a failed write reports only
                        // through `error`; below, `failure` takes precedence over it.
                        failure = stop.what();
                        throw;
                    }
                },
                error);
        }
        if (!written) {
            // The compared text is the system's wording for ENOMEM on Linux; it is replaced so
            // that running out of memory reads the same here as in the bad_alloc handler.
            result.reason = !failure.empty()        ? failure
                : error == "Cannot allocate memory" ? statusText(Status::OutOfMemory)
                                                    : error;
            // No file was produced, so no frame counts as changed in it.
            result.changedFrames.clear();
            return result;
        }
        // writeGif loads one frame ahead, so the numbers can arrive out of order: frame 3 may be
        // noted for partial alpha before frame 2 is noted for too many colours.
        std::sort(result.changedFrames.begin(), result.changedFrames.end());
        result.ok = true;
    } catch (const JoinFailure& stop) {
        result.reason = stop.what();
    } catch (const std::bad_alloc&) {
        result.reason = statusText(Status::OutOfMemory);
    }
    return result;
}

} // namespace fc
