// SPDX-License-Identifier: MIT
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace fc {

/** Runs framecleave-cli with `args` (without the program name); returns the exit status. */
int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace fc
