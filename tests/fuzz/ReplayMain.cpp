// SPDX-License-Identifier: MIT
// main() for a fuzz target built without libFuzzer (GCC, or clang without -DFRAMECLEAVE_FUZZ): runs each file
// named on the command line, or each file in a folder named there, through LLVMFuzzerTestOneInput once. A broken
// invariant aborts, as under libFuzzer, so every kept input is checked by an ordinary test run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool replay(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot be read\n", file.c_str());
        return false;
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::fprintf(stderr, "%s: read error\n", file.c_str());
        return false;
    }
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", file.c_str(), bytes.size());
    // A copy of exactly the input's size, so that ASan sees a read past its end as it would under libFuzzer.
    const std::vector<std::uint8_t> exact(bytes);
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <input file or folder>...\n", argv[0]);
        return 2;
    }
    int failures = 0;
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg = argv[i];
        std::error_code error;
        if (fs::is_directory(arg, error)) {
            std::vector<fs::path> files;
            for (const fs::directory_entry& entry : fs::directory_iterator(arg, error))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const fs::path& file : files) {
                failures += replay(file) ? 0 : 1;
                ++count;
            }
        } else {
            failures += replay(arg) ? 0 : 1;
            ++count;
        }
        if (error) {
            std::fprintf(stderr, "%s: %s\n", arg.c_str(), error.message().c_str());
            ++failures;
        }
    }
    std::fprintf(stderr, "%zu input(s) replayed, %d unreadable\n", count, failures);
    return failures == 0 ? 0 : 1;
}
