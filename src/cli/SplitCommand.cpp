// SPDX-License-Identifier: MIT
#include "SplitCommand.h"

#include "CliCommon.h"
#include "ProgressBar.h"
#include "fileio/PathText.h"
#include "imaging/TGPImage.h"
#include "split/OutputGuard.h"
#include "split/SplitEngine.h"
#include "split/SplitOptions.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace fc {

namespace {

// Parses the split command line, may count frames ahead for the progress bar, then splits the
// files one after another with a single SplitEngine. For each file the OutputGuard is asked first,
// splitForward then feeds the bar, and the bar is cleared before reportResult prints the outcome.
// Its verdict sets the failed or stopped flag, from which the exit status is made. Usage errors
// throw before the output folder is prepared; a file's failure lets the run go on, a stop ends it.
unsigned parseJobs(const std::string& text)
{
    unsigned long value = 0;
    std::size_t used = 0;
    try {
        // std::stoul would accept a sign and wrap "-1" to a huge value, so signed text is not
        // converted and `used` stays 0.
        if (!text.empty() && text[0] != '-' && text[0] != '+')
            value = std::stoul(text, &used);
    } catch (const std::exception&) {
        // Text without digits or out of range makes std::stoul throw; with `used` at 0 the check
        // below refuses it like other bad input.
        used = 0;
    }
    // Comparing `used` with the length refuses trailing characters: "4x" converts to 4 but uses
    // only 1 of 2.
    if (used == 0 || used != text.size() || value == 0 || value > 1024)
        throw UsageError{"'" + text + "' is not a thread count (1 to 1024)"};
    return static_cast<unsigned>(value);
}

bool isRegularFile(const std::string& path)
{
    std::error_code ec;
    // The error_code overload turns a missing or unreachable path into false instead of an
    // exception.
    return std::filesystem::is_regular_file(path, ec);
}

bool isTerminal(const std::ostream& err)
{
    // isatty speaks only for the process's stderr, so the stream must be std::cerr itself; a
    // string stream passed as err gets no bar.
    return &err == &std::cerr && ::isatty(STDERR_FILENO) == 1;
}

/** What the split command line asks for. */
struct SplitArgs
{
    std::string outputDir = ".";
    // 0 stands for no -j given; it cannot come from the command line, as parseJobs refuses it.
    unsigned jobs = 0;
    bool quiet = false;
    SplitOptions options;
    std::vector<std::string> files;
};

SplitArgs parseSplitArgs(const std::vector<std::string>& args)
{
    SplitArgs parsed;
    // A reference into `parsed`, so what the options set below is part of the returned value.
    SplitOptions& options = parsed.options;
    std::string error;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            parsed.files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-q" || arg == "--quiet") {
            parsed.quiet = true;
        } else if (auto dir = optionValue(args, i, "-o", "--output")) {
            if (dir->empty())
                throw UsageError{"the output folder is empty"};
            parsed.outputDir = *dir;
        } else if (auto count = optionValue(args, i, "-j", "--jobs")) {
            parsed.jobs = parseJobs(*count);
        } else if (auto limit = optionValue(args, i, "", "--limit")) {
            applyLimitOption(*limit);
        } else if (arg == "--pad") {
            options.pad = true;
        } else if (arg == "--manifest") {
            options.manifest = true;
        } else if (parseSelectionOption(args, i, options)) {
        } else if (auto name = optionValue(args, i, "", "--name")) {
            options.name = parsedOption("--name", NameTemplate::parse(*name, error), error);
        } else if (auto colour = optionValue(args, i, "", "--background")) {
            options.background = parsedOption("--background", parseColour(*colour, error), error);
        } else if (auto format = optionValue(args, i, "", "--format")) {
            if (*format != "png" && *format != "webp")
                throw UsageError{"--format: '" + *format + "' is not a format (png or webp)"};
            options.format = *format == "webp" ? FrameFormat::Webp : FrameFormat::Png;
        } else {
            throw UsageError{"unknown option '" + arg + "' for split"};
        }
    }
    if (parsed.files.empty())
        throw UsageError{"split needs at least one FILE"};
    // Copied after the loop, since files and options may be mixed and the list is complete only
    // here.
    options.keep = parsed.files;
    if (const std::string conflict = selectionConflict(options); !conflict.empty())
        throw UsageError{conflict};
    return parsed;
}

/**
 * The frames the split will write over all files, for the progress bar's overall total; `counted[n]` tells
 * whether file n's frames are in it. Indexing a file reads no pixels.
 */
std::uint64_t countFrames(const SplitArgs& args, std::vector<bool>& counted)
{
    std::uint64_t total = 0;
    // A stop request ends the counting early; files not reached stay uncounted, and runSplit looks
    // at the request again before it splits anything.
    for (std::size_t n = 0; n < args.files.size() && !stopRequested(); ++n) {
        // A pipe can be read only once: its frames join the total when its split starts.
        if (!isRegularFile(args.files[n]))
            continue;
        TGPImage image(args.files[n], defaultImageLimits(), TGPImage::LoadMode::IndexOnly);
        const std::uint32_t count = image.GetFrameCount(FrameDimensionTime);
        FrameSelection chosen;
        std::string unused;
        // Adds the selected frames, not `count`, because the split writes only those. A file
        // without info or with a failed selection adds nothing.
        if (image.info() && selectFrames(args.options, *image.info(), count, chosen, unused))
            total += chosen.frames.size();
        // Set even when nothing was added, which keeps ProgressBar::update from adding this file's
        // total later.
        counted[n] = true;
    }
    return total;
}

