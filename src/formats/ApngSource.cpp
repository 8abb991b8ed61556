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
// The largest frame (in RGBA bytes) decoded ahead: a few such buffers are held at once.
constexpr std::size_t aheadFrameBytes = std::size_t{16} << 20;

std::uint32_t be32(const std::uint8_t* p)
{
    // Each byte is widened before its shift, as a plain int would overflow on a first byte of 0x80
    // or more. Bytes 00 00 01 2C give 300.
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
    // A borrowed piece of bytes: read() moves data on and lowers size as it serves, so a span is
    // used up once and owns nothing.
    struct Span
    {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
    };
    const std::uint8_t* file = nullptr;
    std::size_t fileSize = 0;
    // An offset into the file; nextChunk moves it past each chunk it looks at, wanted or not.
    std::size_t next = 0; ///< the next chunk of the frame's data to serve
    std::size_t end = 0;
    // Chooses which chunk type nextChunk serves: fdAT when set, else IDAT. Others lying in the
    // range are passed over.
    bool sequenced = false;
    bool badChecksum = false;
    // The signature's 8 bytes, then an IHDR chunk of 25: length 4, type 4, data 13, checksum 4.
    std::uint8_t header[8 + 25] = {};
    std::uint8_t made[12] = {}; ///< the current chunk's header, then its checksum
    // The spans may point into header and made of this same object, so a Stream must not be copied
    // or moved once they are queued.
    Span spans[4]; ///< what is left to serve of the current part, in order
    int spanCount = 0, spanAt = 0;
    bool ended = false;

    /** Queues the next data chunk as an IDAT, or the end. */
    void nextChunk()
    {
        // Called only when the queued spans are used up, since made is overwritten for the next
        // chunk.
        spanCount = spanAt = 0;
        while (!ended && next + 8 <= end) {
            const std::size_t at = next;
            const std::uint32_t length = be32(file + at);
            const bool wanted = std::memcmp(file + at + 4, sequenced ? "fdAT" : "IDAT", 4) == 0;
            // Cannot wrap: the loop has checked that the 8 header bytes lie before end, and end is
            // never past the file's size.
            const std::size_t available = std::min<std::size_t>(length, fileSize - at - 8);
            const bool whole = at + 12 + std::size_t(length) <= fileSize;
            next = whole ? at + 12 + length : fileSize;
            // An fdAT begins with a 4-byte sequence number that an IDAT lacks, so it is left out.
            // An fdAT of length 104 becomes an IDAT of length 100.
            const std::size_t skip = sequenced ? 4 : 0;
            if (!wanted || available < skip)
                continue;
            const std::uint8_t* data = file + at + 8 + skip;
            const std::size_t size = available - skip;
            putBe32(made, std::uint32_t(size));
            std::memcpy(made + 4, "IDAT", 4);
            std::uint32_t check = 0;
            // A whole IDAT keeps the checksum it has in the file, so the decoder judges it. A cut
            // one has none to copy, so one is made for the bytes that are there and they can still
            // be decoded.
            if (!sequenced && whole) {
                check = be32(data + size);
            } else {
                // One pass over the data makes the IDAT's checksum and checks the fdAT's.
                const std::uint32_t dataCrc = crc(data, size);
                // crc32_combine joins the checksum of the type with that of the data, so the data
                // is not run through again for the second prefix below.
                check = std::uint32_t(::crc32_combine(crc(made + 4, 4), dataCrc, static_cast<z_off_t>(size)));
                // The stored fdAT checksum covers type, sequence number and data. The 8 bytes from
                // at + 4 are the type and the number; the data's checksum is then joined on.
                if (sequenced && whole
                    && std::uint32_t(::crc32_combine(crc(file + at + 4, 8), dataCrc, static_cast<z_off_t>(size)))
                        != be32(data + size)) {
                    // Inverting the right checksum makes certain that it does not match; the flag
                    // lets draw() name the cause.
                    check = ~check;
                    badChecksum = true;
                }
            }
            putBe32(made + 8, check);
            // Only the 8 header bytes and the 4 checksum bytes are made; the data itself is served
            // straight from the file's buffer.
            spans[0] = {made, 8};
            spans[1] = {data, size};
            spans[2] = {made + 8, 4};
            spanCount = 3;
            if (!whole)
                next = end; // the file ends here
            return;
        }
        static constexpr std::uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        // The end chunk is queued once. On a later call spanCount stays 0, which read() takes as
        // the end of the stream.
        if (!ended) {
            spans[0] = {iend, 12};
            spanCount = 1;
        }
        ended = true;
    }

    // libspng's read callback: fills the whole of out or reports the end. One request may span
    // several chunks, and one chunk may serve several requests, so the position is kept in the
    // spans between calls.
    static int read(spng_ctx*, void* user, void* out, std::size_t length)
    {
        auto* self = static_cast<Stream*>(user);
        auto* dst = static_cast<std::uint8_t*>(out);
        while (length > 0) {
            // The header spans queued by startStream come first; only when they are used up is the
            // first data chunk made.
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
            // An empty span is passed here too, after a copy of no bytes, so a chunk without data
            // does not stall the loop.
            if (s.size == 0)
                ++self->spanAt;
        }
        return 0;
    }
};

