// SPDX-License-Identifier: MIT
// bench-split-order FILE... [--reps N] [--compose-only]
// The window's split order (last frame to first, through fc::splitGif) against a forward loop over TGPImage with
// the same saves, on one thread each. Prints medians and the ratio reverse / forward per file.
#include "imaging/UnitCommon.h"
#include "split/SplitGif.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

/** CPU time of the process: every side runs on one thread, and the machine is shared, so wall time is noisy. */
struct Clock
{
    static double now()
    {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/** Composes every frame from the last to the first (reverse) or the first to the last, without saving. */
double composeOnly(const std::string& file, bool reverse)
{
    const double start = Clock::now();
    TGPImage image(file);
    const std::uint32_t count = image.GetFrameCount(FrameDimensionTime);
    std::uint64_t sum = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        image.SelectActiveFrame(FrameDimensionTime, reverse ? count - 1 - k : k);
        sum += image.activeFrame().rgba[0];
    }
    const double elapsed = Clock::now() - start;
    if (sum == 1)
        std::puts(""); // keeps the loop from being optimised away
    return elapsed;
}

double reverseSplit(const std::string& file, const fs::path& target, const fc::Guid& png)
{
    fc::CurrentAnimation animation;
    animation.PngEncoderClsid = png;
    const double start = Clock::now();
    const fc::SplitResult result = fc::splitGif(animation, file, target.string());
    const double elapsed = Clock::now() - start;
    if (result.outcome != fc::SplitOutcome::Complete) {
        std::fprintf(stderr, "bench-split-order: %s: split failed\n", file.c_str());
        std::exit(1);
    }
    return elapsed;
}

double forwardSplit(const std::string& file, const fs::path& target, const fc::Guid& png)
{
    const double start = Clock::now();
    TGPImage image(file);
    const std::uint32_t count = image.GetFrameCount(FrameDimensionTime);
    const std::string folder = fc::splitFolderFor(file, target.string());
    fs::create_directory(folder);
    for (std::uint32_t k = 0; k < count; ++k) {
        image.SelectActiveFrame(FrameDimensionTime, k);
        if (image.Save(folder + "/" + std::to_string(k) + ".png", png) != fc::Status::Ok) {
            std::fprintf(stderr, "bench-split-order: %s: %s\n", file.c_str(), image.errorText().c_str());
            std::exit(1);
        }
    }
    return Clock::now() - start;
}

} // namespace

int main(int argc, char* argv[])
{
    int reps = 3;
    bool compose = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--reps" && i + 1 < argc)
            reps = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--compose-only")
            compose = true;
        else
            files.push_back(arg);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: bench-split-order FILE... [--reps N] [--compose-only]\n");
        return 2;
    }
    fc::Guid png;
    UnitCommon::FindEncoderByMimeType(u"image/png", png);
    const fs::path work = fs::temp_directory_path() / ("bench-split-order-" + std::to_string(::getpid()));

    std::printf("%-34s %7s %10s %10s %8s\n", "file", "frames", "reverse s", "forward s", "rev/fwd");
    for (const std::string& file : files) {
        std::vector<double> reverse, forward;
        for (int r = 0; r < reps; ++r) {
            // Alternate the order so that neither side always runs with a warm cache.
            for (int side = 0; side < 2; ++side) {
                const bool doReverse = (side == 0) == (r % 2 == 0);
                fs::remove_all(work);
                fs::create_directories(work);
                const double t = compose ? composeOnly(file, doReverse)
                                         : (doReverse ? reverseSplit(file, work, png) : forwardSplit(file, work, png));
                (doReverse ? reverse : forward).push_back(t);
            }
        }
        fs::remove_all(work);
        const std::uint32_t frames = TGPImage(file).GetFrameCount(FrameDimensionTime);
        const double rev = median(reverse), fwd = median(forward);
        std::printf("%-34s %7u %10.3f %10.3f %8.2f\n", fs::path(file).filename().c_str(), frames, rev, fwd, rev / fwd);
        std::fflush(stdout);
    }
    return 0;
}
