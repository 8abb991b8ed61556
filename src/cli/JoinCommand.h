// SPDX-License-Identifier: MIT
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace fc {

/** framecleave-cli join: frames back into one animation. Throws UsageError on a bad command line. */
int runJoin(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace fc