ApngSource::~ApngSource() = default;

std::unique_ptr<ApngSource> ApngSource::open(FileBytes bytes, Status& status, std::string& error,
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
    noteDamageOnce(m_info.damage, index < m_records.size() ? &m_records[index].damageNoted : nullptr, what,
                   &m_damageNotes);
}

namespace {

// Returns false in every case, so that a caller can set the error and leave in one statement.
bool notPng(Status& status, std::string& error, const std::string& why)
{
    status = Status::UnknownFormat;
    error = "not a valid PNG file: " + why;
    return false;
}

} // namespace

/** The chunk walk's state: the animation as declared before the image data (acTL after it does not count). */
struct ApngSource::Walk
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Set only by an acTL that declares at least one frame; without it fcTL and fdAT chunks are
    // ignored.
    bool animated = false;
    std::uint32_t declaredFrames = 0;
    // fcTL and fdAT chunks share this one count. A run of fcTL 0, fcTL 1, fdAT 2, fdAT 3 is in
    // order.
    std::uint32_t nextSequence = 0;
    bool idatSeen = false;
    bool idatDone = false; ///< a chunk other than IDAT followed the image data
    bool defaultIsFrame = false; ///< an fcTL came before the image data
    bool stillFrame = false;
    // The walk ended as it should: at IEND, or at an fcTL beyond the declared number of frames.
    // finishIndex then notes no missing IEND.
    bool ended = false;
    std::string stop; ///< why the chunk walk ended early
};

/** One chunk as the walk meets it; the data may run past the end of a cut file. */
struct ApngSource::Chunk
{
    std::size_t pos = 0;
    std::uint32_t length = 0;
    const std::uint8_t* type = nullptr;
    std::size_t dataAt = 0;
    bool whole = false; ///< data and checksum are inside the file
    std::size_t available = 0; ///< data bytes inside the file

    bool is(const char* name) const
    {
        return std::memcmp(type, name, 4) == 0;
    }
};

bool ApngSource::index(Status& status, std::string& error, const ImageLimits& limits)
{
    Walk walk;
    if (!readHeader(walk, status, error, limits))
        return false;
    // Starts just after the signature, so IHDR is walked again as a chunk that no branch handles.
    // Each Step::Next moves pos on by at least 12 bytes, so the loop ends.
    std::size_t pos = 8;
    while (pos < m_bytes.size()) {
        // Asked before each chunk, so a load of a file with very many chunks can be ended midway.
        if (!loadGoesOn(status, error))
            return false;
        const Step step = readChunk(walk, pos, status, error, limits);
        if (step == Step::Fail)
            return false;
        if (step == Step::Stop)
            break;
    }
    // Reached after a Stop as well: the frames found before the damage are kept, and only Fail
    // drops the source.
    return finishIndex(walk, status, error, limits);
}

