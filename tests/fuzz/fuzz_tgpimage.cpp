// SPDX-License-Identifier: MIT
// libFuzzer target: load any bytes as an image, GIF, WebP, PNG/APNG, AVIF or JPEG XL (from memory, within small
// limits), select every frame in an order drawn from the input, encode each composed frame as PNG in memory, save one
// through the encoder registry, and check the image's invariants.
#include "FuzzSupport.h"
#include "encode/PngEncoder.h"
#include "imaging/EncoderRegistry.h"
#include "imaging/Limits.h"
#include "imaging/TGPImage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t maxEncodedFrames = 4;

[[noreturn]] void violated(const char* what)
{
    std::fprintf(stderr, "fuzz_tgpimage: invariant violated: %s\n", what);
    std::abort();
}

#define FC_CHECK(condition)                                                                                            \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            violated(#condition);                                                                                      \
    } while (false)

const fc::Guid& pngEncoder()
{
    static const fc::Guid clsid = [] {
        for (const fc::ImageCodecInfo& codec : fc::installedEncoders())
            if (codec.MimeType == u"image/png")
                return codec.Clsid;
        violated("no PNG encoder installed");
    }();
    return clsid;
}

// Reads every byte of the frame, so that a short or dangling pixel buffer shows under ASan, and hashes it.
std::uint64_t fingerprint(const fc::FrameView& frame)
{
    return fuzz::fnv1a(frame.rgba, std::size_t(frame.width) * frame.height * 4);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const fuzz::Scratch scratch("tgpimage");
    const std::span<const std::uint8_t> input(data, size);
    TGPImage image(input, fuzz::fuzzLimits());
    const bool loaded = image.GetLastStatus() == fc::Status::Ok;
    const std::uint32_t frameCount = image.GetFrameCount(FrameDimensionTime);
    const std::uint32_t width = image.GetWidth();
    const std::uint32_t height = image.GetHeight();

    if (!loaded) {
        // A failed load is an image without a picture: every query answers 0 and nothing is written.
        FC_CHECK(frameCount == 0 && width == 0 && height == 0);
        FC_CHECK(image.GetFrameDimensionsCount() == 0);
        FC_CHECK(image.activeFrame().isEmpty());
        FC_CHECK(image.SelectActiveFrame(FrameDimensionTime, 0) != fc::Status::Ok);
        const fs::path out = scratch.dir / "never.png";
        FC_CHECK(image.Save(out, pngEncoder()) != fc::Status::Ok);
        FC_CHECK(!fs::exists(out));
        return 0;
    }

    const fc::AnimationInfo* info = image.info();
    FC_CHECK(info != nullptr);
    FC_CHECK(frameCount == info->frames.size());
    FC_CHECK(image.SelectActiveFrame(FrameDimensionTime, frameCount) != fc::Status::Ok);
    if (frameCount == 0)
        return 0;
    FC_CHECK(width == info->canvasWidth && height == info->canvasHeight);
    FC_CHECK(width > 0 && height > 0);

    std::vector<std::uint32_t> order(frameCount);
    std::iota(order.begin(), order.end(), 0u);
    std::mt19937_64 random(fuzz::fnv1a(data, size));
    std::shuffle(order.begin(), order.end(), random);

    std::vector<std::uint8_t> png;
    std::string error;
    std::uint32_t encoded = 0;
    std::vector<std::uint64_t> composed(frameCount);
    for (const std::uint32_t index : order) {
        FC_CHECK(image.SelectActiveFrame(FrameDimensionTime, index) == fc::Status::Ok);
        FC_CHECK(image.activeFrameIndex() == index);
        const fc::FrameView frame = image.activeFrame();
        FC_CHECK(!frame.isEmpty() && frame.width == width && frame.height == height);
        composed[index] = fingerprint(frame);
        // Encoding costs more than composing; a few frames per input keep the fuzzer fast.
        if (encoded++ < maxEncodedFrames) {
            FC_CHECK(fc::encodePng(frame, png, error));
            FC_CHECK(png.size() > 8);
        }
    }

    // Whatever the order of selection, a frame composes the same: a fresh load walked first to last agrees.
    {
        TGPImage fresh(input, fuzz::fuzzLimits());
        FC_CHECK(fresh.GetLastStatus() == fc::Status::Ok);
        for (std::uint32_t index = 0; index < frameCount; ++index) {
            FC_CHECK(fresh.SelectActiveFrame(FrameDimensionTime, index) == fc::Status::Ok);
            if (fingerprint(fresh.activeFrame()) != composed[index])
                violated("a frame composed differently in another order of selection");
        }
    }

    // The save path proper (temporary file, rename) once per input.
    const fs::path out = scratch.dir / "frame.png";
    FC_CHECK(image.Save(out, pngEncoder()) == fc::Status::Ok);
    FC_CHECK(fs::file_size(out) > 8);
    fs::remove(out);
    return 0;
}
