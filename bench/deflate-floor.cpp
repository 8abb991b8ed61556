// SPDX-License-Identifier: MIT
// The deflate floor of a split: deflate alone (libdeflate, or zlib where the encoder picks it) over exactly the
// filtered rows the PNG encoder hands it, at the level it picks, for every frame of each file. What `split` costs
// beyond this is reading, composing, indexing, filtering and writing.
//
//   bench-deflate-floor [--threads N] [--reps N] [--levels LO-HI] FILE...
//
// Prints per file, in CPU seconds of one thread (per frame the least of REPS runs, default 3: CPU time, which the
// neighbours on a shared machine inflate far less than wall time, and its least, which they inflate least):
// - encode1_s: the whole PNG encoder (indexing, filtering, deflate, chunks) over every frame;
// - floor1_s: deflate alone over the same filtered rows at the same level, the floor of `split -j 1`;
// - floorN_s: that divided by N (default: every core), the floor of `split` were the work shared perfectly;
// - ratio: encode1_s / floor1_s; and the compressed bytes.
// With --levels, then one line per libdeflate level LO to HI (0 to 12) over the same rows of every frame: its CPU
// seconds and bytes, so a change of the encoder's level is weighed in both at once (PNG bytes are these plus the
// chunks, the same at every level).
// Frames are composed before their clocks start; the filtered rows are held in memory.
#include "encode/PngEncoder.h"
#include "encode/PngWriter.h"
#include "imaging/TGPImage.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

double threadCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

/** One thread's deflater: a compressor per level and an output area, made before the clock starts. */
class Deflater
{
public:
    explicit Deflater(std::size_t largest)
        : m_out(largest + largest / 8 + 4096)
    { }
    ~Deflater()
    {
        for (auto* c : m_compressors)
            libdeflate_free_compressor(c);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void prepare(const fc::png::DeflateInput& input)
    {
        if (input.deflater == fc::png::Deflater::Libdeflate && !m_compressors[std::size_t(input.level)])
            m_compressors[std::size_t(input.level)] = libdeflate_alloc_compressor(input.level);
    }

    /** Compressed bytes, 0 on failure. */
    std::size_t deflate(const fc::png::DeflateInput& input)
    {
        if (input.deflater == fc::png::Deflater::Libdeflate) {
            return libdeflate_zlib_compress(m_compressors[std::size_t(input.level)], input.rows.data(),
                                            input.rows.size(), m_out.data(), m_out.size());
        }
        z_stream z{};
        const int strategy = input.deflater == fc::png::Deflater::ZlibFiltered ? Z_FILTERED : Z_DEFAULT_STRATEGY;
        if (deflateInit2(&z, input.level, Z_DEFLATED, 15, 8, strategy) != Z_OK)
            return 0;
        z.next_in = const_cast<Bytef*>(input.rows.data());
        z.avail_in = static_cast<uInt>(input.rows.size());
        z.next_out = m_out.data();
        z.avail_out = static_cast<uInt>(m_out.size());
        const std::size_t bytes = ::deflate(&z, Z_FINISH) == Z_STREAM_END ? z.total_out : 0;
        deflateEnd(&z);
        return bytes;
    }

private:
    std::vector<std::uint8_t> m_out;
    libdeflate_compressor* m_compressors[13] = {};
};

/**
 * Every frame of the file as the split's encoder would deflate it, and the CPU seconds of the whole encoder over
 * them (per frame the least of `reps` runs, right after the frame is composed, as `split -j 1` encodes it); false
 * with a message when the file cannot load.
 */
bool captureFrames(const std::string& file, int reps, std::vector<fc::png::DeflateInput>& frames, double& encodeSeconds)
{
    TGPImage image(file);
    const std::uint32_t count = image.GetFrameCount(FrameDimensionTime);
    if (count == 0) {
        std::fprintf(stderr, "bench-deflate-floor: %s: %s\n", file.c_str(), image.errorText().c_str());
        return false;
    }
    std::vector<std::uint8_t> png;
    std::string error;
    encodeSeconds = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (image.SelectActiveFrame(FrameDimensionTime, i) != fc::Status::Ok)
            continue;
        double least = 1e30;
        for (int r = 0; r < reps; ++r) {
            const double c0 = threadCpu();
            fc::encodePng(image.activeFrame(), png, error);
            least = std::min(least, threadCpu() - c0);
        }
        encodeSeconds += least;
        fc::png::DeflateInput input;
        fc::png::Options options;
        options.capture = &input;
        if (fc::png::encode(image.activeFrame(), png, error, options))
            frames.push_back(std::move(input));
    }
    return true;
}

