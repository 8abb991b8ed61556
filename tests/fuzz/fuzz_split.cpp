// SPDX-License-Identifier: MIT
// libFuzzer target over the split engine, which reads from a path: split any bytes (written to a scratch file, as
// the engine takes a file name) into a scratch folder, with a stop request and an image
// replaced inside the pump at points drawn from the input (as the window's handlers may do), or through the
// forward splitter's encoder threads. Every file left must be a complete PNG of a frame the split accounts for.
#include "FuzzSupport.h"
#include "imaging/CurrentAnimation.h"
#include "imaging/Limits.h"
#include "imaging/UnitCommon.h"
#include "split/SplitEngine.h"
#include "split/SplitGif.h"

#include <spng.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t maxSplitCanvasPixels = std::uint64_t{1} << 18;
constexpr std::uint32_t maxFuzzedFrames = 64;

[[noreturn]] void violated(const char* what, const std::string& detail = {})
{
    std::fprintf(stderr, "fuzz_split: invariant violated: %s %s\n", what, detail.c_str());
    std::abort();
}

#define FC_CHECK(condition)                                                                                            \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            violated(#condition);                                                                                      \
    } while (false)

/** True when the whole file decodes as a PNG (CRCs checked, every row read). */
bool decodesInFull(const fs::path& file, std::string& error)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    spng_ctx* ctx = spng_ctx_new(0);
    int rc = spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    std::size_t size = 0;
    if (rc == 0)
        rc = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
    std::vector<std::uint8_t> pixels;
    if (rc == 0) {
        pixels.resize(size);
        rc = spng_decode_image(ctx, pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    }
    spng_ctx_free(ctx);
    if (rc != 0)
        error = spng_strerror(rc);
    return rc == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const fuzz::Scratch scratch("split");
    {
        // Each split writes a full canvas per frame: only inputs small enough to run fast. What the small limits
        // refuse is refused by fuzz_tgpimage already; a file that is no GIF at all is split, to see it fail.
        fc::ImageLimits limits = fuzz::fuzzLimits();
        limits.maxCanvasPixels = maxSplitCanvasPixels;
        limits.maxFrames = maxFuzzedFrames;
        const TGPImage probe(std::span<const std::uint8_t>(data, size), limits);
        if (probe.GetLastStatus() == fc::Status::TooLarge)
            return 0;
    }
    static const fc::Guid png = [] {
        fc::Guid clsid;
        UnitCommon::FindEncoderByMimeType(u"image/png", clsid);
        return clsid;
    }();
    const fs::path input = scratch.dir / "input.gif";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }

    const fs::path target = scratch.dir / "out";
    std::error_code ignored;
    fs::remove_all(target, ignored);
    fs::create_directory(target);

    const std::uint64_t control = fuzz::fnv1a(data, size);
    const std::uint32_t cancelAt = control & 0x3F; // pass that sees the stop request
    const std::uint32_t replaceAt = (control >> 8) & 0x3F; // pump that replaces the current image
    const unsigned replacement = (control >> 16) % 3; // empty image, the same file again, or nothing
    const bool forward = ((control >> 20) & 7) == 0;

    fc::SplitResult result;
    if (forward) {
        fc::SplitEngine splitter(2);
        std::uint32_t tests = 0;
        result = splitter.splitForward(input.string(), target.string(), {}, [&] { return tests++ == cancelAt; });
    } else {
        fc::CurrentAnimation animation;
        animation.PngEncoderClsid = png;
        std::uint32_t passes = 0;
        std::uint32_t pumps = 0;
        fc::SplitHooks hooks;
        hooks.cancelRequested = [&] { return passes++ == cancelAt; };
        hooks.pump = [&] {
            if (pumps++ != replaceAt || replacement == 2)
                return;
            // What a click on another row of the file list does inside the pump.
            if (replacement == 0) {
                animation.CurrentImage = std::make_unique<TGPImage>();
                animation.FrameCount = 0;
            } else {
                fc::loadAnimation(animation, input);
            }
        };
        hooks.frameProgress = [](const std::string& text) { FC_CHECK(!text.empty()); };
        result = fc::splitGif(animation, input.string(), target.string(), hooks);
    }

    // Accounting: nothing is both written and failed, nothing is counted twice.
    FC_CHECK(result.framesWritten + result.failedFrames.size() <= result.frameCount);
    std::set<std::uint32_t> failed;
    for (const fc::SplitFrameFailure& failure : result.failedFrames) {
        FC_CHECK(failure.index < result.frameCount);
        FC_CHECK(failure.reason.failed() && !failure.reason.text().empty());
        FC_CHECK(failed.insert(failure.index).second);
    }
    if (result.outcome == fc::SplitOutcome::Complete)
        FC_CHECK(result.framesWritten == result.frameCount && failed.empty());
    if (result.outcome == fc::SplitOutcome::Unreadable)
        FC_CHECK(result.framesWritten == 0 && result.reason.failed());

    // Only complete PNGs of frames that count as written, and no temporary files.
    std::uint32_t files = 0;
    const fs::path folder = result.outputFolder;
    if (fs::is_directory(folder)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            const std::size_t dot = name.find(".png");
            FC_CHECK(dot != std::string::npos && dot + 4 == name.size() && dot > 0);
            const std::uint32_t index = std::uint32_t(std::stoul(name.substr(0, dot)));
            if (index >= result.frameCount || failed.count(index))
                violated("a file that the split does not count as written:", name);
            std::string error;
            if (!decodesInFull(entry.path(), error))
                violated("an incomplete PNG:", name + ": " + error);
            ++files;
        }
    }
    FC_CHECK(files == result.framesWritten);
    return 0;
}
