// SPDX-License-Identifier: MIT
// Placeholder until the command line lands.
#include "Cli.h"

namespace fc {

int runCli(const std::vector<std::string>&, std::ostream&, std::ostream& err)
{
    err << "framecleave-cli: not implemented yet\n";
    return 2;
}

} // namespace fc
