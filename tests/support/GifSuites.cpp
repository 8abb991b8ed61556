// SPDX-License-Identifier: MIT
#include "GifSuites.h"

#include "TestData.h"
#include "imaging/TGPImage.h"

#include <QFile>

#include <spng.h>

#include <array>
#include <cstring>

namespace fc::test {

// Supplies what GIF conformance tests need to compare this project's decoder with reference data.
// decodeAll() runs a file through TGPImage and keeps its status, metadata and frames as plain
// RGBA. Those frames can be matched against a PNG from decodePng() with comparePixels(), or
// serialised by niaBytes() into one byte string that crc32() can condense. readConf() parses
// expectation files, and conformance() builds paths below the shared test data.
QString conformance(const QString& sub)
{
    return fc::test::sharedTestData() + "/gif-conformance" + (sub.isEmpty() ? QString() : "/" + sub);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened looks the same as an empty one, so callers see no separate
    // error.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Decoded decodeAll(const QString& path)
{
    Decoded out;
    TGPImage image(path.toStdString());
    out.status = image.GetLastStatus();
    if (out.status != fc::Status::Ok)
        return out;
    out.width = image.GetWidth();
    out.height = image.GetHeight();
    out.info = *image.info();
    const std::uint32_t count = image.GetFrameCount(FrameDimensionTime);
    for (std::uint32_t i = 0; i < count; ++i) {
        // A frame that cannot be selected ends the loop but leaves `status` at Ok, so the failure
        // shows only as fewer frames than the file declares.
        if (image.SelectActiveFrame(FrameDimensionTime, i) != fc::Status::Ok)
            return out;
        const fc::FrameView view = image.activeFrame();
        // Copies the pixels, which must outlive the local `image`.
        out.frames.emplace_back(reinterpret_cast<const char*>(view.rgba), int(view.width * view.height * 4));
    }
    return out;
}

/** Empty when equal; two pixels that are both fully transparent match whatever their colour. */
QString comparePixels(const QByteArray& got, const QByteArray& expected, std::uint32_t width)
{
    if (got.size() != expected.size())
        return QString("size %1 bytes, expected %2").arg(got.size()).arg(expected.size());
    for (qsizetype i = 0; i < got.size(); i += 4) {
        const auto g = reinterpret_cast<const unsigned char*>(got.constData() + i);
        const auto e = reinterpret_cast<const unsigned char*>(expected.constData() + i);
        // Apart from the transparent case the match is exact, with no tolerance per channel. A
        // difference at byte 40 in an image 4 wide is pixel 10, reported as (2,2).
        if (std::memcmp(g, e, 4) != 0 && !(g[3] == 0 && e[3] == 0)) {
            const qsizetype pixel = i / 4;
            return QString("pixel (%1,%2) is %3,%4,%5,%6, expected %7,%8,%9,%10")
                .arg(pixel % width)
                .arg(pixel / width)
                .arg(g[0])
                .arg(g[1])
                .arg(g[2])
                .arg(g[3])
                .arg(e[0])
                .arg(e[1])
                .arg(e[2])
                .arg(e[3]);
        }
    }
    return {};
}

/** A minimal INI reader for the pygif .conf files. */
ConfSections readConf(const QString& path)
{
    ConfSections sections;
    QString section;
    for (const QByteArray& raw : readAll(path).split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            section = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        // Splitting at the first "=" lets values contain more of them, and a line with nothing
        // before it is skipped. Keys ahead of any section header land under the empty name, and a
        // repeated key keeps its last value.
        if (eq > 0)
            sections[section][line.left(eq).trimmed()] = line.mid(eq + 1).trimmed();
    }
    return sections;
}

std::uint32_t crc32(const QByteArray& data)
{
    // Built once, on the first call: each entry is the effect of shifting one byte through the
    // reflected CRC-32 polynomial, so the loop below handles a byte per step.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char byte : data)
        c = table[(c ^ static_cast<std::uint8_t>(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

static void putLe(QByteArray& out, std::uint64_t value, int bytes)
{
    // Lowest byte first, whatever the host's byte order: 258 in 4 bytes is 02 01 00 00.
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

/** wuffs' NIA serialisation (bn4: BGRA, non-premultiplied) of our frames, delays and loop count. */
QByteArray niaBytes(const Decoded& d)
{
    const std::uint32_t w = d.frames.empty() ? d.info.screenWidth : d.width;
    const std::uint32_t h = d.frames.empty() ? d.info.screenHeight : d.height;
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \xFF escape. The same holds for the "A" and "E" below.
    QByteArray config("\xFF"
                      "bn4",
                      4);
    putLe(config, w, 4);
    putLe(config, h, 4);
    QByteArray out("n\xC3\xAF"
                   "A",
                   4);
    out += config;
    std::uint64_t time = 0;
    for (std::size_t i = 0; i < d.frames.size(); ++i) {
        // Times are cumulative and mark the end of each frame, in units of 1/705600000 second. Two
        // frames of 10 cs get 70560000 and 141120000. Widening first avoids 32-bit overflow with
        // long delays.
        time += std::uint64_t(d.info.frames[i].delayCs) * 7056000u;
        putLe(out, time, 8);
        out += QByteArray("n\xC3\xAF"
                          "E",
                          4);
        out += config;
        QByteArray bgra(d.frames[i].size(), '\0');
        const auto* src = reinterpret_cast<const unsigned char*>(d.frames[i].constData());
        auto* dst = reinterpret_cast<unsigned char*>(bgra.data());
        for (qsizetype k = 0; k < bgra.size(); k += 4) {
            // Leaves the zeros from the buffer's creation, so hidden colours under full
            // transparency cannot change the result.
            if (src[k + 3] == 0)
                continue;
            dst[k] = src[k + 2];
            dst[k + 1] = src[k + 1];
            dst[k + 2] = src[k];
            dst[k + 3] = src[k + 3];
        }
        out += bgra;
        // Pads the pixel data to a multiple of 8 bytes: 3x3 pixels take 36 bytes and get 4 more,
        // while an even pixel count needs none.
        if ((w & 1) && (h & 1))
            out += QByteArray(4, '\0');
    }
    const std::int32_t loop = d.info.loopCount;
    // The output counts total plays with 0 as endless, so a stored repeat count of 2 becomes 3,
    // and a negative count becomes one play. Files with at most one frame get 0.
    const std::uint32_t loops = (d.frames.size() <= 1 || loop == 0) ? 0 : loop < 0 ? 1 : std::uint32_t(loop) + 1;
    putLe(out, loops, 4);
    // The explicit length is needed because the string begins with zero bytes.
    out += QByteArray("\0\0\0\x80", 4);
    return out;
}

/** RGBA8 pixels of a PNG, decoded with libspng. */
bool decodePng(const QString& path, QByteArray& rgba, std::uint32_t& width, std::uint32_t& height)
{
    const QByteArray png = readAll(path);
    spng_ctx* ctx = spng_ctx_new(0);
    if (!ctx)
        return false;
    std::size_t size = 0;
    spng_ihdr ihdr{};
    // Each step relies on the one before, so the chain stops at the first failure and leaves the
    // output arguments untouched. `png` has to stay alive until decoding ends, as the context
    // reads from its buffer.
    bool ok = spng_set_png_buffer(ctx, png.constData(), std::size_t(png.size())) == 0 && spng_get_ihdr(ctx, &ihdr) == 0
        && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
    if (ok) {
        rgba.resize(qsizetype(size));
        // If only this step fails, the size and dimensions are already set, so callers must check
        // the result before using them.
        ok = spng_decode_image(ctx, rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0;
        width = ihdr.width;
        height = ihdr.height;
    }
    spng_ctx_free(ctx);
    return ok;
}

} // namespace fc::test
