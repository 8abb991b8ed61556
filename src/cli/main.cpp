// SPDX-License-Identifier: MIT
#include "Cli.h"
#include "FdOutput.h"

#include <csignal>
#include <cstring>
#include <iostream>
#include <unistd.h>

namespace {

extern "C" void onStopSignal(int signal)
{
    // The first signal lets the frames in flight finish, so no half-written file is left; a second one kills.
    fc::requestCliStop(signal);
    struct sigaction fallback
    {
    };
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGINT, &fallback, nullptr);
    sigaction(SIGTERM, &fallback, nullptr);
}

void installSignalHandlers()
{
    struct sigaction stop
    {
    };
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    // Restarted calls are fine: reads wait on pipes in short polls and look at the request between them.
    stop.sa_flags = SA_RESTART;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    // A file-size limit or a closed pipe must fail the write that meets it (EFBIG, EPIPE) and be reported for
    // that file, not kill the process with its temporary files and the rest of the batch.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace

int main(int argc, char* argv[])
{
    installSignalHandlers();
    std::ios::sync_with_stdio(false);
    int status = 0;
    fc::FdOutput stdoutBuffer(STDOUT_FILENO);
    {
        std::ostream out(&stdoutBuffer);
        status = fc::runCli(std::vector<std::string>(argv + 1, argv + argc), out, std::cerr);
    }
    if (const int error = stdoutBuffer.close(); error != 0) {
        std::cerr << "framecleave-cli: standard output: " << std::strerror(error) << "\n";
        if (status == 0)
            status = 1;
    }
    return status;
}
