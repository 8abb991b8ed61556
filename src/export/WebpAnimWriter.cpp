// SPDX-License-Identifier: MIT
// Animated WebP for join: libwebp's animation encoder, lossless and exact, with the repeats it folds put back.
#include "export/JoinWriters.h"

#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace fc {

namespace {

/** Owns a mux. */
struct Mux
{
    WebPMux* mux;
    ~Mux()
    {
        WebPMuxDelete(mux);
    }
};

/** A lossless WebP of the `rect` of `rgba` (a canvas `width` wide), exact under clear pixels too. */
std::vector<std::uint8_t> webpOfRect(const std::vector<std::uint8_t>& rgba, std::uint32_t width, int x, int y, int w,
                                     int h, const WebPConfig& config)
{
    std::vector<std::uint8_t> sub(std::size_t(w) * h * 4);
    for (int row = 0; row < h; ++row)
        std::memcpy(&sub[std::size_t(row) * w * 4], &rgba[(std::size_t(y + row) * width + x) * 4], std::size_t(w) * 4);
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = w;
    picture.height = h;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool ok = WebPPictureImportRGBA(&picture, sub.data(), w * 4) && WebPEncode(&config, &picture);
    WebPPictureFree(&picture);
    std::vector<std::uint8_t> bytes(writer.mem, writer.mem + (ok ? writer.size : 0));
    WebPMemoryWriterClear(&writer);
    if (!ok)
        throw JoinFailure("libwebp could not encode a frame");
    return bytes;
}

/**
 * libwebp's animation encoder folds a frame equal to the one before into that one's duration. The frames are put
 * back, so the animation has the frames and delays it was given: each repeat redraws the rectangle of the frame it
 * repeats with that frame's pixels (replacing, so nothing changes), and the last of them disposes as that frame did.
 */
std::vector<std::uint8_t> withRepeats(const std::vector<std::uint8_t>& bytes, const FrameFeed& feed,
                                      const std::vector<bool>& repeats, const WebPConfig& config)
{
    const WebPData in{bytes.data(), bytes.size()};
    Mux source{WebPMuxCreate(&in, 0)};
    Mux target{WebPMuxNew()};
    if (!source.mux || !target.mux)
        throw std::bad_alloc();
    WebPMuxAnimParams params{0, int(std::min<std::uint32_t>(feed.plays(), 65535))};
    int frames = 0;
    // One frame left makes a still picture, without a duration or a loop count.
    const bool still = WebPMuxGetAnimationParams(source.mux, &params) != WEBP_MUX_OK;
    if (still)
        frames = 1;
    else if (WebPMuxNumChunks(source.mux, WEBP_CHUNK_ANMF, &frames) != WEBP_MUX_OK)
        frames = -1;
    if (frames != int(std::count(repeats.begin(), repeats.end(), false)))
        throw JoinFailure("libwebp folded frames that are not repeats");
    WebPMuxSetCanvasSize(target.mux, int(feed.width()), int(feed.height()));
    WebPMuxSetAnimationParams(target.mux, &params);
    std::vector<std::uint8_t> rgba;
    std::uint32_t k = 0;
    for (int n = 1; n <= frames; ++n) {
        WebPMuxFrameInfo frame;
        if (WebPMuxGetFrame(source.mux, n, &frame) != WEBP_MUX_OK)
            throw JoinFailure("libwebp's animation could not be read back");
        std::uint32_t last = k;
        while (last + 1 < feed.count() && repeats[last + 1])
            ++last;
        if (still) {
            frame.id = WEBP_CHUNK_ANMF;
            frame.x_offset = 0;
            frame.y_offset = 0;
            frame.dispose_method = WEBP_MUX_DISPOSE_NONE;
            frame.blend_method = WEBP_MUX_NO_BLEND;
        }
        const WebPMuxAnimDispose dispose = frame.dispose_method;
        frame.duration = int(feed.delayMs(k));
        if (last > k)
            frame.dispose_method = WEBP_MUX_DISPOSE_NONE;
        const WebPMuxError pushed = WebPMuxPushFrame(target.mux, &frame, 1);
        if (last > k) {
            feed.load(k, rgba);
            // Without disposal one pixel will do; with it, the repeat must cover what the disposal clears.
            const bool whole = dispose != WEBP_MUX_DISPOSE_NONE;
            int w = whole ? 0 : 1;
            int h = whole ? 0 : 1;
            WebPMuxFrameInfo repeat = frame;
            repeat.x_offset = whole ? frame.x_offset : 0;
            repeat.y_offset = whole ? frame.y_offset : 0;
            if (whole) {
                WebPData image = frame.bitstream;
                int fw = 0;
                int fh = 0;
                WebPGetInfo(image.bytes, image.size, &fw, &fh);
                w = fw;
                h = fh;
            }
            const std::vector<std::uint8_t> pixels
                = webpOfRect(rgba, feed.width(), repeat.x_offset, repeat.y_offset, w, h, config);
            repeat.bitstream = WebPData{pixels.data(), pixels.size()};
            repeat.blend_method = WEBP_MUX_NO_BLEND;
            for (std::uint32_t j = k + 1; j <= last; ++j) {
                repeat.duration = int(feed.delayMs(j));
                repeat.dispose_method = j == last ? dispose : WEBP_MUX_DISPOSE_NONE;
                if (WebPMuxPushFrame(target.mux, &repeat, 1) != WEBP_MUX_OK)
                    throw std::bad_alloc();
            }
        }
        WebPDataClear(&frame.bitstream);
        if (pushed != WEBP_MUX_OK)
            throw std::bad_alloc();
        k = last + 1;
    }
    WebPData out;
    WebPDataInit(&out);
    if (WebPMuxAssemble(target.mux, &out) != WEBP_MUX_OK)
        throw std::bad_alloc();
    std::vector<std::uint8_t> result(out.bytes, out.bytes + out.size);
    WebPDataClear(&out);
    return result;
}

/**
 * libwebp makes a single frame a still picture, which has no delay and no loop count; libwebp's muxer makes any
 * one-frame animation still again. So the animation's chunks are put around the picture's own: VP8X, ANIM and one
 * ANMF frame over the whole canvas.
 */
std::vector<std::uint8_t> animatedStill(const std::vector<std::uint8_t>& still, const FrameFeed& feed)
{
    const auto le = [](std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k)
            out.push_back(std::uint8_t(v >> (8 * k)));
    };
    std::vector<std::uint8_t> image; // the picture's ALPH, VP8 and VP8L chunks, as they are
    for (std::size_t at = 12; at + 8 <= still.size();) {
        const std::uint32_t size = still[at + 4] | (std::uint32_t(still[at + 5]) << 8)
            | (std::uint32_t(still[at + 6]) << 16) | (std::uint32_t(still[at + 7]) << 24);
        const std::size_t whole = 8 + std::size_t(size) + (size & 1);
        if (at + whole > still.size())
            throw JoinFailure("libwebp wrote a picture that could not be read back");
        const std::string type(reinterpret_cast<const char*>(&still[at]), 4);
        if (type == "ALPH" || type == "VP8 " || type == "VP8L")
            image.insert(image.end(), still.begin() + std::ptrdiff_t(at), still.begin() + std::ptrdiff_t(at + whole));
        at += whole;
    }
    if (image.empty())
        throw JoinFailure("libwebp wrote a picture that could not be read back");
    std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
    le(out, 10, 4);
    out.push_back(0x02 | 0x10); // animation, alpha
    le(out, 0, 3);
    le(out, feed.width() - 1, 3);
    le(out, feed.height() - 1, 3);
    out.insert(out.end(), {'A', 'N', 'I', 'M'});
    le(out, 6, 4);
    le(out, 0, 4); // background colour
    le(out, std::min<std::uint32_t>(feed.plays(), 65535), 2);
    out.insert(out.end(), {'A', 'N', 'M', 'F'});
    le(out, std::uint32_t(16 + image.size()), 4);
    le(out, 0, 3);
    le(out, 0, 3);
    le(out, feed.width() - 1, 3);
    le(out, feed.height() - 1, 3);
    le(out, std::min<std::uint32_t>(feed.delayMs(0), 0xFFFFFF), 3);
    out.push_back(0x02); // no blending, no disposal
    out.insert(out.end(), image.begin(), image.end());
    const auto riff = std::uint32_t(out.size() - 8);
    for (int k = 0; k < 4; ++k)
        out[4 + k] = std::uint8_t(riff >> (8 * k));
    return out;
}

} // namespace