bool ApngSource::readHeader(Walk& walk, Status& status, std::string& error, const ImageLimits& limits)
{
    const std::uint8_t* d = m_bytes.data();
    const std::size_t n = m_bytes.size();
    if (n < 8 || std::memcmp(d, pngSignature, 8) != 0)
        return notPng(status, error, "it does not begin with the PNG signature");
    // Signature, chunk header and the 13 data bytes must be present, as they are copied below
    // without another check.
    if (n < 8 + 8 + 13 || be32(d + 8) != 13 || std::memcmp(d + 12, "IHDR", 4) != 0)
        return notPng(status, error,
                      n < 8 + 8 + 13 + 4 ? "it ends inside the PNG header" : "it does not begin with an IHDR chunk");
    std::memcpy(m_ihdr, d + 16, 13);
    walk.width = be32(m_ihdr);
    walk.height = be32(m_ihdr + 4);
    if (walk.width == 0 || walk.height == 0 || walk.width > maxChunkLength || walk.height > maxChunkLength)
        return notPng(status, error,
                      "its size of " + std::to_string(walk.width) + " x " + std::to_string(walk.height)
                          + " pixels is not valid");
    m_info.format = "PNG";
    m_info.canvasWidth = m_info.screenWidth = walk.width;
    m_info.canvasHeight = m_info.screenHeight = walk.height;
    // Checked with one frame before the walk, so a canvas that is too large is refused early;
    // finishIndex checks again with the real count.
    return checkCanvas(walk.width, walk.height, 1, limits, status, error);
}

ApngSource::Step ApngSource::readChunk(Walk& walk, std::size_t& pos, Status& status, std::string& error,
                                       const ImageLimits& limits)
{
    const std::uint8_t* d = m_bytes.data();
    const std::size_t n = m_bytes.size();
    if (pos + 8 > n) {
        walk.stop = "the file ends inside a chunk header";
        return Step::Stop;
    }
    Chunk chunk;
    chunk.pos = pos;
    chunk.length = be32(d + pos);
    chunk.type = d + pos + 4;
    chunk.dataAt = pos + 8;
    if (chunk.length > maxChunkLength) {
        walk.stop = "a chunk at offset " + std::to_string(pos)
            + " has a length that is not valid; the rest of the file is ignored";
        return Step::Stop;
    }
    // The 4 are the checksum. At offset 100 a chunk of length 50 has its data at 108 and is whole
    // if the file has at least 162 bytes.
    chunk.whole = chunk.dataAt + chunk.length + 4 <= n;
    chunk.available = std::min<std::size_t>(chunk.length, n - chunk.dataAt);
    // The frame begun last, for messages about its data; with no frame yet it is index 0. Three
    // records give index 2.
    const std::string frameNow = frameName(m_records.size() - (m_records.empty() ? 0 : 1));

    if (chunk.is("IEND")) {
        walk.ended = true;
        return Step::Stop;
    }
    if (chunk.is("IDAT")) {
        readIdat(walk, chunk);
    } else {
        if (walk.idatSeen)
            walk.idatDone = true;
        // Cut IDAT and fdAT chunks go on, as the part of their data that is there can still be
        // decoded. Any other cut chunk ends the walk, so the branches below may read the whole of
        // theirs.
        if (!chunk.whole && !chunk.is("fdAT")) {
            walk.stop = "the file ends inside a chunk";
            return Step::Stop;
        }
        if (chunk.is("PLTE") && !walk.idatSeen) {
            m_plte = pos;
            // The 12 are length, type and checksum: the chunk is kept whole, so startStream can
            // serve it as it stands.
            m_plteSize = 12 + std::size_t(chunk.length);
        } else if (chunk.is("tRNS") && !walk.idatSeen) {
            m_trns = pos;
            m_trnsSize = 12 + std::size_t(chunk.length);
        } else if (chunk.is("acTL") && !walk.idatSeen && !walk.animated && chunk.length == 8) {
            readActl(walk, chunk);
        } else if (walk.animated && (chunk.is("fcTL") || chunk.is("fdAT"))) {
            const Step step = readSequenced(walk, chunk, frameNow, status, error, limits);
            if (step != Step::Next)
                return step;
        }
    }
    // Tested after the chunk was handled, so that its partial data is already part of the frame
    // when the walk ends.
    if (!chunk.whole) {
        walk.stop = "the file ends inside the image data of " + frameNow;
        return Step::Stop;
    }
    pos = chunk.dataAt + chunk.length + 4;
    return Step::Next;
}

