// SPDX-License-Identifier: MIT
#include "AnimBuilders.h"

#include <webp/encode.h>
#include <zlib.h>

#include <cstring>
#include <span>
#include <stdexcept>
#include <string>

namespace fc::test {

namespace {

// Builds WebP and PNG animations in memory from plain RGBA frames, so that tests can choose each
// size, offset, delay, blend and disposal. The small put functions write numbers in the byte order
// of the format, little-endian for WebP and big-endian for PNG, and the chunk writers add the
// framing around them. libwebp and zlib do the compression. Frames are written as given, without
// checks that they fit the canvas, which leaves valid values to the caller.
void put32le(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

// Bits above the lowest 24 are dropped, so values must stay below 16777216.
void put24le(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 3; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

void put32be(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

void put16be(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

// The size field does not count the padding: 5 bytes of data are stored with size 5 but take 14
// bytes with the header and the zero that keeps chunks at even offsets.
void riffChunk(std::vector<std::uint8_t>& out, const char* tag, const std::vector<std::uint8_t>& data)
{
    out.insert(out.end(), tag, tag + 4);
    put32le(out, std::uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2)
        out.push_back(0);
}

/** The frame's image chunks (VP8L, or ALPH and VP8), from a still WebP that libwebp encodes. */
std::vector<std::uint8_t> encodeFrame(const AnimFrame& f, bool lossy)
{
    std::uint8_t* encoded = nullptr;
    const int stride = int(f.width * 4);
    const std::size_t size = lossy
        ? WebPEncodeRGBA(f.rgba.data(), int(f.width), int(f.height), stride, 90, &encoded)
        : WebPEncodeLosslessRGBA(f.rgba.data(), int(f.width), int(f.height), stride, &encoded);
    if (size == 0)
        throw std::runtime_error("WebP encoding failed");
    // The buffer belongs to libwebp, so its bytes are copied before WebPFree releases it.
    std::vector<std::uint8_t> file(encoded, encoded + size);
    WebPFree(encoded);
    // Skips "RIFF", the size and "WEBP". If a VP8X chunk follows, its 8 byte header and 10 byte
    // body are skipped as well, so the data starts at 30: a frame inside ANMF holds image chunks
    // without a file header of its own.
    std::size_t at = 12;
    if (std::memcmp(file.data() + at, "VP8X", 4) == 0)
        at += 8 + 10;
    return std::vector<std::uint8_t>(file.begin() + std::ptrdiff_t(at), file.end());
}

// The length counts the data alone, while the checksum covers type and data, so start is taken
// after the length is written. With empty data, as for IEND, the checksum covers just the four
// type bytes.
void pngChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data)
{
    put32be(out, std::uint32_t(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32be(out, std::uint32_t(::crc32(0, out.data() + start, uInt(out.size() - start))));
}

// Lays the pixels out as PNG scanlines and compresses them as one zlib stream. The rgba vector
// must hold width * height * 4 bytes, 8 bits a channel, even when bitDepth is 16.
std::vector<std::uint8_t> deflateRows(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                                      int bitDepth, bool interlaced)
{
    const std::size_t bytesPerPixel = bitDepth == 16 ? 8 : 4;
    // Adam7's passes as (x0, y0, dx, dy); a plain image is one pass of every pixel.
    static constexpr std::uint32_t adam7[7][4]
        = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    static constexpr std::uint32_t plain[1][4] = {{0, 0, 1, 1}};
    std::vector<std::uint8_t> raw;
    // The 7 allows for one filter byte per row in each of up to seven passes.
    raw.reserve((width * bytesPerPixel + 7) * height);
    for (const auto& pass :
         interlaced ? std::span<const std::uint32_t[4]>(adam7) : std::span<const std::uint32_t[4]>(plain)) {
        // With a width of 4 the second pass starts at column 4 and is left out; without this its
        // rows would put stray filter bytes into the data.
        if (pass[0] >= width)
            continue; // a pass without columns has no rows either
        for (std::uint32_t y = pass[1]; y < height; y += pass[3]) {
            // Each row begins with its filter type, and 0 means the bytes are stored unfiltered.
            raw.push_back(0);
            for (std::uint32_t x = pass[0]; x < width; x += pass[2]) {
                for (std::uint32_t c = 0; c < 4; ++c) {
                    const std::uint8_t v = rgba[(std::size_t(y) * width + x) * 4 + c];
                    raw.push_back(v);
                    // PNG samples are big-endian, so the real value goes first as the high byte:
                    // 0x10 becomes 0x10, 0xB5.
                    if (bitDepth == 16)
                        raw.push_back(std::uint8_t(v ^ 0xA5)); // a low byte that would round the high one either way
                }
            }
        }
    }
    // compressBound gives the worst case; compress2 then sets size to the bytes used, and the rest
    // is cut off.
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<std::uint8_t> out(size);
    if (compress2(out.data(), &size, raw.data(), uLong(raw.size()), 6) != Z_OK)
        throw std::runtime_error("zlib failed");
    out.resize(size);
    return out;
}

} // namespace

// The colour is packed as 0xRRGGBBAA, so 0xFF000080 is red at half opacity. Delay, blend and
// disposal keep the defaults of AnimFrame.
AnimFrame solidAnimFrame(std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height,
                         std::uint32_t rgba)
{
    AnimFrame f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    f.rgba.resize(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < f.rgba.size(); i += 4) {
        f.rgba[i] = std::uint8_t(rgba >> 24);
        f.rgba[i + 1] = std::uint8_t(rgba >> 16);
        f.rgba[i + 2] = std::uint8_t(rgba >> 8);
        f.rgba[i + 3] = std::uint8_t(rgba);
    }
    return f;
}

std::vector<std::uint8_t> buildWebp(std::uint32_t width, std::uint32_t height, const std::vector<AnimFrame>& frames,
                                    int loop, bool lossy)
{
    std::vector<std::uint8_t> body;
    std::vector<std::uint8_t> vp8x;
    vp8x.push_back(0x02 | 0x10); // animation, alpha
    vp8x.insert(vp8x.end(), 3, 0);
    // Sizes are stored less one, so a canvas 1 pixel wide is written as 0, and a size of 0 cannot
    // be expressed.
    put24le(vp8x, width - 1);
    put24le(vp8x, height - 1);
    riffChunk(body, "VP8X", vp8x);
    std::vector<std::uint8_t> anim;
    put32le(anim, 0xFFFFFFFF); // a background colour browsers ignore
    anim.push_back(std::uint8_t(loop));
    anim.push_back(std::uint8_t(loop >> 8));
    riffChunk(body, "ANIM", anim);
    for (const AnimFrame& f : frames) {
        std::vector<std::uint8_t> anmf;
        // WebP stores offsets in units of 2 pixels, so they should be even: a left of 5 is stored
        // as 2 and read back as 4.
        put24le(anmf, f.left / 2);
        put24le(anmf, f.top / 2);
        put24le(anmf, f.width - 1);
        put24le(anmf, f.height - 1);
        put24le(anmf, f.delayMs);
        // Bit 1 means overwrite instead of blend, and bit 0 means clear to the background
        // afterwards. Any disposal other than 0 sets bit 0, as WebP has no third kind.
        anmf.push_back(std::uint8_t((f.blend ? 0 : 2) | (f.disposal ? 1 : 0)));
        const std::vector<std::uint8_t> image = encodeFrame(f, lossy);
        anmf.insert(anmf.end(), image.begin(), image.end());
        riffChunk(body, "ANMF", anmf);
    }
    std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its own 8 byte header but counts the "WEBP" that follows, hence the
    // 4.
    put32le(out, std::uint32_t(body.size() + 4));
    out.insert(out.end(), {'W', 'E', 'B', 'P'});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Returns the whole file as libwebp wrote it, unlike encodeFrame, which strips the container. Of
// the frame just the size and pixels are used.
std::vector<std::uint8_t> buildStillWebp(const AnimFrame& frame)
{
    std::uint8_t* encoded = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(frame.rgba.data(), int(frame.width), int(frame.height),
                                                    int(frame.width * 4), &encoded);
    std::vector<std::uint8_t> out(encoded, encoded + size);
    WebPFree(encoded);
    return out;
}

ApngBytes buildApng(std::uint32_t width, std::uint32_t height, const std::vector<AnimFrame>& frames,
                    const ApngOptions& options)
{
    ApngBytes result;
    std::vector<std::uint8_t>& out = result.bytes;
    out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> ihdr;
    put32be(ihdr, width);
    put32be(ihdr, height);
    // Colour type 6 is RGBA; the zeros are the standard compression and filter methods.
    ihdr.insert(ihdr.end(), {std::uint8_t(options.bitDepth), 6, 0, 0, std::uint8_t(options.interlaced ? 1 : 0)});
    pngChunk(out, "IHDR", ihdr);
    if (options.animated) {
        std::vector<std::uint8_t> actl;
        put32be(actl, std::uint32_t(frames.size()));
        put32be(actl, std::uint32_t(options.loop));
        pngChunk(out, "acTL", actl);
    }
    // fcTL and fdAT chunks share this counter in file order, while IDAT has no number. Two frames
    // of one data chunk each, the first in IDAT, give fcTL 0, IDAT, fcTL 1, fdAT 2.
    std::uint32_t sequence = 0;
    auto dataChunks = [&](const std::vector<std::uint8_t>& deflated, bool idat) {
        // A chunkBytes of 0 or less puts everything into one chunk. The limit applies to the
        // compressed bytes, so an fdAT chunk is 4 bytes longer for its sequence number.
        const std::size_t step = options.chunkBytes > 0 ? std::size_t(options.chunkBytes) : deflated.size();
        for (std::size_t at = 0; at < deflated.size(); at += step) {
            std::vector<std::uint8_t> data;
            if (!idat)
                put32be(data, sequence++);
            data.insert(data.end(), deflated.begin() + std::ptrdiff_t(at),
                        deflated.begin() + std::ptrdiff_t(std::min(deflated.size(), at + step)));
            pngChunk(out, idat ? "IDAT" : "fdAT", data);
        }
    };
    if (!options.animated) {
        // A still picture has no fcTL, so the offset recorded is 8, just past the signature. Its
        // pixels are read at the canvas size, whatever size the frame states.
        result.frameControl.push_back(8);
        dataChunks(deflateRows(frames.at(0).rgba, width, height, options.bitDepth, options.interlaced), true);
        pngChunk(out, "IEND", {});
        return result;
    }
    // IDAT data ahead of the first fcTL is a picture outside the animation, and acTL does not
    // count it. The hiddenDefault pixels must cover the whole canvas.
    if (!options.defaultIsFrame)
        dataChunks(deflateRows(options.hiddenDefault, width, height, options.bitDepth, options.interlaced), true);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const AnimFrame& f = frames[i];
        std::vector<std::uint8_t> fctl;
        put32be(fctl, sequence++);
        put32be(fctl, f.width);
        put32be(fctl, f.height);
        put32be(fctl, f.left);
        put32be(fctl, f.top);
        // Delays past 65535 ms go in whole seconds (a denominator of 1).
        const bool seconds = f.delayMs > 65535;
        // The fields have 16 bits each: 1500 ms is written as 1500/1000, but 70500 ms as 70/1,
        // which loses the half second.
        put16be(fctl, std::uint16_t(seconds ? f.delayMs / 1000 : f.delayMs));
        put16be(fctl, seconds ? 1 : 1000);
        fctl.push_back(std::uint8_t(f.disposal));
        fctl.push_back(f.blend ? 1 : 0);
        // Taken before the chunk is written, so it points at the length field of the fcTL, and a
        // test can find the chunk there to alter it.
        result.frameControl.push_back(out.size());
        pngChunk(out, "fcTL", fctl);
        dataChunks(deflateRows(f.rgba, f.width, f.height, options.bitDepth, options.interlaced),
                   i == 0 && options.defaultIsFrame);
    }
    pngChunk(out, "IEND", {});
    return result;
}

} // namespace fc::test