std::vector<std::uint8_t> encodeAnimatedWebp(const FrameFeed& feed)
{
    const std::uint32_t width = feed.width();
    const std::uint32_t height = feed.height();
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options))
        throw JoinFailure("libwebp's version does not match");
    options.anim_params.loop_count = int(std::min<std::uint32_t>(feed.plays(), 65535));
    options.allow_mixed = 0;
    WebPConfig config;
    if (!WebPConfigInit(&config))
        throw JoinFailure("libwebp's version does not match");
    config.lossless = 1;
    config.exact = 1; // colours under clear pixels stay, so the frames decode to the same RGBA
    config.quality = 75;
    config.method = 4;
    struct Encoder
    {
        WebPAnimEncoder* encoder;
        ~Encoder()
        {
            WebPAnimEncoderDelete(encoder);
        }
    } encoder{WebPAnimEncoderNew(int(width), int(height), &options)};
    if (!encoder.encoder)
        throw std::bad_alloc();
    std::vector<std::uint8_t> rgba;
    std::vector<std::uint8_t> before;
    std::vector<bool> repeats(feed.count(), false);
    std::uint64_t timestamp = 0;
    for (std::uint32_t k = 0; k < feed.count(); ++k) {
        feed.load(k, rgba);
        repeats[k] = k > 0 && rgba == before;
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.use_argb = 1;
        picture.width = int(width);
        picture.height = int(height);
        if (!WebPPictureImportRGBA(&picture, rgba.data(), int(width * 4))) {
            WebPPictureFree(&picture);
            throw std::bad_alloc();
        }
        const bool added = WebPAnimEncoderAdd(encoder.encoder, &picture, int(timestamp), &config);
        WebPPictureFree(&picture);
        if (!added)
            throw JoinFailure(std::string("libwebp: ") + WebPAnimEncoderGetError(encoder.encoder));
        timestamp += feed.delayMs(k);
        if (timestamp > 0x7FFFFFFF)
            throw JoinFailure("the animation would last longer than WebP allows (24 days)");
        before.swap(rgba);
    }
    if (!WebPAnimEncoderAdd(encoder.encoder, nullptr, int(timestamp), nullptr))
        throw JoinFailure(std::string("libwebp: ") + WebPAnimEncoderGetError(encoder.encoder));
    WebPData data;
    WebPDataInit(&data);
    if (!WebPAnimEncoderAssemble(encoder.encoder, &data))
        throw JoinFailure(std::string("libwebp: ") + WebPAnimEncoderGetError(encoder.encoder));
    std::vector<std::uint8_t> bytes(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    if (feed.count() == 1)
        return animatedStill(bytes, feed);
    if (std::find(repeats.begin(), repeats.end(), true) == repeats.end())
        return bytes;
    return withRepeats(bytes, feed, repeats, config);
}

} // namespace fc