void ApngSource::addData(const Chunk& chunk, bool sequenced)
{
    Record& r = m_records.back();
    // Offset 0 holds the signature, so it can stand for a frame that has no data yet.
    if (r.dataStart == 0)
        r.dataStart = chunk.pos;
    r.sequenced = sequenced;
    // The range runs from the first data chunk to the last and may hold other chunks between them,
    // which Stream::nextChunk skips. It is held to the file's size for a chunk that is cut.
    r.dataEnd = std::min<std::size_t>(m_bytes.size(), chunk.pos + 12 + chunk.length);
}

void ApngSource::beginFrame(const CanvasRect& rect)
{
    Record r;
    r.rect = rect;
    m_records.push_back(r);
}

void ApngSource::readIdat(Walk& walk, const Chunk& chunk)
{
    if (walk.idatDone)
        return; // image data after another chunk: not part of any frame
    if (!walk.idatSeen) {
        walk.idatSeen = true;
        // Without an animation the image data is the single frame, over the whole canvas. Its
        // FrameInfo is added later, in finishIndex.
        if (!walk.animated) {
            walk.stillFrame = true;
            beginFrame(CanvasRect{0, 0, walk.width, walk.height});
        }
    }
    // In an animation with no fcTL before the image data, that image is not a frame and its data
    // is left out.
    if (walk.stillFrame || walk.defaultIsFrame)
        addData(chunk, false);
}

void ApngSource::readActl(Walk& walk, const Chunk& chunk)
{
    const std::uint8_t* data = m_bytes.data() + chunk.dataAt;
    walk.declaredFrames = be32(data);
    // An acTL of zero frames leaves the file a still picture.
    if (walk.declaredFrames > 0) {
        walk.animated = true;
        m_info.loopCount = std::int32_t(std::min<std::uint32_t>(be32(data + 4), 0x7FFFFFFF));
    }
}

ApngSource::Step ApngSource::readSequenced(Walk& walk, const Chunk& chunk, const std::string& frameNow, Status& status,
                                           std::string& error, const ImageLimits& limits)
{
    // The sequence number takes the first 4 bytes. An fcTL is whole by now, so only an fdAT can be
    // cut here.
    if (chunk.available < 4) {
        walk.stop = chunk.whole ? "a chunk of " + frameNow + " is too short" : "the file ends inside a chunk";
        return Step::Stop;
    }
    const bool control = chunk.is("fcTL");
    const std::uint32_t sequence = be32(m_bytes.data() + chunk.dataAt);
    if (sequence != walk.nextSequence) {
        walk.stop = "the chunks of " + (control ? frameName(m_records.size()) : frameNow)
            + " are out of order (sequence number " + std::to_string(sequence) + " where "
            + std::to_string(walk.nextSequence) + " was due)"
            + (control ? "; that frame and those after it are lost" : "; the rest of the file is ignored");
        return Step::Stop;
    }
    // Counted even for an fdAT that belongs to no frame, since it takes a number in the file's
    // order too.
    ++walk.nextSequence;
    if (control)
        return readFctl(walk, chunk, status, error, limits);
    // Data of a frame begun after the image data; other fdAT chunks belong to no frame.
    if (!m_records.empty() && !(walk.defaultIsFrame && m_records.size() == 1))
        addData(chunk, true);
    return Step::Next;
}

