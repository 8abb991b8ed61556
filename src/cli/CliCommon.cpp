// SPDX-License-Identifier: MIT
#include "CliCommon.h"

#include "Cli.h"
#include "fileio/PathText.h"
#include "fileio/ReadStop.h"
#include "imaging/Limits.h"
#include "split/SplitOptions.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <system_error>

namespace fc {

namespace {

// Holds the stop request as two atomics that a signal handler sets and the commands poll, next to
// the option parsing and message formatting the commands share. The parsers take the argument
// index by reference and throw UsageError on bad values, which runCli() turns into output.
std::atomic<bool> g_stopRequested{false};
std::atomic<int> g_stopSignal{SIGINT};
// Only lock-free atomics may be touched in a signal handler, so a platform without them must fail
// to build.
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

} // namespace

std::optional<std::string> optionValue(const std::vector<std::string>& args, std::size_t& i,
                                       const std::string& shortName, const std::string& longName)
{
    const std::string& arg = args[i];
    auto next = [&]() -> std::string {
        if (i + 1 >= args.size())
            throw UsageError{"option '" + arg + "' needs a value"};
        // Leaves i on the value itself; the caller's loop increment then steps past it.
        return args[++i];
    };
    if ((!shortName.empty() && arg == shortName) || arg == longName)
        return next();
    // "-j4" gives "4". An equals sign is not special here: "-o=x" gives "=x".
    if (!shortName.empty() && arg.size() > 2 && arg.compare(0, 2, shortName) == 0 && arg[1] != '-')
        return arg.substr(2);
    if (arg.compare(0, longName.size() + 1, longName + "=") == 0)
        return arg.substr(longName.size() + 1);
    return std::nullopt;
}

// Trying the options in turn works because optionValue() moves i only when it matches.
bool parseSelectionOption(const std::vector<std::string>& args, std::size_t& i, SplitOptions& options)
{
    std::string error;
    if (args[i] == "--unique") {
        options.unique = true;
    } else if (auto list = optionValue(args, i, "", "--frames")) {
        options.frames = parsedOption("--frames", FrameList::parse(*list, error), error);
    } else if (auto times = optionValue(args, i, "", "--at")) {
        options.at = parsedOption("--at", TimeList::parse(*times, error), error);
    } else if (auto rate = optionValue(args, i, "", "--fps")) {
        options.fps = parsedOption("--fps", FrameRate::parse(*rate, error), error);
    } else if (auto step = optionValue(args, i, "", "--every")) {
        const std::string& text = *step;
        // Nine digits at most, so stoul cannot throw and 999999999 fits 32 bits. Anything else
        // becomes 0 and shares the error for a step of 0.
        const bool digits
            = !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
        options.every = digits ? static_cast<std::uint32_t>(std::stoul(text)) : 0;
        if (options.every == 0)
            throw UsageError{"--every: '" + text + "' is not a frame step (1 or more)"};
    } else {
        return false;
    }
    return true;
}

bool stopRequested()
{
    return g_stopRequested.load();
}

int stoppedStatus()
{
    return 128 + g_stopSignal.load();
}

// {7, 1, 0, 2} gives "0-2, 7". A repeated index starts a new run, so {3, 3} gives "3, 3".
std::string indexRanges(std::vector<std::uint32_t> indexes)
{
    std::sort(indexes.begin(), indexes.end());
    std::string text;
    for (std::size_t i = 0; i < indexes.size();) {
        std::size_t j = i;
        while (j + 1 < indexes.size() && indexes[j + 1] == indexes[j] + 1)
            ++j;
        text += (text.empty() ? "" : ", ") + std::to_string(indexes[i]);
        if (j > i)
            text += "-" + std::to_string(indexes[j]);
        i = j + 1;
    }
    return text;
}

std::string shown(const std::string& path)
{
    return escapeControls(path);
}

void applyLimitOption(const std::string& text)
{
    // Starting from the current limits lets several --limit options add up; they are stored only
    // after the text has parsed.
    ImageLimits limits = defaultImageLimits();
    std::string error;
    if (!parseLimit(text, limits, error))
        throw UsageError{"--limit: " + error};
    setDefaultImageLimits(limits);
}

void watchCliStopDuringReads()
{
    setReadStopFlag(&g_stopRequested);
}

void requestCliStop()
{
    requestCliStop(SIGINT);
}

void requestCliStop(int signal)
{
    // The signal goes first, so whoever sees the flag set also finds the right signal for
    // stoppedStatus().
    g_stopSignal = signal;
    g_stopRequested = true;
}

void clearCliStop()
{
    g_stopRequested = false;
    g_stopSignal = SIGINT;
}

} // namespace fc
