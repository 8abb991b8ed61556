// SPDX-License-Identifier: MIT
#include "AvifSource.h"
#include "CodecLibraries.h"

#include "compose/Compositor.h"
#include "fileio/ReadStop.h"

#include <avif/avif.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

namespace fc {

namespace {

std::uint64_t be(const std::uint8_t* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | p[i];
    return v;
}

/** An ISO BMFF box within [pos, limit): its type and body; false where the box does not fit. */
struct Box
{
    char type[4] = {};
    std::size_t body = 0;
    std::size_t end = 0;
};

bool readBox(std::span<const std::uint8_t> b, std::size_t pos, std::size_t limit, Box& box)
{
    if (pos + 8 > limit)
        return false;
    std::uint64_t size = be(b.data() + pos, 4);
    std::memcpy(box.type, b.data() + pos + 4, 4);
    box.body = pos + 8;
    if (size == 1) {
        if (pos + 16 > limit)
            return false;
        size = be(b.data() + pos + 8, 8);
        box.body = pos + 16;
    } else if (size == 0) {
        size = limit - pos;
    }
    if (size < box.body - pos || size > limit - pos)
        return false;
    box.end = pos + std::size_t(size);
    return true;
}

/** The first box of `type` directly within [from, to). */
bool findBox(std::span<const std::uint8_t> b, std::size_t from, std::size_t to, const char* type, Box& found)
{
    Box box;
    for (std::size_t pos = from; readBox(b, pos, to, box); pos = box.end) {
        if (std::memcmp(box.type, type, 4) == 0) {
            found = box;
            return true;
        }
    }
    return false;
}

/** Along a path of box types ("mdia/hdlr") below `in`. */
bool findPath(std::span<const std::uint8_t> b, const Box& in, std::initializer_list<const char*> path, Box& found)
{
    Box at = in;
    for (const char* type : path)
        if (!findBox(b, at.body, at.end, type, at))
            return false;
    found = at;
    return true;
}

std::uint32_t toMs(std::uint64_t duration, std::uint64_t timescale)
{
    if (timescale == 0)
        return 0;
    const long double ms = std::round(static_cast<long double>(duration) * 1000 / timescale);
    return ms >= UINT32_MAX ? UINT32_MAX : std::uint32_t(ms);
}

/**
 * Whether libavif reads the frames from a track (an image sequence) rather than the primary item (a still): the
 * major brand says which, and a file of another major brand is read from its track where it has one.
 */
bool avifHasTrack(std::span<const std::uint8_t> b)
{
    if (std::memcmp(b.data() + 8, "avis", 4) == 0)
        return true;
    Box moov;
    return std::memcmp(b.data() + 8, "avif", 4) != 0 && findBox(b, 0, b.size(), "moov", moov);
}

/**
 * The largest picture the file declares (its items' ispe, its tracks' tkhd), as width x height: libavif refuses
 * larger than its own limit in words of its own, so the limits are checked on these first.
 */
std::pair<std::uint64_t, std::uint64_t> declaredSize(std::span<const std::uint8_t> b)
{
    std::pair<std::uint64_t, std::uint64_t> largest{0, 0};
    auto consider = [&largest](std::uint64_t w, std::uint64_t h) {
        if (w * h > largest.first * largest.second)
            largest = {w, h};
    };
    Box meta, ipco, moov, box;
    if (findBox(b, 0, b.size(), "meta", meta) && meta.end - meta.body > 4) {
        meta.body += 4; // a full box: version and flags first
        if (findPath(b, meta, {"iprp", "ipco"}, ipco))
            for (std::size_t pos = ipco.body; readBox(b, pos, ipco.end, box); pos = box.end)
                if (std::memcmp(box.type, "ispe", 4) == 0 && box.end - box.body >= 12)
                    consider(be(b.data() + box.body + 4, 4), be(b.data() + box.body + 8, 4));
    }
    if (findBox(b, 0, b.size(), "moov", moov)) {
        Box trak, tkhd;
        for (std::size_t pos = moov.body; readBox(b, pos, moov.end, trak); pos = trak.end) {
            if (std::memcmp(trak.type, "trak", 4) != 0 || !findBox(b, trak.body, trak.end, "tkhd", tkhd))
                continue;
            // Width and height end the box, 16.16 fixed point.
            if (tkhd.end - tkhd.body >= 84)
                consider(be(b.data() + tkhd.end - 8, 2), be(b.data() + tkhd.end - 4, 2));
        }
    }
    return largest;
}

/**
 * The file's bytes as libavif's input, with a file cut short read as one whose end has not come yet: libavif then
 * parses what it needs from the boxes that are here and names the frames whose data is missing, where its own
 * memory reader refuses the whole file.
 */
struct CutTolerantReader
{
    avifIO io{};
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;