ApngSource::Step ApngSource::readFctl(Walk& walk, const Chunk& chunk, Status& status, std::string& error,
                                      const ImageLimits& limits)
{
    if (m_records.size() >= walk.declaredFrames) {
        // Chromium plays as many frames as acTL declares.
        walk.ended = true;
        return Step::Stop;
    }
    const std::string name = frameName(m_records.size());
    // Sequence number, width, height, x and y at 4 bytes each, two delay parts at 2 each, then
    // disposal and blend at 1 each: 26.
    if (chunk.length != 26) {
        walk.stop = "the frame control chunk of " + name + " is not valid; that frame and those after it are lost";
        return Step::Stop;
    }
    const std::uint8_t* c = m_bytes.data() + chunk.dataAt;
    const std::uint32_t w = be32(c + 4), h = be32(c + 8), x = be32(c + 12), y = be32(c + 16);
    const std::uint16_t num = be16(c + 20);
    // A denominator of 0 counts as 100, so the delay is in hundredths of a second; it also keeps
    // the division below from dividing by zero.
    const std::uint16_t den = be16(c + 22) == 0 ? 100 : be16(c + 22);
    const std::uint8_t dispose = c[24], blendOp = c[25];
    const bool first = m_records.empty();
    if (first && !walk.idatSeen)
        walk.defaultIsFrame = true;
    // The sums are made in 64 bits: in 32, an x of 0xFFFFFFFF and a width of 2 would wrap to 1 and
    // pass. A first frame that uses the main image data must have the canvas's size, which with
    // these bounds also puts it at 0, 0.
    if (w == 0 || h == 0 || std::uint64_t(x) + w > walk.width || std::uint64_t(y) + h > walk.height || dispose > 2
        || blendOp > 1 || (walk.defaultIsFrame && first && (w != walk.width || h != walk.height))) {
        // Chromium refuses such a frame, and the frames after it.
        walk.stop = "the frame control chunk of " + name + " is not valid (a size of " + std::to_string(w) + " x "
            + std::to_string(h) + " at " + std::to_string(x) + ", " + std::to_string(y) + " on a canvas of "
            + std::to_string(walk.width) + " x " + std::to_string(walk.height)
            + "); that frame and those after it are lost";
        return Step::Stop;
    }
    // Too many frames for the limits fails the whole load, unlike a chunk that is not valid, which
    // only ends the walk.
    if (!roomForFrame(m_records.size(), limits, status, error))
        return Step::Fail;
    FrameInfo f;
    f.left = std::int32_t(x);
    f.top = std::int32_t(y);
    f.width = w;
    f.height = h;
    // Half the denominator is added to round to the nearest: 1/30 s gives (1000 + 15) / 30 = 33
    // ms, and then (33 + 5) / 10 = 3 hundredths. The largest delay, 65535 s, fits 32 bits in
    // milliseconds but is capped at 65535 in hundredths.
    f.delayMs = std::uint32_t((std::uint64_t(num) * 1000 + den / 2) / den);
    f.delayCs = std::uint16_t(std::min<std::uint32_t>((f.delayMs + 5) / 10, 65535));
    // Clearing to the previous frame on the first frame clears to transparent.
    f.disposal = dispose == 0 ? 1 : dispose == 1 || first ? 2 : 3;
    f.blend = blendOp == 1;
    // The FrameInfo and the Record are added together, so that one index serves both lists.
    m_info.frames.push_back(f);
    beginFrame(CanvasRect{x, y, x + w, y + h});
    return Step::Next;
}

