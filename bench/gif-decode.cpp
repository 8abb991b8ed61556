// SPDX-License-Identifier: MIT
// Decode + compose speed and peak memory of TGPImage, selecting every frame forward and/or backward.
//
//   bench-gif-decode FILE [forward|backward|both]     (default: both)
//
// Prints Mpixel/s (canvas pixels of the frames composed per second of the process's CPU time: the machine is
// shared, so wall time is printed too but CPU time is the figure to compare) and the process's peak resident memory.
// Peak memory is process-wide: measure "backward" alone in its own run to see the backward walk's peak.
// A peer over the same file, decoding and composing every frame: `ffmpeg -i FILE -f null -` (time it).
#include "imaging/TGPImage.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

namespace {

long peakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

bool walk(const char* file, bool backward)
{
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    TGPImage image{std::filesystem::path(file)};
    if (image.GetLastStatus() != fc::Status::Ok) {
        std::fprintf(stderr, "%s: %s\n", file, image.errorText().c_str());
        return false;
    }
    const std::uint32_t frames = image.GetFrameCount(FrameDimensionTime);
    std::uint64_t sum = 0;
    for (std::uint32_t k = 0; k < frames; ++k) {
        const std::uint32_t index = backward ? frames - 1 - k : k;
        image.SelectActiveFrame(FrameDimensionTime, index);
        sum += image.activeFrame().rgba[index % 64];
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpuSeconds() - cpuStart;
    const double pixels = double(frames) * image.GetWidth() * image.GetHeight();
    std::printf("%-8s %s: %u frames of %ux%u: wall %.3f s, CPU %.3f s: %.1f Mpixel/s of CPU time, %.2f ms CPU/frame "
                "(checksum %llu)\n",
                backward ? "backward" : "forward", file, frames, image.GetWidth(), image.GetHeight(), seconds, cpu,
                pixels / cpu / 1e6, cpu * 1e3 / (frames ? frames : 1), static_cast<unsigned long long>(sum));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [forward|backward|both]\n", argv[0]);
        return 2;
    }
    const std::string mode = argc > 2 ? argv[2] : "both";
    bool ok = true;
    if (mode == "forward" || mode == "both")
        ok = walk(argv[1], false) && ok;
    if (mode == "backward" || mode == "both")
        ok = walk(argv[1], true) && ok;
    std::printf("peak resident memory: %ld MiB\n", peakResidentKiB() / 1024);
    return ok ? 0 : 1;
}