    static avifResult read(avifIO* io, std::uint32_t flags, std::uint64_t offset, std::size_t size, avifROData* out)
    {
        const auto* self = reinterpret_cast<const CutTolerantReader*>(io);
        if (flags != 0)
            return AVIF_RESULT_IO_ERROR;
        if (offset > self->size || size > self->size - offset)
            return AVIF_RESULT_WAITING_ON_IO;
        out->data = self->data + offset;
        out->size = size;
        return AVIF_RESULT_OK;
    }
    static void destroy(avifIO* io)
    {
        delete reinterpret_cast<CutTolerantReader*>(io);
    }
};

avifIO* cutTolerantReader(std::span<const std::uint8_t> bytes, std::uint64_t maxFileBytes)
{
    auto* reader = new CutTolerantReader;
    reader->io.read = &CutTolerantReader::read;
    reader->io.destroy = &CutTolerantReader::destroy;
    // An upper bound for the file's boxes, as for a file still arriving; the bytes stay put, so none is copied.
    reader->io.sizeHint = std::max<std::uint64_t>(maxFileBytes, bytes.size());
    reader->io.persistent = AVIF_TRUE;
    reader->data = bytes.data();
    reader->size = bytes.size();
    return &reader->io;
}

} // namespace

std::int32_t avifPlays(std::span<const std::uint8_t> bytes)
{
    Box moov;
    if (!findBox(bytes, 0, bytes.size(), "moov", moov))
        return 0;
    Box trak;
    for (std::size_t pos = moov.body; readBox(bytes, pos, moov.end, trak); pos = trak.end) {
        Box hdlr, tref, tkhd, elst;
        if (std::memcmp(trak.type, "trak", 4) != 0 || !findPath(bytes, trak, {"mdia", "hdlr"}, hdlr))
            continue;
        // The colour track: a picture track that is no other track's auxiliary (alpha) image.
        if (hdlr.end - hdlr.body < 12 || std::memcmp(bytes.data() + hdlr.body + 8, "pict", 4) != 0)
            continue;
        if (findPath(bytes, trak, {"tref", "auxl"}, tref))
            continue;
        if (!findPath(bytes, trak, {"edts", "elst"}, elst) || !findBox(bytes, trak.body, trak.end, "tkhd", tkhd))
            return 0;
        const std::uint8_t* e = bytes.data() + elst.body;
        const std::size_t elstSize = elst.end - elst.body;
        const bool elst64 = elstSize >= 1 && e[0] == 1;
        if (elstSize < 8 + (elst64 ? 8u : 4u) || be(e + 4, 4) == 0)
            return 0;
        if ((be(e + 1, 3) & 1) == 0)
            return 1; // an edit list that does not repeat: played once
        const std::uint64_t segment = be(e + 8, elst64 ? 8 : 4);
        const std::uint8_t* t = bytes.data() + tkhd.body;
        const bool tkhd64 = tkhd.end - tkhd.body >= 1 && t[0] == 1;
        if (tkhd.end - tkhd.body < (tkhd64 ? 36u : 24u))
            return 0;
        const std::uint64_t total = be(t + (tkhd64 ? 28 : 20), tkhd64 ? 8 : 4);
        const std::uint64_t indefinite = tkhd64 ? UINT64_MAX : UINT32_MAX;
        if (segment == 0 || total == indefinite)
            return 0;
        const std::uint64_t plays = total / segment + (total % segment ? 1 : 0);
        return plays > INT32_MAX ? 0 : std::int32_t(std::max<std::uint64_t>(plays, 1));
    }
    return 0;
}

AvifSource::~AvifSource()
{
    if (m_decoder)
        avif().avifDecoderDestroy(m_decoder);
}

std::unique_ptr<AvifSource> AvifSource::open(FileBytes bytes, Status& status, std::string& error,
                                             const ImageLimits& limits)
{
    status = Status::Ok;
    error.clear();
    if (!loadAvif(error)) {
        status = Status::ReadError;
        return nullptr;
    }
    std::unique_ptr<AvifSource> source(new AvifSource);
    source->m_bytes = std::move(bytes);
    source->m_info.format = "AVIF";
    avifDecoder* decoder = source->m_decoder = avif().avifDecoderCreate();
    if (!decoder)
        throw std::bad_alloc();
    // Decoding is sequential within a frame's chain of references; dav1d's threads make each frame quicker.
    decoder->maxThreads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    decoder->ignoreExif = AVIF_TRUE;
    decoder->ignoreXMP = AVIF_TRUE;
    // Chromium shows files that bend the letter of the format (a missing pixi, a clap off by a pixel).
    decoder->strictFlags = AVIF_STRICT_DISABLED;
    // Parsing reads only the boxes (bounded by the file's size); the limits are checked on what it finds, before
    // any frame is decoded, in the words every format uses.
    decoder->imageSizeLimit = AVIF_DEFAULT_IMAGE_SIZE_LIMIT;
    decoder->imageCountLimit = 0;
    const auto [declaredWidth, declaredHeight] = declaredSize(source->m_bytes);
    if (!checkCanvas(declaredWidth, declaredHeight, 1, limits, status, error))
        return nullptr;
    avif().avifDecoderSetIO(decoder, cutTolerantReader(source->m_bytes, limits.maxFileBytes));
    const avifResult result = avif().avifDecoderParse(decoder);
    if (result == AVIF_RESULT_OUT_OF_MEMORY)
        throw std::bad_alloc();
    if (result == AVIF_RESULT_WAITING_ON_IO) {
        status = Status::UnknownFormat;
        error = "not a valid AVIF file: it ends before its image's boxes";
        return nullptr;
    }
    if (result != AVIF_RESULT_OK) {
        status = Status::UnknownFormat;
        error = std::string("not a valid AVIF file: ") + avif().avifResultToString(result);
        if (decoder->diag.error[0])
            error += std::string(" (") + decoder->diag.error + ")";
        return nullptr;
    }

    AnimationInfo& info = source->m_info;
    const avifImage* image = decoder->image;
    info.canvasWidth = info.screenWidth = image->width;
    info.canvasHeight = info.screenHeight = image->height;
    const std::uint32_t count = std::uint32_t(std::max(decoder->imageCount, 0));
    if (count > limits.maxFrames) {
        roomForFrame(limits.maxFrames, limits, status, error);
        return nullptr;
    }
    if (!checkCanvas(info.canvasWidth, info.canvasHeight, count, limits, status, error))
        return nullptr;
    if (count == 0 || info.canvasWidth == 0 || info.canvasHeight == 0) {
        status = Status::UnknownFormat;
        error = "not a valid AVIF file: it holds no image";
        return nullptr;
    }
    // A sequence is read from its track even when it has one frame; a still is the file's primary item.
    const bool sequence = source->m_sequence = decoder->imageCount > 1 || avifHasTrack(source->m_bytes);
    info.loopCount = sequence ? avifPlays(source->m_bytes) : -1;
    info.frames.reserve(count);
    source->m_damageNoted.assign(count, false);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i % 4096 == 4095 && readStopRequested()) {
            status = Status::ReadError;
            error = readStoppedText;
            return nullptr;
        }
        FrameInfo f;
        f.width = info.canvasWidth;
        f.height = info.canvasHeight;
        f.blend = false;
        f.disposal = 1;
        avifImageTiming timing{};
        if (sequence && avif().avifDecoderNthImageTiming(decoder, i, &timing) == AVIF_RESULT_OK)
            f.delayMs = toMs(timing.durationInTimescales, timing.timescale);
        f.delayCs = std::uint16_t(std::min<std::uint32_t>((f.delayMs + 5) / 10, 65535));
        info.frames.push_back(f);
    }
    return source;
}