/** One line per distinct reason frames were not written, in the order first seen. */
void reportFailedFrames(std::ostream& err, const std::string& file, const SplitResult& result)
{
    for (const auto& [reason, indexes] : groupFailures(result.failedFrames))
        err << kProgram << ": " << shown(file) << ": " << indexes.size() << " of " << result.frameCount
            << (result.frameCount == 1 ? " frame" : " frames") << " not written (" << indexRanges(indexes)
            << "): " << shown(reason) << "\n";
}

/** What one file's split came to, after its result was reported. */
enum class FileVerdict { Done, Failed, Stopped };

/** Reports one file's split as the command's lines; what it means for the run. */
FileVerdict reportResult(std::ostream& out, std::ostream& err, bool quiet, const std::string& file,
                         const SplitResult& result)
{
    FileVerdict verdict = FileVerdict::Done;
    switch (result.outcome) {
    case SplitOutcome::Unreadable:
        err << kProgram << ": " << shown(file) << ": " << shown(result.reason.text()) << "\n";
        // Returns at once, as nothing below applies to a file that was not read. With a stop
        // requested the file counts as stopped, not failed.
        return stopRequested() ? FileVerdict::Stopped : FileVerdict::Failed;
    case SplitOutcome::Cancelled:
        err << kProgram << ": " << shown(file) << ": stopped after " << result.framesWritten << " of "
            << result.frameCount << " frames\n";
        // Breaks instead of returning, so failed frames and a manifest error from before the stop
        // are still reported.
        verdict = FileVerdict::Stopped;
        break;
    case SplitOutcome::WriteErrors:
    case SplitOutcome::Complete:
        break;
    }
    bool failed = false;
    if (!result.failedFrames.empty()) {
        reportFailedFrames(err, file, result);
        failed = true;
    }
    if (result.manifestError.failed()) {
        err << kProgram << ": " << shown(file) << ": frames.json not written: " << shown(result.manifestError.text())
            << "\n";
        failed = true;
    }
    // Only a warning: `failed` is left alone, so damage by itself does not change the exit status.
    if (!result.damage.empty())
        err << kProgram << ": warning: " << shown(file) << ": damaged file, every frame that decodes was written ("
            << shown(result.damage) << ")\n";
    if (!quiet && result.outcome == SplitOutcome::Complete)
        out << shown(file) << ": " << result.framesWritten << (result.framesWritten == 1 ? " frame" : " frames")
            << " written to " << shown(result.outputFolder) << "\n";
    // Failure replaces only Done; a stopped split stays Stopped even when some of its frames
    // failed.
    if (verdict == FileVerdict::Done && failed)
        verdict = FileVerdict::Failed;
    return verdict;
}

} // namespace

int runSplit(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err)
{
    const SplitArgs args = parseSplitArgs(argv);
    const std::vector<std::string>& files = args.files;
    if (const std::string problem = prepareOutputFolder(args.outputDir); !problem.empty()) {
        err << kProgram << ": " << shown(args.outputDir) << ": " << problem << "\n";
        return 1;
    }

    const bool showBar = !args.quiet && isTerminal(err);
    std::vector<bool> counted(files.size(), false);
    // The bar shows an overall figure only for more than one file, so otherwise opening the files
    // an extra time would gain nothing.
    const std::uint64_t overallFrames = showBar && files.size() > 1 ? countFrames(args, counted) : 0;

    SplitEngine splitter(args.jobs);
    if (!splitter.threadNote().empty())
        err << kProgram << ": " << splitter.threadNote() << "\n";
    ProgressBar bar(err, showBar, files.size(), overallFrames);
    OutputGuard guard(files);
    bool failed = false;
    bool stopped = false;
    for (std::size_t n = 0; n < files.size() && !stopped; ++n) {
        const std::string& file = files[n];
        if (stopRequested()) {
            err << kProgram << ": stopped before " << shown(file) << "\n";
            stopped = true;
            break;
        }
        // The parser lets an empty argument through as a file, so it is reported here and the
        // other files still run.
        if (file.empty()) {
            err << kProgram << ": an empty file name\n";
            failed = true;
            continue;
        }
        const std::string folder = splitFolderFor(file, args.outputDir);
        // Asked before the bar is started, so the message does not land on a drawn progress line.
        if (const std::string refusal = guard.refusal(file, folder); !refusal.empty()) {
            err << kProgram << ": " << shown(file) << ": " << shown(refusal) << "\n";
            failed = true;
            continue;
        }
        // The bar numbers files from 1, while n and `counted` start at 0.
        bar.startFile(n + 1, file, counted[n]);
        const SplitResult result = splitter.splitForward(
            file, args.outputDir, [&](std::uint32_t done, std::uint32_t total) { bar.update(done, total); },
            [] { return stopRequested(); }, args.options);
        // finishFile adds this file's frames to the overall count; clear must then come before
        // reportResult, which prints to the same terminal line.
        bar.finishFile();
        bar.clear();
        // Claimed only after the split, and not for an unreadable file.
        if (result.outcome != SplitOutcome::Unreadable)
            guard.claim(file, folder);
        switch (reportResult(out, err, args.quiet, file, result)) {
        case FileVerdict::Done:
            break;
        case FileVerdict::Failed:
            failed = true;
            break;
        case FileVerdict::Stopped:
            // The break leaves only the switch; the flag in the loop condition is what ends the
            // run.
            stopped = true;
            break;
        }
    }
    out.flush();
    // A stop takes precedence over earlier failures in the exit status.
    if (stopped)
        return stoppedStatus();
    return failed ? 1 : 0;
}

} // namespace fc
