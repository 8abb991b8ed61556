// SPDX-License-Identifier: MIT
#include "ApngSource.h"

#include "compose/CompositeOver.h"
#include "compose/Compositor.h"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace fc {

namespace {

constexpr std::uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint32_t maxChunkLength = 0x7FFFFFFFu;

std::uint32_t be32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint16_t be16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] << 8 | p[1]);
}

void putBe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

std::uint32_t crc(const std::uint8_t* p, std::size_t n, std::uint32_t start = 0)
{
    return std::uint32_t(::crc32(start, p, static_cast<uInt>(n)));
}

} // namespace

/**
 * A frame as a PNG of its own: the file's header with the frame's size, its palette and transparency, the frame's
 * data chunks as IDAT chunks (made up one at a time as the decoder reads on, so that a frame of many chunks costs no
 * memory), and an end. An fdAT's checksum is checked as its IDAT's is made; a wrong one is passed on wrong, so the
 * decoder meets the damage where it would meet a damaged IDAT.
 */
struct ApngSource::Stream
{
    struct Span
    {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
    };
    const std::uint8_t* file = nullptr;
    std::size_t fileSize = 0;
    std::size_t next = 0; ///< the next chunk of the frame's data to serve
    std::size_t end = 0;
    bool sequenced = false;
    bool badChecksum = false;
    std::uint8_t header[8 + 25] = {};
    std::uint8_t made[12] = {}; ///< the current chunk's header, then its checksum
    Span spans[4]; ///< what is left to serve of the current part, in order
    int spanCount = 0, spanAt = 0;
    bool ended = false;

    /** Queues the next data chunk as an IDAT, or the end. */
    void nextChunk()
    {
        spanCount = spanAt = 0;
        while (!ended && next + 8 <= end) {
            const std::size_t at = next;
            const std::uint32_t length = be32(file + at);
            const bool wanted = std::memcmp(file + at + 4, sequenced ? "fdAT" : "IDAT", 4) == 0;
            const std::size_t available = std::min<std::size_t>(length, fileSize - at - 8);
            const bool whole = at + 12 + std::size_t(length) <= fileSize;
            next = whole ? at + 12 + length : fileSize;
            const std::size_t skip = sequenced ? 4 : 0;
            if (!wanted || available < skip)
                continue;
            const std::uint8_t* data = file + at + 8 + skip;
            const std::size_t size = available - skip;
            putBe32(made, std::uint32_t(size));
            std::memcpy(made + 4, "IDAT", 4);
            std::uint32_t check = 0;
            if (!sequenced && whole) {
                check = be32(data + size);
            } else {
                // One pass over the data makes the IDAT's checksum and checks the fdAT's.
                const std::uint32_t dataCrc = crc(data, size);
                check = std::uint32_t(::crc32_combine(crc(made + 4, 4), dataCrc, static_cast<z_off_t>(size)));
                if (sequenced && whole
                    && std::uint32_t(::crc32_combine(crc(file + at + 4, 8), dataCrc, static_cast<z_off_t>(size)))
                        != be32(data + size)) {
                    check = ~check;
                    badChecksum = true;
                }
            }
            putBe32(made + 8, check);
            spans[0] = {made, 8};
            spans[1] = {data, size};
            spans[2] = {made + 8, 4};
            spanCount = 3;
            if (!whole)
                next = end; // the file ends here
            return;
        }
        static constexpr std::uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        if (!ended) {
            spans[0] = {iend, 12};
            spanCount = 1;
        }
        ended = true;
    }

    static int read(spng_ctx*, void* user, void* out, std::size_t length)
    {
        auto* self = static_cast<Stream*>(user);
        auto* dst = static_cast<std::uint8_t*>(out);
        while (length > 0) {
            if (self->spanAt == self->spanCount) {
                self->nextChunk();
                if (self->spanCount == 0)
                    return SPNG_IO_EOF;
            }
            Span& s = self->spans[self->spanAt];
            const std::size_t n = std::min(length, s.size);
            std::memcpy(dst, s.data, n);
            dst += n;
            length -= n;
            s.data += n;
            s.size -= n;
            if (s.size == 0)
                ++self->spanAt;
        }
        return 0;
    }
};

ApngSource::~ApngSource() = default;

std::unique_ptr<ApngSource> ApngSource::open(std::vector<std::uint8_t> bytes, Status& status, std::string& error,
                                             const ImageLimits& limits)
{
    status = Status::Ok;
    error.clear();
    std::unique_ptr<ApngSource> source(new ApngSource);
    source->m_bytes = std::move(bytes);
    if (!source->index(status, error, limits))
        return nullptr;
    return source;
}

void ApngSource::noteDamage(std::uint32_t index, const std::string& what)
{
    noteDamageOnce(m_info.damage, index < m_records.size() ? &m_records[index].damageNoted : nullptr, what);
}

