// SPDX-License-Identifier: MIT
#include "LzwOracle.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace fc::test {

namespace {

// Decodes the same LZW data with giflib and with GifLzw and describes the first difference, if
// there is one. giflib reads whole files only, so the data is wrapped in a minimal GIF held in
// memory, and Stream is the cursor its read callback advances. Both decoders fill an LzwDecoded,
// which compareDecoded then judges. Input comes either from real files, cut into image blocks by
// imageBlocks, or from code lists that packCodes turns into bytes.
struct Stream
{
    std::vector<std::uint8_t> bytes;
    std::size_t pos = 0;
};

// Hands giflib up to length bytes from the cursor. The count is clamped to what is left, so pos
// never passes the end and a short result tells giflib that the data is over.
int readStream(GifFileType* gif, GifByteType* buffer, int length)
{
    auto* s = static_cast<Stream*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(std::size_t(length), s->bytes.size() - s->pos);
    std::memcpy(buffer, s->bytes.data() + s->pos, n);
    s->pos += n;
    return int(n);
}

struct Closer
{
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using Handle = std::unique_ptr<GifFileType, Closer>;

/** A header without a colour table, the image descriptor, the code size, the data in sub-blocks, a terminator. */
std::vector<std::uint8_t> frameStream(int codeSize, const std::vector<std::uint8_t>& lzw, int width, int height)
{
    std::vector<std::uint8_t> s = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0};
    // Low byte first, as GIF stores its numbers: 300 becomes 0x2C, 0x01. Sizes must fit in 16
    // bits.
    for (int v : {width, height}) {
        s.push_back(std::uint8_t(v & 0xFF));
        s.push_back(std::uint8_t(v >> 8));
    }
    s.push_back(0);
    s.push_back(std::uint8_t(codeSize));
    // A sub-block holds at most 255 bytes, so 600 bytes go out as 255, 255 and 90. Empty data
    // leaves just the terminator.
    for (std::size_t i = 0; i < lzw.size(); i += 255) {
        const std::size_t size = std::min<std::size_t>(255, lzw.size() - i);
        s.push_back(std::uint8_t(size));
        s.insert(s.end(), lzw.begin() + std::ptrdiff_t(i), lzw.begin() + std::ptrdiff_t(i + size));
    }
    s.push_back(0);
    s.push_back(0x3B);
    return s;
}

// Starts from the first byte each time, so one Stream can be opened again after a failure. giflib
// keeps the pointer to it, so the Stream must outlive the handle. The result is null when giflib
// rejects the frame, including its code size, which DGifGetImageDesc reads while it sets up the
// decoder.
Handle open(Stream& stream)
{
    stream.pos = 0;
    int error = 0;
    Handle gif(DGifOpen(&stream, readStream, &error));
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (gif
        && (DGifGetRecordType(gif.get(), &type) != GIF_OK || type != IMAGE_DESC_RECORD_TYPE
            || DGifGetImageDesc(gif.get()) != GIF_OK))
        gif.reset();
    return gif;
}

const char* stopName(GifLzw::Stop stop)
{
    switch (stop) {
    case GifLzw::Stop::None:
        return "none";
    case GifLzw::Stop::EndCode:
        return "end code";
    case GifLzw::Stop::BadCode:
        return "undefined code";
    case GifLzw::Stop::OutOfData:
        return "out of data";
    }
    return "?";
}

} // namespace