bool ApngSource::finishIndex(Walk& walk, Status& status, std::string& error, const ImageLimits& limits)
{
    // The still frame's record was begun by readIdat; its FrameInfo has to be added before the
    // loop below, which reads m_info.frames at each record's index.
    if (walk.stillFrame) {
        FrameInfo f;
        f.width = walk.width;
        f.height = walk.height;
        f.blend = false;
        f.disposal = 1;
        m_info.frames.push_back(f);
        m_info.loopCount = -1;
    } else if (walk.animated) {
        m_info.format = "APNG";
    }

    // Chromium draws the first frame as a copy whatever its blend operation (later frames on a clear canvas blend).
    for (std::size_t i = 0; i < m_records.size(); ++i)
        m_records[i].copy = !m_info.frames[i].blend || i == 0;

    // Frames left without any data (the file ends before it) are no frames.
    while (!m_records.empty() && m_records.back().dataStart == 0) {
        m_records.pop_back();
        m_info.frames.pop_back();
        // A reason found by the walk itself comes first and is kept. After the pop, the list's
        // size is the index of the frame just dropped.
        if (walk.stop.empty())
            walk.stop = "the file ends before the image data of " + frameName(m_records.size());
    }
    if (!walk.stop.empty())
        noteDamage(UINT32_MAX, walk.stop);
    else if (!walk.ended)
        noteDamage(UINT32_MAX, "the file ends without an IEND chunk");
    // Only for a walk that ended in order, as a stop has already explained the lost frames.
    if (walk.animated && walk.ended && walk.stop.empty() && m_records.size() < walk.declaredFrames)
        noteDamage(UINT32_MAX,
                   "the animation declares " + std::to_string(walk.declaredFrames) + " frames but holds "
                       + std::to_string(m_records.size()));
    if (!walk.idatSeen && m_records.empty() && walk.stop.empty())
        return notPng(status, error, "it holds no image data");
    return checkCanvas(walk.width, walk.height, m_records.size(), limits, status, error);
}

CanvasRect ApngSource::area(std::uint32_t index) const
{
    return m_records[index].rect;
}

Disposal ApngSource::disposal(std::uint32_t index) const
{
    // Turns the numbers set by readFctl and finishIndex into the compositor's terms; 1, for a
    // frame that is kept, falls to the default.
    switch (m_info.frames[index].disposal) {
    case 2:
        return Disposal::Clear;
    case 3:
        return Disposal::Restore;
    default:
        return Disposal::Keep;
    }
}

void ApngSource::startStream(const Record& r, std::uint32_t width, std::uint32_t height, Stream& stream) const
{
    const std::uint8_t* d = m_bytes.data();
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
    // Only the size is replaced. Bit depth, colour type and interlacing stay the file's, as they
    // hold for all its frames.
    putBe32(ihdr + 8, width);
    putBe32(ihdr + 12, height);
    // The checksum must be made after the new size is in; it covers the 4 bytes of the type and
    // the 13 of the data.
    putBe32(ihdr + 21, crc(ihdr + 4, 17));
    stream.spans[stream.spanCount++] = {stream.header, sizeof stream.header};
    // A PNG decoder needs the palette and transparency before the first IDAT, so they are queued
    // here with the header. With them at most three of the four spans are in use.
    if (m_plteSize)
        stream.spans[stream.spanCount++] = {d + m_plte, m_plteSize};
    if (m_trnsSize)
        stream.spans[stream.spanCount++] = {d + m_trns, m_trnsSize};
}

