// SPDX-License-Identifier: MIT
#include "CliCommon.h"

#include "Cli.h"
#include "fileio/PathText.h"
#include "fileio/ReadStop.h"
#include "imaging/Limits.h"

#include <atomic>
#include <csignal>

namespace fc {

namespace {

std::atomic<bool> g_stopRequested{false};
std::atomic<int> g_stopSignal{SIGINT};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

} // namespace

bool stopRequested()
{
    return g_stopRequested.load();
}

int stoppedStatus()
{
    return 128 + g_stopSignal.load();
}

std::string shown(const std::string& path)
{
    return escapeControls(path);
}

void applyLimitOption(const std::string& text)
{
    ImageLimits limits = defaultImageLimits();
    std::string error;
    if (!parseLimit(text, limits, error))
        throw UsageError{"--limit: " + error};
    setDefaultImageLimits(limits);
}

void watchCliStopDuringReads()
{
    setReadStopFlag(&g_stopRequested);
}

void requestCliStop()
{
    requestCliStop(SIGINT);
}

void requestCliStop(int signal)
{
    g_stopSignal = signal;
    g_stopRequested = true;
}

void clearCliStop()
{
    g_stopRequested = false;
    g_stopSignal = SIGINT;
}

} // namespace fc