// The value of pixels must not exceed width * height, because giflib fails a line that runs past
// the frame.
LzwDecoded giflibDecode(int codeSize, const std::vector<std::uint8_t>& lzw, int width, int height, std::uint64_t pixels)
{
    LzwDecoded out;
    Stream stream{frameStream(codeSize, lzw, width, height)};
    Handle gif = open(stream);
    if (!gif) {
        out.refused = true;
        return out;
    }
    // Pieces of any length decode as one stream; after an error giflib's state is lost, so decode again up to
    // the failed piece, then index by index.
    constexpr std::uint64_t piece = 65536;
    out.indexes.resize(pixels);
    std::uint64_t done = 0;
    while (done < pixels) {
        // For 150000 pixels the pieces are 65536, 65536 and 18928.
        const int n = int(std::min(piece, pixels - done));
        if (DGifGetLine(gif.get(), out.indexes.data() + done, n) != GIF_OK)
            break;
        done += std::uint64_t(n);
    }
    // If the third of those pieces fails, done is 131072: the new handle replays two whole pieces,
    // then asks for single indexes until one fails. That gives the exact number of good indexes,
    // which the failed piece could not tell.
    if (done < pixels) {
        gif = open(stream);
        for (std::uint64_t at = 0; gif && at < done; at += piece)
            if (DGifGetLine(gif.get(), out.indexes.data() + at, int(std::min(piece, done - at))) != GIF_OK)
                gif.reset();
        while (gif && done < pixels && DGifGetLine(gif.get(), out.indexes.data() + done, 1) == GIF_OK)
            ++done;
        out.indexes.resize(done);
    }
    return out;
}

// Both chunk and dataPiece must be at least 1, since with 0 the loops would make no progress.
LzwDecoded ourDecode(int codeSize, const std::vector<std::uint8_t>& lzw, std::uint64_t pixels, std::size_t chunk,
                     std::size_t dataPiece)
{
    LzwDecoded out;
    // The data given a piece at a time, what is unread of the last piece first.
    std::vector<std::uint8_t> window;
    std::size_t given = 0, windowSize = 0;
    auto give = [&](std::size_t read) {
        // Drops the bytes already read, then cuts off the old slack, so that new data follows
        // directly on the unread bytes. With 10 bytes held and 8 read, 2 stay in front. The slack
        // is filled with 0xA5 so that a decoder treating it as data would show up as a difference.
        window.erase(window.begin(), window.begin() + std::ptrdiff_t(read));
        window.resize(windowSize - read);
        const std::size_t n = std::min(dataPiece, lzw.size() - given);
        window.insert(window.end(), lzw.begin() + std::ptrdiff_t(given), lzw.begin() + std::ptrdiff_t(given + n));
        given += n;
        windowSize = window.size();
        window.resize(windowSize + GifLzw::inputSlack, 0xA5);
    };
    give(0);
    auto decoder = std::make_unique<GifLzw>();
    if (!decoder->start(codeSize, window.data(), windowSize)) {
        out.refused = true;
        return out;
    }
    // The room past the chunk is for decode(), which may write beyond the indexes it was asked
    // for. The filler changes between rounds: with a chunk of 100 it is 7 first, then 3107 modulo
    // 256, which is 35.
    std::vector<std::uint8_t> buffer(chunk + GifLzw::slack);
    while (out.indexes.size() < pixels) {
        const std::size_t wanted = std::size_t(std::min<std::uint64_t>(chunk, pixels - out.indexes.size()));
        // Whatever a call leaves in its buffer must not matter to the next.
        std::fill(buffer.begin(), buffer.end(), std::uint8_t(out.indexes.size() * 31 + 7));
        std::size_t got = decoder->decode(buffer.data(), wanted);
        // Running out of data is final only once all of it has been given. Until then the window
        // is refilled and decoding goes on behind the got indexes already in the buffer. The
        // window may have moved in memory, so more() needs its address again.
        while (got < wanted && decoder->stop() == GifLzw::Stop::OutOfData && given < lzw.size()) {
            give(decoder->bytesRead());
            decoder->more(window.data(), windowSize);
            got += decoder->decode(buffer.data() + got, wanted - got);
        }
        out.indexes.insert(out.indexes.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(got));
        if (got < wanted)
            break;
    }
    out.stop = decoder->stop();
    return out;
}

