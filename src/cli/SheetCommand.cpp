// SPDX-License-Identifier: MIT
#include "SheetCommand.h"

#include "CliCommon.h"
#include "export/Sheet.h"
#include "split/OutputGuard.h"

namespace fc {

namespace {

// Collects the sheet options, prepares the output folder, then calls writeSheet for one file after
// another. A bad command line throws before the folder is prepared. After that, a file that fails
// is reported and the run goes on to the next, ending with status 1, while a stop request ends the
// run with stoppedStatus.
std::uint32_t parseCount(const std::string& option, const std::string& text, std::uint32_t least)
{
    // Nine digits at most mean that the largest value, 999999999, fits in 32 bits, so the cast
    // below loses nothing.
    const bool digits = !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
    const std::uint32_t value = digits ? static_cast<std::uint32_t>(std::stoul(text)) : 0;
    // The lower bound differs by option: 0 is refused for --columns, where `least` is 1, but
    // accepted for --padding.
    if (!digits || value < least)
        throw UsageError{option + ": '" + text + "' is not a number of " + std::to_string(least) + " or more"};
    return value;
}

} // namespace

int runSheet(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    std::string outputDir = ".";
    bool quiet = false;
    SheetOptions options;
    std::vector<std::string> files;
    std::string error;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Empty arguments and a lone "-" are taken as files; after "--" everything is, even a name
        // that starts with a dash.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-q" || arg == "--quiet") {
            quiet = true;
        } else if (auto dir = optionValue(args, i, "-o", "--output")) {
            if (dir->empty())
                throw UsageError{"the output folder is empty"};
            outputDir = *dir;
        } else if (auto limit = optionValue(args, i, "", "--limit")) {
            applyLimitOption(*limit);
        } else if (auto columns = optionValue(args, i, "", "--columns")) {
            options.columns = parseCount("--columns", *columns, 1);
        } else if (auto padding = optionValue(args, i, "", "--padding")) {
            options.padding = parseCount("--padding", *padding, 0);
        } else if (auto colour = optionValue(args, i, "", "--background")) {
            options.background = parsedOption("--background", parseColour(*colour, error), error);
        } else if (parseSelectionOption(args, i, options.selection)) {
        } else {
            throw UsageError{"unknown option '" + arg + "' for sheet"};
        }
    }
    if (files.empty())
        throw UsageError{"sheet needs at least one FILE"};
    // Checked after the loop because the selection options may come in any order and are complete
    // only here.
    if (const std::string conflict = selectionConflict(options.selection); !conflict.empty())
        throw UsageError{conflict};
    // An empty string means that the folder is ready; otherwise the text is the reason, and no
    // file is tried.
    if (const std::string problem = prepareOutputFolder(outputDir); !problem.empty()) {
        err << kProgram << ": " << shown(outputDir) << ": " << problem << "\n";
        return 1;
    }
    bool failed = false;
    for (const std::string& file : files) {
        // Looked at before each file, so a stop between two sheets starts no further one.
        if (stopRequested()) {
            err << kProgram << ": stopped before " << shown(file) << "\n";
            return stoppedStatus();
        }
        const SheetResult result = writeSheet(file, outputDir, options, files, [] { return stopRequested(); });
        if (!result.ok) {
            // A failure while a stop is requested is taken as the stop itself: the reason is not
            // printed and the remaining files are left.
            if (stopRequested())
                return stoppedStatus();
            err << kProgram << ": " << shown(file) << ": " << shown(result.reason) << "\n";
            // Only remembered, so that one bad file does not keep the others from being written.
            failed = true;
            continue;
        }
        if (!quiet)
            out << shown(file) << ": " << result.cells.size() << (result.cells.size() == 1 ? " frame" : " frames")
                << " in " << result.columns << (result.columns == 1 ? " column" : " columns") << " written to "
                << shown(result.pngPath) << "\n";
    }
    out.flush();
    return failed ? 1 : 0;
}

} // namespace fc