/**
 * CPU seconds of one thread to deflate every frame (per frame the least of `reps`), each at its own level or, when
 * `level` is given, with libdeflate at that level; `bytes` receives the compressed total.
 */
double deflateAll(Deflater& deflater, const std::vector<fc::png::DeflateInput>& frames, std::size_t largest, int reps,
                  int level, std::size_t& bytes)
{
    // Each frame is copied to one buffer before its clock starts, so its rows are as hot in the cache as the
    // split's, which deflates them right after filtering.
    fc::png::DeflateInput hot;
    hot.rows.reserve(largest);
    double seconds = 0;
    bytes = 0;
    for (const auto& f : frames) {
        hot.rows.assign(f.rows.begin(), f.rows.end());
        hot.deflater = level < 0 ? f.deflater : fc::png::Deflater::Libdeflate;
        hot.level = level < 0 ? f.level : level;
        deflater.prepare(hot);
        double least = 1e30;
        std::size_t compressed = 0;
        for (int r = 0; r < reps; ++r) {
            const double c0 = threadCpu();
            compressed = deflater.deflate(hot);
            least = std::min(least, threadCpu() - c0);
        }
        seconds += least;
        bytes += compressed;
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    int reps = 3;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    int lowest = -1;
    int highest = -1;
    std::vector<std::string> args(argv + 1, argv + argc);
    while (args.size() >= 2 && (args[0] == "--reps" || args[0] == "--threads" || args[0] == "--levels")) {
        if (args[0] == "--levels") {
            if (std::sscanf(args[1].c_str(), "%d-%d", &lowest, &highest) != 2 || lowest < 0 || highest > 12
                || lowest > highest) {
                std::fprintf(stderr, "bench-deflate-floor: --levels takes LO-HI within 0-12\n");
                return 2;
            }
            args.erase(args.begin(), args.begin() + 2);
            continue;
        }
        const int value = std::max(1, std::stoi(args[1]));
        if (args[0] == "--reps")
            reps = value;
        else
            threads = static_cast<unsigned>(value);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) {
        std::fprintf(stderr, "usage: bench-deflate-floor [--threads N] [--reps N] [--levels LO-HI] FILE...\n");
        return 2;
    }
    std::printf("%-32s %7s %9s %9s %9s %6s %12s\n", "file", "frames", "encode1_s", "floor1_s", "floorN_s", "ratio",
                "bytes");
    int failed = 0;
    for (const std::string& file : args) {
        std::vector<fc::png::DeflateInput> frames;
        double encodeSeconds = 0;
        if (!captureFrames(file, reps, frames, encodeSeconds)) {
            ++failed;
            continue;
        }
        std::size_t largest = 0;
        for (const auto& f : frames)
            largest = std::max(largest, f.rows.size());
        Deflater deflater(largest);
        std::size_t bytes = 0;
        const double floorSeconds = deflateAll(deflater, frames, largest, reps, -1, bytes);
        const std::string name = file.substr(file.find_last_of('/') + 1);
        std::printf("%-32s %7zu %9.3f %9.3f %9.3f %6.2f %12zu\n", name.c_str(), frames.size(), encodeSeconds,
                    floorSeconds, floorSeconds / threads, encodeSeconds / floorSeconds, bytes);
        std::fflush(stdout);
        for (int level = lowest; lowest >= 0 && level <= highest; ++level) {
            std::size_t levelBytes = 0;
            const double seconds = deflateAll(deflater, frames, largest, reps, level, levelBytes);
            std::printf("  libdeflate %2d %28.3f %16zu %+6.2f%%\n", level, seconds, levelBytes,
                        100.0 * (double(levelBytes) - double(bytes)) / double(bytes));
            std::fflush(stdout);
        }
    }
    return failed ? 1 : 0;
}