std::string compareDecoded(const LzwDecoded& ours, const LzwDecoded& giflib, std::uint64_t pixels)
{
    if (ours.refused || giflib.refused)
        return ours.refused == giflib.refused ? std::string()
            : ours.refused                    ? "refused by ours only"
                                              : "refused by giflib only";
    const std::size_t n = ours.indexes.size();
    const bool complete = n == pixels;
    // A full count must go with Stop::None and a short one with a reason to stop; any other
    // pairing is a fault in our own bookkeeping, whatever giflib says.
    if (complete != (ours.stop == GifLzw::Stop::None))
        return "ours gave " + std::to_string(n) + " of " + std::to_string(pixels)
            + " indexes, stop: " + stopName(ours.stop);
    const bool mayGoOn = ours.stop == GifLzw::Stop::BadCode && !complete;
    if (mayGoOn ? giflib.indexes.size() < n : giflib.indexes.size() != n)
        return "giflib gave " + std::to_string(giflib.indexes.size()) + " indexes, ours " + std::to_string(n) + " ("
            + stopName(ours.stop) + ")";
    // The length check above ensures that giflib has at least n indexes, which this form of
    // std::mismatch relies on.
    const auto diff = std::mismatch(ours.indexes.begin(), ours.indexes.end(), giflib.indexes.begin());
    if (diff.first != ours.indexes.end())
        return "index " + std::to_string(diff.first - ours.indexes.begin()) + " is " + std::to_string(*diff.first)
            + ", giflib has " + std::to_string(*diff.second);
    return {};
}

std::vector<ImageBlock> imageBlocks(const std::uint8_t* d, std::size_t n)
{
    std::vector<ImageBlock> blocks;
    // The signature takes 6 bytes and the screen descriptor 7.
    if (n < 13)
        return blocks;
    // A colour table has 2 << (flags & 7) entries of 3 bytes, so for size bits of 7 it is 768
    // bytes and the first block starts at 781.
    std::size_t p = 13 + ((d[10] & 0x80) ? 3 * (std::size_t{2} << (d[10] & 7)) : 0);
    // Moves the shared position p past a run of sub-blocks. The result is true only when the
    // zero-length terminator was found; otherwise the file ended first, and a cut sub-block
    // contributes the bytes it has.
    auto skipBlocks = [&](std::vector<std::uint8_t>* into) {
        while (p < n) {
            const std::size_t size = d[p];
            if (size == 0) {
                ++p;
                return true;
            }
            const std::size_t end = std::min(n, p + 1 + size);
            if (into)
                into->insert(into->end(), d + p + 1, d + end);
            p += 1 + size;
        }
        return false;
    };
    while (p < n) {
        if (d[p] == 0x21) {
            p += 2;
            if (!skipBlocks(nullptr))
                break;
        } else if (d[p] == 0x2C && p + 10 <= n) {
            ImageBlock block;
            block.width = d[p + 5] | d[p + 6] << 8;
            block.height = d[p + 7] | d[p + 8] << 8;
            const std::uint8_t flags = d[p + 9];
            p += 10 + ((flags & 0x80) ? 3 * (std::size_t{2} << (flags & 7)) : 0);
            if (p >= n)
                break;
            block.codeSize = d[p++];
            // A block whose data is cut is still kept, and only then does the walk end, so
            // truncated files give test data too.
            const bool whole = skipBlocks(&block.lzw);
            blocks.push_back(std::move(block));
            if (!whole)
                break;
        } else {
            break;
        }
    }
    return blocks;
}

std::vector<std::uint8_t> packCodes(int codeSize, const std::vector<int>& codes)
{
    std::vector<std::uint8_t> out;
    // For a code size of 2 the clear code is 4, the first free code is 6, and codes start 3 bits
    // wide with a limit of 8.
    const int clear = 1 << codeSize;
    int running = clear + 2, width = codeSize + 1, maxCode1 = 1 << width;
    std::uint64_t acc = 0;
    int bits = 0;
    for (const int code : codes) {
        acc |= std::uint64_t(code & ((1 << width) - 1)) << bits;
        bits += width;
        while (bits >= 8) {
            out.push_back(std::uint8_t(acc));
            acc >>= 8;
            bits -= 8;
        }
        // Continuing that example, the three codes after a clear bring running to 9, which passes
        // 8, so the fourth is written with 4 bits. The width stops at 12, and running stops at
        // 4097.
        if (running < 4097 && ++running > maxCode1 && width < 12) {
            maxCode1 <<= 1;
            ++width;
        }
        // The clear code itself has already been written at the old width; the reset counts from
        // the next code.
        if (code == clear) {
            running = clear + 2;
            width = codeSize + 1;
            maxCode1 = 1 << width;
        }
    }
    if (bits > 0)
        out.push_back(std::uint8_t(acc));
    return out;
}

} // namespace fc::test