bool ApngSource::decodeWhole(std::uint32_t index, std::vector<std::uint8_t>& out) const
{
    const Record& r = m_records[index];
    const std::uint32_t width = r.rect.x1 - r.rect.x0;
    const std::uint32_t height = r.rect.y1 - r.rect.y0;
    const std::size_t bytes = std::size_t(width) * height * 4;
    if (bytes == 0 || bytes > aheadFrameBytes)
        return false;
    Stream stream;
    startStream(r, width, height, stream);
    spng_ctx* ctx = spng_ctx_new(0);
    if (!ctx)
        return false;
    spng_set_image_limits(ctx, width, height);
    spng_set_png_stream(ctx, &Stream::read, &stream);
    out.resize(bytes);
    // The same samples as the rows drawn one by one: 16 bits become their high byte.
    const int ret = spng_decode_image(ctx, out.data(), bytes, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    spng_ctx_free(ctx);
    return ret == 0 && !stream.badChecksum;
}

void ApngSource::decodeAhead(bool on)
{
    // On the helper's thread: reads the records and bytes alone; a frame it cannot decode whole is left to draw().
    FrameAhead::turn(m_ahead, on, static_cast<std::uint32_t>(m_info.frames.size()),
                     [this](std::uint32_t index, std::vector<std::uint8_t>& out) { return decodeWhole(index, out); });
}

void ApngSource::draw(std::uint32_t index, std::uint32_t* canvas, const DrawHints& hints)
{
    (void)hints;
    const Record& r = m_records[index];
    const std::uint32_t width = r.rect.x1 - r.rect.x0;
    const std::uint32_t height = r.rect.y1 - r.rect.y0;
    if (width == 0 || height == 0)
        return;

    std::vector<std::uint8_t> ahead;
    if (m_ahead && m_ahead->take(index, ahead)) {
        for (std::uint32_t y = 0; y < height; ++y)
            composeRow(r, canvas, y, ahead.data() + std::size_t(y) * width * 4);
        m_ahead->giveBack(std::move(ahead));
        return;
    }

    Stream stream;
    startStream(r, width, height, stream);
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
    int ret = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    if (ret == SPNG_EMEM)
        throw std::bad_alloc();

    std::uint32_t rows = 0;
    if (ret == 0)
        ret = decodeRows(ctx, r, canvas, rows);
    if (ret != 0 || rows < height) {
        const bool interlaced = m_ihdr[12] != 0;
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

void ApngSource::composeRow(const Record& r, std::uint32_t* canvas, std::uint32_t y, const std::uint8_t* rgba) const
{
    const std::uint32_t width = r.rect.x1 - r.rect.x0;
    std::uint32_t* dst = canvas + std::size_t(r.rect.y0 + y) * m_info.canvasWidth + r.rect.x0;
    if (!r.copy)
        blendFrameOverRounded(rgba, width, dst);
    else
        std::memcpy(dst, rgba, std::size_t(width) * 4);
}

int ApngSource::decodeRows(spng_ctx* ctx, const Record& r, std::uint32_t* canvas, std::uint32_t& rows)
{
    const std::uint32_t width = r.rect.x1 - r.rect.x0;
    const std::uint32_t height = r.rect.y1 - r.rect.y0;
    const std::size_t canvasWidth = m_info.canvasWidth;
    const bool interlaced = m_ihdr[12] != 0;
    const std::size_t rowBytes = std::size_t(width) * 4;
    const bool direct = r.copy && !interlaced;
    std::uint32_t* topLeft = canvas + std::size_t(r.rect.y0) * canvasWidth + r.rect.x0;

    // Rows decoded whole, in order; an interlaced frame is decoded whole into its own buffer first.
    int ret = 0;
    if (interlaced)
        m_rows.assign(rowBytes * height, 0);
    else if (!direct)
        m_rows.resize(rowBytes);
    for (;;) {
        spng_row_info info{};
        const int next = spng_get_row_info(ctx, &info);
        if (next == SPNG_EOI) {
            // Adam7 passes left empty by a small image (a row high or a few columns wide) have no rows, so the end
            // can come here rather than with the last row decoded.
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
                composeRow(r, canvas, info.row_num, out);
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
            composeRow(r, canvas, y, m_rows.data() + std::size_t(y) * rowBytes);
    return ret;
}

} // namespace fc
