// SPDX-License-Identifier: MIT
// Decode + compose speed and peak memory of TGPImage, selecting every frame forward and/or backward.
//
//   bench-gif-decode FILE [forward|backward|both]     (default: both)
//   bench-gif-decode FILE lzw [REPS]                  (LZW decoding alone: ours against giflib, default 5 reps)
//
// Prints Mpixel/s (canvas pixels of the frames composed per second of the process's CPU time: the machine is
// shared, so wall time is printed too but CPU time is the figure to compare) and the process's peak resident memory.
// Peak memory is process-wide: measure "backward" alone in its own run to see the backward walk's peak.
// A peer over the same file, decoding and composing every frame: `ffmpeg -i FILE -f null -` (time it).
//
// "lzw" decodes every frame's LZW data to palette indexes, alternating our decoder (GifLzw, sub-blocks joined
// and decoded in 1 MiB chunks as GifSource does) with giflib's DGifGetLine a row at a time (what the program
// used before), and prints the median Mpixel/s (frame pixels per CPU second) of each; the indexes must match.
#include "imaging/TGPImage.h"
#ifdef FC_BENCH_GIFLIB
#include "formats/GifLzw.h"

#include <gif_lib.h>

#include <algorithm>
#include <memory>
#include <vector>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

#ifdef FC_BENCH_GIFLIB
struct Memory
{
    const std::vector<std::uint8_t>* bytes;
    std::size_t pos = 0;
};

int readMemory(GifFileType* gif, GifByteType* buffer, int length)
{
    auto* m = static_cast<Memory*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(std::size_t(length), m->bytes->size() - m->pos);
    std::memcpy(buffer, m->bytes->data() + m->pos, n);
    m->pos += n;
    return int(n);
}

/** Every frame row by row through giflib; returns a checksum of the indexes, adds the frame pixels. */
std::uint64_t giflibPass(const std::vector<std::uint8_t>& bytes, std::uint64_t& pixels)
{
    Memory memory{&bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&memory, readMemory, &error);
    if (!gif)
        return 0;
    std::uint64_t sum = 0;
    std::vector<std::uint8_t> line;
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    while (DGifGetRecordType(gif, &type) == GIF_OK && type != TERMINATE_RECORD_TYPE) {
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK)
                break;
            while (block && DGifGetExtensionNext(gif, &block) == GIF_OK) { }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) != GIF_OK)
            break;
        const int width = gif->Image.Width, height = gif->Image.Height;
        line.resize(std::size_t(width));
        for (int y = 0; y < height; ++y) {
            if (DGifGetLine(gif, line.data(), width) != GIF_OK)
                break;
            sum = sum * 31 + line[std::size_t(y) % line.size()];
        }
        pixels += std::uint64_t(width) * height;
    }
    DGifCloseFile(gif, &error);
    return sum;
}

/** The same frames through GifLzw, their sub-blocks joined into one reused buffer as GifSource does. */
std::uint64_t oursPass(const std::vector<std::uint8_t>& bytes, std::uint64_t& pixels)
{
    static const auto decoder = std::make_unique<fc::GifLzw>();
    static std::vector<std::uint8_t> data, indexes;
    const std::uint8_t* d = bytes.data();
    const std::size_t n = bytes.size();
    std::uint64_t sum = 0;
    std::size_t p = 13 + ((d[10] & 0x80) ? 3 * (std::size_t{2} << (d[10] & 7)) : 0);
    auto join = [&](bool keep) {
        while (p < n && d[p] != 0) {
            if (keep)
                data.insert(data.end(), d + p + 1, d + std::min(n, p + 1 + d[p]));
            p += 1 + d[p];
        }
        ++p;
    };
    while (p < n && d[p] != 0x3B) {
        if (d[p] == 0x21) {
            p += 2;
            join(false);
            continue;
        }
        const std::size_t width = std::size_t(d[p + 5] | d[p + 6] << 8);
        const std::size_t height = std::size_t(d[p + 7] | d[p + 8] << 8);
        const std::uint8_t flags = d[p + 9];
        p += 10 + ((flags & 0x80) ? 3 * (std::size_t{2} << (flags & 7)) : 0);
        const int codeSize = d[p++];
        data.clear();
        join(true);
        const std::size_t size = data.size();
        data.resize(size + fc::GifLzw::inputSlack);
        decoder->start(codeSize, data.data(), size);
        const std::size_t chunkRows = std::clamp<std::size_t>((std::size_t{1} << 20) / width, 1, height);
        indexes.resize(chunkRows * width + fc::GifLzw::slack);
        for (std::size_t y = 0; y < height; y += chunkRows) {
            const std::size_t rows = std::min(chunkRows, height - y);
            if (decoder->decode(indexes.data(), rows * width) < rows * width)
                break;
            for (std::size_t r = 0; r < rows; ++r)
                sum = sum * 31 + indexes[r * width + (y + r) % width];
        }
        pixels += std::uint64_t(width) * height;
    }
    return sum;
}

bool lzw(const char* file, int reps)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> ours, giflib;
    std::uint64_t sums[2] = {}, pixels = 0;
    for (int r = 0; r < reps; ++r) {
        for (int which = 0; which < 2; ++which) {
            std::uint64_t p = 0;
            const double start = cpuSeconds();
            sums[which] = which == 0 ? oursPass(bytes, p) : giflibPass(bytes, p);
            (which == 0 ? ours : giflib).push_back(cpuSeconds() - start);
            pixels = p;
        }
    }
    std::sort(ours.begin(), ours.end());
    std::sort(giflib.begin(), giflib.end());
    const double a = ours[ours.size() / 2], b = giflib[giflib.size() / 2];
    std::printf("lzw %s: %.1f Mpixel of frames; ours %.1f Mpixel/s (%.3f s), giflib %.1f Mpixel/s (%.3f s): %.2fx "
                "(medians of %d alternating runs, CPU time)%s\n",
                file, double(pixels) / 1e6, double(pixels) / a / 1e6, a, double(pixels) / b / 1e6, b, b / a, reps,
                sums[0] == sums[1] ? "" : "; INDEXES DIFFER");
    return sums[0] == sums[1];
}
#endif

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [forward|backward|both]\n", argv[0]);
        return 2;
    }
    const std::string mode = argc > 2 ? argv[2] : "both";
    if (mode == "lzw") {
#ifdef FC_BENCH_GIFLIB
        return lzw(argv[1], argc > 3 ? std::max(1, std::atoi(argv[3])) : 5) ? 0 : 1;
#else
        std::fprintf(stderr, "lzw: built without giflib (configure with BUILD_TESTING=ON)\n");
        return 2;
#endif
    }
    bool ok = true;
    if (mode == "forward" || mode == "both")
        ok = walk(argv[1], false) && ok;
    if (mode == "backward" || mode == "both")
        ok = walk(argv[1], true) && ok;
    std::printf("peak resident memory: %ld MiB\n", peakResidentKiB() / 1024);
    return ok ? 0 : 1;
}
