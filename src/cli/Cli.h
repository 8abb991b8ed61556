// SPDX-License-Identifier: MIT
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace fc {

/**
 * Runs framecleave-cli with `args` (without the program name); returns the exit status: 0 when everything
 * succeeded, 1 when some file failed, 2 for a usage error. A progress bar goes to stderr only when `err` is
 * std::cerr and that is a terminal.
 */
int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

/** Asks a running split to stop after the frames already handed to the encoders (safe in a signal handler). */
void requestCliStop();

/**
 * The same, on behalf of `signal`: the run then exits with 128 + signal (130 for SIGINT, 143 for SIGTERM). The
 * request holds until clearCliStop(): a signal that comes before or between the steps of a run is not lost.
 */
void requestCliStop(int signal);

/** Withdraws a stop request, for a front end (or a test) that runs several commands in one process. */
void clearCliStop();

} // namespace fc
