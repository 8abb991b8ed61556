// SPDX-License-Identifier: MIT
#include "JoinCommand.h"

#include "CliCommon.h"
#include "export/Join.h"

#include <filesystem>
#include <system_error>

namespace fc {

namespace {

// Reads the join arguments in one pass, checks the output name, then fills a JoinInput either from
// one folder or from a list of PNG files and hands it to joinFrames. The values of --delay and
// --loop are held as optionals until the kind of input is known, because they override what a
// folder supplies but replace fixed defaults for listed files. Errors and warnings go to err, the
// closing summary to out.
std::uint32_t parseNumber(const std::string& option, const std::string& text, std::uint32_t most)
{
    // Ten digits at most keep std::stoull in range: 9999999999 converts and is then refused as
    // larger than `most`. An empty text or one with a sign is never converted.
    const bool digits = !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos;
    const unsigned long long value = digits ? std::stoull(text) : 0;
    if (!digits || value > most)
        throw UsageError{option + ": '" + text + "' is not a number from 0 to " + std::to_string(most)};
    return static_cast<std::uint32_t>(value);
}

} // namespace

int runJoin(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    std::string output;
    bool quiet = false;
    std::optional<std::uint32_t> delay;
    std::optional<std::uint32_t> loop;
    std::vector<std::string> inputs;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty argument count as inputs, and after "--" so does a name such as
        // "-q".
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            inputs.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-q" || arg == "--quiet") {
            quiet = true;
        } else if (auto file = optionValue(args, i, "-o", "--output")) {
            output = *file;
        } else if (auto ms = optionValue(args, i, "", "--delay")) {
            delay = parseNumber("--delay", *ms, 0x7FFFFFFF);
        } else if (auto plays = optionValue(args, i, "", "--loop")) {
            loop = parseNumber("--loop", *plays, 65535);
        } else if (auto limit = optionValue(args, i, "", "--limit")) {
            applyLimitOption(*limit);
        } else {
            throw UsageError{"unknown option '" + arg + "' for join"};
        }
    }
    if (output.empty())
        throw UsageError{"join needs -o OUT, the animation to write"};
    const auto format = joinFormatFor(output);
    if (!format)
        throw UsageError{"-o: '" + output + "' ends in none of .png, .apng, .webp and .gif, which choose the format"};
    if (inputs.empty())
        throw UsageError{"join needs a folder split --manifest wrote, or PNG files"};

    JoinInput input;
    std::error_code ec;
    // With the error_code overload a path that cannot be examined gives false instead of throwing,
    // so it is handled as a PNG file below.
    if (inputs.size() == 1 && std::filesystem::is_directory(inputs[0], ec)) {
        std::string error;
        if (!readFramesFolder(inputs[0], input, error)) {
            err << kProgram << ": " << shown(error) << "\n";
            return 1;
        }
        // Runs after readFramesFolder has filled the frames, so the option replaces the delay of
        // every one.
        if (delay)
            for (JoinFrame& frame : input.frames)
                frame.delayMs = *delay;
    } else {
        for (const std::string& path : inputs) {
            if (std::filesystem::is_directory(path, ec))
                throw UsageError{"'" + path + "' is a folder: give one folder alone, or PNG files"};
            // The 100 applies only when the option is absent: `--delay 0` stays 0.
            input.frames.push_back(JoinFrame{path, delay.value_or(100)});
        }
        input.plays = 0;
    }
    // Tests for presence, not value, so `--loop 0` also replaces a folder's count.
    if (loop)
        input.plays = *loop;

    const JoinResult result = joinFrames(input, output, *format, inputs, [] { return stopRequested(); });
    // The stop request matters only when the join failed: a signal that comes too late to prevent
    // the result still ends in success.
    if (!result.ok && stopRequested()) {
        err << kProgram << ": " << shown(output) << ": stopped, nothing written\n";
        return stoppedStatus();
    }
    if (!result.ok) {
        err << kProgram << ": " << shown(output) << ": " << shown(result.reason) << "\n";
        return 1;
    }
    if (!result.changedFrames.empty())
        err << kProgram << ": warning: " << shown(output) << ": " << result.changedFrames.size() << " of "
            << input.frames.size() << " frames had more than 256 colours or partial transparency and were quantized"
            << " (libimagequant), so they differ from the input: " << indexRanges(result.changedFrames) << "\n";
    if (!quiet)
        out << shown(output) << ": " << input.frames.size() << (input.frames.size() == 1 ? " frame" : " frames")
            << " joined\n";
    out.flush();
    return 0;
}

} // namespace fc