CanvasRect AvifSource::area(std::uint32_t index) const
{
    (void)index;
    return {0, 0, m_info.canvasWidth, m_info.canvasHeight};
}

Disposal AvifSource::disposal(std::uint32_t index) const
{
    (void)index;
    return Disposal::Keep;
}

void AvifSource::draw(std::uint32_t index, std::uint32_t* canvas, const DrawHints& hints)
{
    (void)hints;
    auto damaged = [&](const std::string& what) {
        bool noted = m_damageNoted[index];
        noteDamageOnce(m_info.damage, &noted, what);
        m_damageNoted[index] = noted;
    };
    const avifResult result = avif().avifDecoderNthImage(m_decoder, index);
    if (result == AVIF_RESULT_OUT_OF_MEMORY)
        throw std::bad_alloc();
    if (result == AVIF_RESULT_WAITING_ON_IO) {
        damaged("the file ends inside the image data of " + frameName(index) + " (that frame is not drawn)");
        return;
    }
    if (result != AVIF_RESULT_OK) {
        damaged("the image data of " + frameName(index) + " is damaged: " + avif().avifResultToString(result));
        return;
    }
    avifImage* image = m_decoder->image;
    if (image->width != m_info.canvasWidth || image->height != m_info.canvasHeight) {
        damaged(frameName(index) + " is " + std::to_string(image->width) + " x " + std::to_string(image->height)
                + " pixels, not the image's size");
        return;
    }
    // Chromium's conversion departs from the signalled values in two ways, each the same on every file tried (8,
    // 10 and 12-bit; 4:4:4, 4:2:2, 4:2:0; BT.601, BT.709 and unspecified matrices): the colour of an image
    // sequence is converted as limited range even where it is signalled as full, and the alpha plane of a still
    // image is taken as limited range and stretched to full before it applies (premultiplied colour included).
    // Both are followed here, so the frames are the ones Chromium shows.
    struct Override
    {
        avifImage* image;
        avifRange range;
        std::uint8_t* alpha;
        std::uint32_t alphaRowBytes;
        ~Override()
        {
            image->yuvRange = range;
            image->alphaPlane = alpha;
            image->alphaRowBytes = alphaRowBytes;
        }
    } restore{image, image->yuvRange, image->alphaPlane, image->alphaRowBytes};
    if (m_sequence)
        image->yuvRange = AVIF_RANGE_LIMITED;
    else if (image->alphaPlane)
        stretchStillAlpha(image);

    avifRGBImage rgb;
    avif().avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    rgb.alphaPremultiplied = AVIF_FALSE;
    // Canvas words are RGBA bytes in memory, a whole canvas of them: the frame converts straight into it.
    rgb.pixels = reinterpret_cast<std::uint8_t*>(canvas);
    rgb.rowBytes = m_info.canvasWidth * 4;
    const avifResult converted = avif().avifImageYUVToRGB(image, &rgb);
    if (converted == AVIF_RESULT_OUT_OF_MEMORY)
        throw std::bad_alloc();
    if (converted != AVIF_RESULT_OK)
        damaged("the pixels of " + frameName(index)
                + " could not be converted: " + avif().avifResultToString(converted));
}

void AvifSource::stretchStillAlpha(avifImage* image)
{
    const std::uint32_t width = image->width;
    const std::uint32_t height = image->height;
    const int depth = int(image->depth);
    const bool wide = depth > 8;
    m_alpha.resize(std::size_t(width) * height * (wide ? 2 : 1));
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = image->alphaPlane + std::size_t(y) * image->alphaRowBytes;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t at = std::size_t(y) * width + x;
            if (wide) {
                std::uint16_t v;
                std::memcpy(&v, row + std::size_t(x) * 2, 2);
                v = std::uint16_t(avif().avifLimitedToFullY(depth, v));
                std::memcpy(m_alpha.data() + at * 2, &v, 2);
            } else {
                m_alpha[at] = std::uint8_t(avif().avifLimitedToFullY(depth, row[x]));
            }
        }
    }
    image->alphaPlane = m_alpha.data();
    image->alphaRowBytes = width * (wide ? 2 : 1);
}

} // namespace fc
