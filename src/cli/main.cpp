// SPDX-License-Identifier: MIT
#include "Cli.h"

#include <csignal>
#include <iostream>

namespace {

extern "C" void onInterrupt(int)
{
    // The first Ctrl-C lets the frames in flight finish, so no half-written file is left; a second one kills.
    fc::requestCliStop();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

} // namespace

int main(int argc, char* argv[])
{
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    std::ios::sync_with_stdio(false);
    return fc::runCli(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