bool ApngSource::index(Status& status, std::string& error, const ImageLimits& limits)
{
    const std::uint8_t* d = m_bytes.data();
    const std::size_t n = m_bytes.size();
    auto notPng = [&](const std::string& why) {
        status = Status::UnknownFormat;
        error = "not a valid PNG file: " + why;
        return false;
    };
    if (n < 8 || std::memcmp(d, pngSignature, 8) != 0)
        return notPng("it does not begin with the PNG signature");
    if (n < 8 + 8 + 13 || be32(d + 8) != 13 || std::memcmp(d + 12, "IHDR", 4) != 0)
        return notPng(n < 8 + 8 + 13 + 4 ? "it ends inside the PNG header" : "it does not begin with an IHDR chunk");
    std::memcpy(m_ihdr, d + 16, 13);
    const std::uint32_t width = be32(m_ihdr);
    const std::uint32_t height = be32(m_ihdr + 4);
    if (width == 0 || height == 0 || width > maxChunkLength || height > maxChunkLength)
        return notPng("its size of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is not valid");
    m_info.format = "PNG";
    m_info.canvasWidth = m_info.screenWidth = width;
    m_info.canvasHeight = m_info.screenHeight = height;
    if (!checkCanvas(width, height, 1, limits, status, error))
        return false;

    // The animation as declared before the image data; acTL after it does not count.
    bool animated = false;
    std::uint32_t declaredFrames = 0;
    std::uint32_t nextSequence = 0;
    bool idatSeen = false;
    bool idatDone = false; ///< a chunk other than IDAT followed the image data
    bool defaultIsFrame = false; ///< an fcTL came before the image data
    bool stillFrame = false;
    bool ended = false;
    // Frames begun by an fcTL (or the still image), with data pieces gathered.
    auto beginFrame = [&](const CanvasRect& rect) {
        Record r;
        r.rect = rect;
        m_records.push_back(r);
    };
    std::size_t pos = 8;
    auto addData = [&](std::size_t chunk, bool sequenced) {
        Record& r = m_records.back();
        if (r.dataStart == 0)
            r.dataStart = chunk;
        r.sequenced = sequenced;
        r.dataEnd = std::min<std::size_t>(n, chunk + 12 + be32(d + chunk));
    };
    std::string stop; // why the chunk walk ended early
    while (pos < n) {
        if (!loadGoesOn(status, error))
            return false;
        if (pos + 8 > n) {
            stop = "the file ends inside a chunk header";
            break;
        }
        const std::uint32_t length = be32(d + pos);
        const std::uint8_t* type = d + pos + 4;
        const std::size_t dataAt = pos + 8;
        if (length > maxChunkLength) {
            stop = "a chunk at offset " + std::to_string(pos)
                + " has a length that is not valid; the rest of the file is ignored";
            break;
        }
        const bool whole = dataAt + length + 4 <= n;
        const std::size_t available = std::min<std::size_t>(length, n - dataAt);
        auto is = [&](const char* name) { return std::memcmp(type, name, 4) == 0; };
        const std::string frameNow = frameName(m_records.size() - (m_records.empty() ? 0 : 1));

        if (is("IEND")) {
            ended = true;
            break;
        }
        if (is("IDAT")) {
            if (idatDone) {
                // Image data after another chunk: not part of any frame.
            } else {
                if (!idatSeen) {
                    idatSeen = true;
                    if (!animated) {
                        stillFrame = true;
                        beginFrame(CanvasRect{0, 0, width, height});
                    }
                }
                if (stillFrame || defaultIsFrame)
                    addData(pos, false);
            }
        } else {
            if (idatSeen)
                idatDone = true;
            if (!whole && !is("fdAT")) {
                stop = "the file ends inside a chunk";
                break;
            }
            if (is("PLTE") && !idatSeen) {
                m_plte = pos;
                m_plteSize = 12 + std::size_t(length);
            } else if (is("tRNS") && !idatSeen) {
                m_trns = pos;
                m_trnsSize = 12 + std::size_t(length);
            } else if (is("acTL") && !idatSeen && !animated && length == 8) {
                declaredFrames = be32(d + dataAt);
                if (declaredFrames > 0) {
                    animated = true;
                    m_info.loopCount = std::int32_t(std::min<std::uint32_t>(be32(d + dataAt + 4), 0x7FFFFFFF));
                }
            } else if (animated && (is("fcTL") || is("fdAT"))) {
                if (available < 4) {
                    stop = whole ? "a chunk of " + frameNow + " is too short" : "the file ends inside a chunk";
                    break;
                }
                const std::uint32_t sequence = be32(d + dataAt);
                if (sequence != nextSequence) {
                    stop = "the chunks of " + (is("fcTL") ? frameName(m_records.size()) : frameNow)
                        + " are out of order (sequence number " + std::to_string(sequence) + " where "
                        + std::to_string(nextSequence) + " was due)"
                        + (is("fcTL") ? "; that frame and those after it are lost"
                                      : "; the rest of the file is ignored");
                    break;
                }
                ++nextSequence;
                if (is("fdAT")) {
                    // Data of a frame begun after the image data; other fdAT chunks belong to no frame.
                    if (!m_records.empty() && !(defaultIsFrame && m_records.size() == 1))
                        addData(pos, true);
                } else {
                    if (m_records.size() >= declaredFrames) {
                        // Chromium plays as many frames as acTL declares.
                        ended = true;
                        break;
                    }
                    const std::string name = frameName(m_records.size());
                    if (length != 26) {
                        stop = "the frame control chunk of " + name
                            + " is not valid; that frame and those after it are lost";
                        break;
                    }
                    const std::uint8_t* c = d + dataAt;
                    const std::uint32_t w = be32(c + 4), h = be32(c + 8), x = be32(c + 12), y = be32(c + 16);
                    const std::uint16_t num = be16(c + 20);
                    const std::uint16_t den = be16(c + 22) == 0 ? 100 : be16(c + 22);
                    const std::uint8_t dispose = c[24], blendOp = c[25];
                    const bool first = m_records.empty();
                    if (first && !idatSeen)
                        defaultIsFrame = true;
                    if (w == 0 || h == 0 || std::uint64_t(x) + w > width || std::uint64_t(y) + h > height || dispose > 2
                        || blendOp > 1 || (defaultIsFrame && first && (w != width || h != height))) {
                        // Chromium refuses such a frame, and the frames after it.
                        stop = "the frame control chunk of " + name + " is not valid (a size of " + std::to_string(w)
                            + " x " + std::to_string(h) + " at " + std::to_string(x) + ", " + std::to_string(y)
                            + " on a canvas of " + std::to_string(width) + " x " + std::to_string(height)
                            + "); that frame and those after it are lost";
                        break;
                    }
                    if (!roomForFrame(m_records.size(), limits, status, error))
                        return false;
                    FrameInfo f;
                    f.left = std::int32_t(x);
                    f.top = std::int32_t(y);
                    f.width = w;
                    f.height = h;
                    f.delayMs = std::uint32_t((std::uint64_t(num) * 1000 + den / 2) / den);
                    f.delayCs = std::uint16_t(std::min<std::uint32_t>((f.delayMs + 5) / 10, 65535));
                    // Clearing to the previous frame on the first frame clears to transparent.
                    f.disposal = dispose == 0 ? 1 : dispose == 1 || first ? 2 : 3;
                    f.blend = blendOp == 1;
                    m_info.frames.push_back(f);
                    beginFrame(CanvasRect{x, y, x + w, y + h});
                }
            }
        }
        if (!whole) {
            stop = "the file ends inside the image data of " + frameNow;
            break;
        }
        pos = dataAt + length + 4;
    }
    if (stillFrame) {
        FrameInfo f;
        f.width = width;
        f.height = height;
        f.blend = false;
        f.disposal = 1;
        m_info.frames.push_back(f);
        m_info.loopCount = -1;
    } else if (animated) {
        m_info.format = "APNG";
    }

    // Chromium draws the first frame as a copy whatever its blend operation (later frames on a clear canvas blend).
    for (std::size_t i = 0; i < m_records.size(); ++i)
        m_records[i].copy = !m_info.frames[i].blend || i == 0;

    // Frames left without any data (the file ends before it) are no frames.
    while (!m_records.empty() && m_records.back().dataStart == 0) {
        m_records.pop_back();
        m_info.frames.pop_back();
        if (stop.empty())
            stop = "the file ends before the image data of " + frameName(m_records.size());
    }
    if (!stop.empty())
        noteDamage(UINT32_MAX, stop);
    else if (!ended)
        noteDamage(UINT32_MAX, "the file ends without an IEND chunk");
    if (animated && ended && stop.empty() && m_records.size() < declaredFrames)
        noteDamage(UINT32_MAX,
                   "the animation declares " + std::to_string(declaredFrames) + " frames but holds "
                       + std::to_string(m_records.size()));
    if (!idatSeen && m_records.empty() && stop.empty())
        return notPng("it holds no image data");
    return checkCanvas(width, height, m_records.size(), limits, status, error);
}

