// SPDX-License-Identifier: MIT
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace fc {

/**
 * framecleave-cli info: `args` are the command's options and files. Returns 0, 1 when some file could not be
 * read, or 128 + signal when stopped; throws UsageError on a bad command line.
 */
int runInfo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace fc
