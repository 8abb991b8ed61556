// SPDX-License-Identifier: MIT
// Placeholder until the split engine lands.
#include "SplitGif.h"

namespace fc {

std::string splitFolderFor(const std::string& gifPath, const std::string& targetDir)
{
    const auto slash = gifPath.rfind('/');
    return targetDir + "/Split-" + (slash == std::string::npos ? gifPath : gifPath.substr(slash + 1));
}

SplitResult splitGif(CurrentAnimation&, const std::string&, const std::string&, const SplitHooks&)
{
    SplitResult result;
    result.outcome = SplitOutcome::Unreadable;
    result.reason = "not implemented";
    return result;
}

} // namespace fc