CanvasRect ApngSource::area(std::uint32_t index) const
{
    return m_records[index].rect;
}

Disposal ApngSource::disposal(std::uint32_t index) const
{
    switch (m_info.frames[index].disposal) {
    case 2:
        return Disposal::Clear;
    case 3:
        return Disposal::Restore;
    default:
        return Disposal::Keep;
    }
}

void ApngSource::draw(std::uint32_t index, std::uint32_t* canvas, const DrawHints& hints)
{
    (void)hints;
    const Record& r = m_records[index];
    const std::uint32_t width = r.rect.x1 - r.rect.x0;
    const std::uint32_t height = r.rect.y1 - r.rect.y0;
    if (width == 0 || height == 0)
        return;
    const std::size_t canvasWidth = m_info.canvasWidth;
    const std::uint8_t* d = m_bytes.data();

    Stream stream;
    stream.file = d;
    stream.fileSize = m_bytes.size();
    stream.next = r.dataStart;
    stream.end = r.dataEnd;
    stream.sequenced = r.sequenced;
    std::uint8_t* ihdr = stream.header + 8;
    std::memcpy(stream.header, pngSignature, 8);
    putBe32(ihdr, 13);
    std::memcpy(ihdr + 4, "IHDR", 4);
    std::memcpy(ihdr + 8, m_ihdr, 13);
    putBe32(ihdr + 8, width);
    putBe32(ihdr + 12, height);
    putBe32(ihdr + 21, crc(ihdr + 4, 17));
    stream.spans[stream.spanCount++] = {stream.header, sizeof stream.header};
    if (m_plteSize)
        stream.spans[stream.spanCount++] = {d + m_plte, m_plteSize};
    if (m_trnsSize)
        stream.spans[stream.spanCount++] = {d + m_trns, m_trnsSize};

    struct Context
    {
        spng_ctx* ctx = spng_ctx_new(0);
        ~Context()
        {
            spng_ctx_free(ctx);
        }
    } context;
    spng_ctx* ctx = context.ctx;
    if (!ctx)
        throw std::bad_alloc();
    spng_set_image_limits(ctx, width, height);
    spng_set_png_stream(ctx, &Stream::read, &stream);
    // 16-bit samples become their high byte, as Chromium shows them.
    const int format = SPNG_FMT_RGBA8;
    const bool interlaced = m_ihdr[12] != 0;
    const std::size_t rowBytes = std::size_t(width) * 4;
    const bool direct = r.copy && !interlaced;
    int ret = spng_decode_image(ctx, nullptr, 0, format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    if (ret == SPNG_EMEM)
        throw std::bad_alloc();

    std::uint32_t* topLeft = canvas + std::size_t(r.rect.y0) * canvasWidth + r.rect.x0;
    auto compose = [&](std::uint32_t y, const std::uint8_t* rgba) {
        std::uint32_t* dst = topLeft + std::size_t(y) * canvasWidth;
        if (!r.copy)
            blendFrameOverRounded(rgba, width, dst);
        else
            std::memcpy(dst, rgba, std::size_t(width) * 4);
    };

    // Rows decoded whole, in order; an interlaced frame is decoded whole into its own buffer first.
    std::uint32_t rows = 0;
    if (ret == 0) {
        if (interlaced)
            m_rows.assign(rowBytes * height, 0);
        else if (!direct)
            m_rows.resize(rowBytes);
        for (;;) {
            spng_row_info info{};
            const int next = spng_get_row_info(ctx, &info);
            if (next == SPNG_EOI) {
                // Adam7 passes left empty by a small image (a row high or a few columns wide) have no rows, so
                // the end can come here rather than with the last row decoded.
                rows = height;
                break;
            }
            if (next != 0)
                break;
            std::uint8_t* out = interlaced ? m_rows.data() + std::size_t(info.row_num) * rowBytes
                : direct ? reinterpret_cast<std::uint8_t*>(topLeft + std::size_t(info.row_num) * canvasWidth)
                         : m_rows.data();
            ret = spng_decode_row(ctx, out, rowBytes);
            if (ret != 0 && ret != SPNG_EOI)
                break;
            if (!interlaced) {
                if (!direct)
                    compose(info.row_num, out);
                rows = info.row_num + 1;
            }
            if (ret == SPNG_EOI) {
                rows = height;
                ret = 0;
                break;
            }
        }
        if (ret == SPNG_EMEM)
            throw std::bad_alloc();
        if (interlaced && ret == 0)
            for (std::uint32_t y = 0; y < height; ++y)
                compose(y, m_rows.data() + std::size_t(y) * rowBytes);
    }
    if (ret != 0 || rows < height) {
        std::string what = stream.badChecksum ? "the image data of " + frameName(index) + " fails its checksum"
                                              : "the image data of " + frameName(index) + " is damaged or cut short";
        if (!interlaced)
            what += " (" + std::to_string(rows) + " of " + std::to_string(height) + " rows decoded)";
        else
            what += " (the interlaced frame is not drawn)";
        if (rows == 0)
            noteDrewNothing();
        noteDamage(index, ret != 0 ? what + ": " + spng_strerror(ret) : what);
    }
}

} // namespace fc
