// SPDX-License-Identifier: MIT
// The window's split (last frame first, through the engine, no window) against the command line's forward split,
// alternating, in one run:
//
//   bench-split-live [--reps N] [--threads N] OUT_DIR FILE...
//
// Prints per file the medians of: forward (the CLI's engine call), backward total, backward's first frame on disk
// (from the call), and the process CPU seconds of each, with backward / forward ratios.
#include "imaging/CurrentAnimation.h"
#include "split/SplitEngine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

double wall()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpu()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    int reps = 3;
    unsigned threads = 0;
    std::vector<std::string> args(argv + 1, argv + argc);
    while (args.size() >= 2 && (args[0] == "--reps" || args[0] == "--threads")) {
        const int value = std::max(0, std::stoi(args[1]));
        if (args[0] == "--reps")
            reps = std::max(1, value);
        else
            threads = static_cast<unsigned>(value);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench-split-live [--reps N] [--threads N] OUT_DIR FILE...\n");
        return 2;
    }
    const fs::path out = args[0];
    std::printf("%-28s %8s %8s %6s %8s %6s %8s %8s %6s\n", "file", "fwd_s", "back_s", "ratio", "first_s", "share",
                "fwd_cpu", "back_cpu", "ratio");
    fc::SplitEngine engine(threads);
    for (std::size_t f = 1; f < args.size(); ++f) {
        const std::string& file = args[f];
        std::vector<double> fwd, back, first, fwdCpu, backCpu;
        for (int r = 0; r < reps; ++r) {
            fs::remove_all(out);
            fs::create_directories(out);
            double t0 = wall(), c0 = cpu();
            engine.splitForward(file, out.string());
            fwd.push_back(wall() - t0);
            fwdCpu.push_back(cpu() - c0);

            fs::remove_all(out);
            fs::create_directories(out);
            fc::CurrentAnimation animation;
            fc::SplitHooks hooks;
            double firstAt = 0;
            int frames = 0;
            hooks.frameProgress = [&](const std::string&) {
                if (++frames == 2)
                    firstAt = wall();
            };
            hooks.idle = [] {};
            t0 = wall();
            c0 = cpu();
            engine.splitBackward(animation, file, out.string(), hooks);
            back.push_back(wall() - t0);
            backCpu.push_back(cpu() - c0);
            first.push_back(firstAt - t0);
        }
        const double fw = median(fwd), bw = median(back), fi = median(first);
        std::printf("%-28s %8.3f %8.3f %6.2f %8.3f %6.2f %8.3f %8.3f %6.2f\n",
                    fs::path(file).filename().string().c_str(), fw, bw, bw / fw, fi, fi / fw, median(fwdCpu),
                    median(backCpu), median(backCpu) / median(fwdCpu));
        std::fflush(stdout);
    }
    fs::remove_all(out);
    return 0;
}
