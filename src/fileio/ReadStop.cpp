// SPDX-License-Identifier: MIT
#include "ReadStop.h"

namespace fc {

namespace {

std::atomic<const std::atomic<bool>*> g_readStop{nullptr};
thread_local const std::atomic<bool>* t_readStop = nullptr;

} // namespace

void setReadStopFlag(const std::atomic<bool>* flag)
{
    g_readStop = flag;
}

void setThreadReadStopFlag(const std::atomic<bool>* flag)
{
    t_readStop = flag;
}

bool readStopRequested()
{
    const std::atomic<bool>* flag = g_readStop.load();
    return (flag != nullptr && flag->load()) || (t_readStop != nullptr && t_readStop->load());
}

} // namespace fc
