// SPDX-License-Identifier: MIT
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace fc {

/** framecleave-cli sheet: one contact sheet (PNG and JSON) per file. Throws UsageError on a bad command line. */
int runSheet(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace fc
