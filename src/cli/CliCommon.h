// SPDX-License-Identifier: MIT
#pragma once

#include "BuildInfo.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the commands of framecleave-cli share: the program's name in messages, usage errors, the stop request.
namespace fc {

inline constexpr const char* kProgram = FRAMECLEAVE_CLI_NAME;

/** Thrown by a command on a bad command line; runCli() prints it with the usage and returns 2. */
struct UsageError
{
    std::string text;
};

struct SplitOptions;

/**
 * The value of option `longName` (or `shortName`) at args[i], given as "-o DIR", "-oDIR", "--output DIR" or
 * "--output=DIR", moving `i` past it; nullopt when args[i] is another option. A usage error when the value is missing.
 */
std::optional<std::string> optionValue(const std::vector<std::string>& args, std::size_t& i,
                                       const std::string& shortName, const std::string& longName);

/** The value an option's parser gave, or a usage error naming the option with the parser's reason. */
template <typename T> T parsedOption(const std::string& option, const std::optional<T>& value, const std::string& error)
{
    if (!value)
        throw UsageError{option + ": " + error};
    return *value;
}

/**
 * Takes args[i] into `options` when it is one of the options that choose frames (--frames, --at, --every, --fps,
 * --unique), moving `i` past its value; false for any other argument. Usage errors for values that do not parse.
 */
bool parseSelectionOption(const std::vector<std::string>& args, std::size_t& i, SplitOptions& options);

/** Lets a stop request also end a file read in progress (a pipe that never closes). */
void watchCliStopDuringReads();

/**
 * Applies "--limit NAME=VALUE" (`text` is NAME=VALUE) to the limits every load of this run takes
 * (setDefaultImageLimits); a usage error for a limit that is not valid.
 */
void applyLimitOption(const std::string& text);

/** True once Ctrl-C, SIGTERM or a caller asked the run to stop. */
bool stopRequested();

/** The exit status of a run that a stop request ended: 128 + the signal, as a shell reports a killed program. */
int stoppedStatus();

/** Frame indexes as messages list them, sorted and joined into runs: "0-4, 7, 9-12". */
std::string indexRanges(std::vector<std::uint32_t> indexes);

/** A file or folder name as a message shows it: one line, no terminal controls. JSON keeps the exact bytes. */
std::string shown(const std::string& path);

} // namespace fc
