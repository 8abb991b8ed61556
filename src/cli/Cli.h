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

} // namespace fc
