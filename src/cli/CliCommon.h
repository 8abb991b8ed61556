// SPDX-License-Identifier: MIT
#pragma once

#include "BuildInfo.h"

#include <string>

// What the commands of framecleave-cli share: the program's name in messages, usage errors, the stop request.
namespace fc {

inline constexpr const char* kProgram = FRAMECLEAVE_CLI_NAME;

/** Thrown by a command on a bad command line; runCli() prints it with the usage and returns 2. */
struct UsageError
{
    std::string text;
};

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

/** A file or folder name as a message shows it: one line, no terminal controls. JSON keeps the exact bytes. */
std::string shown(const std::string& path);

} // namespace fc
