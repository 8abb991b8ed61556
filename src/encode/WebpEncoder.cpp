// SPDX-License-Identifier: MIT
#include "WebpEncoder.h"

#include <webp/encode.h>

#include <new>

namespace fc {

namespace {

// libwebp's lossless presets run from 0 (fastest) to 9 (smallest). On 40 frames of each benchmark file, level 2
// came within 1-4% of cwebp's default (6) in size at 0.5-0.7 times its time; level 1 grew the screen recording
// by 13%.
constexpr int kLosslessLevel = 2;

// Turns libwebp's code into the text for `error`. Both out-of-memory codes land in the default,
// but encodeWebp() then throws, so that text is not what reports them.
const char* pictureError(WebPEncodingError code)
{
    switch (code) {
    case VP8_ENC_ERROR_BAD_DIMENSION:
        return "the frame is larger than WebP allows (16383 x 16383)";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
        return "the WebP file would exceed 4 GiB";
    default:
        return "the WebP encoder failed";
    }
}

} // namespace

bool encodeWebp(const FrameView& frame, std::vector<std::uint8_t>& out, std::string& error)
{
    if (frame.isEmpty()) {
        error = "the frame is empty";
        return false;
    }
    // Checked before the casts to int below: the longest row is 16383 * 4 = 65532 bytes, so the
    // stride cannot overflow.
    if (frame.width > kWebpMaxSide || frame.height > kWebpMaxSide) {
        error = "the frame is larger than WebP allows (" + std::to_string(kWebpMaxSide) + " x "
            + std::to_string(kWebpMaxSide) + ")";
        return false;
    }
    WebPConfig config;
    if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, kLosslessLevel)) {
        error = "the WebP library does not match its headers";
        return false;
    }
    // Set after WebPConfigInit(), which resets it to 0; without it libwebp may change the RGB
    // under fully transparent pixels.
    config.exact = 1;
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) {
        error = "the WebP library does not match its headers";
        return false;
    }
    // Must be set before the import, which would otherwise convert the pixels to YUV and lose
    // exact colours.
    picture.use_argb = 1;
    picture.width = int(frame.width);
    picture.height = int(frame.height);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    // A failed import counts as exhausted memory and skips the encode.
    bool outOfMemory = WebPPictureImportRGBA(&picture, frame.rgba, int(frame.width) * 4) == 0;
    bool ok = false;
    if (!outOfMemory && !(ok = WebPEncode(&config, &picture) != 0)) {
        outOfMemory = picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY
            || picture.error_code == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY;
        error = pictureError(picture.error_code);
    }
    if (ok) {
        // `out` is replaced only after a successful encode. The exception is held back as a flag
        // so that the picture and the writer's buffer, which have no destructors, are released
        // first.
        try {
            out.assign(writer.mem, writer.mem + writer.size);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
            ok = false;
        }
    }
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
    if (outOfMemory)
        throw std::bad_alloc();
    return ok;
}

} // namespace fc
