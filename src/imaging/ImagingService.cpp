// SPDX-License-Identifier: MIT
#include "ImagingService.h"

#include <atomic>

namespace fc {

namespace {
// Counts live ImagingService objects, atomically, so that isRunning can answer without access to
// an instance.
std::atomic<int> g_instances{0};
}

ImagingService::ImagingService()
{
    ++g_instances;
}

ImagingService::~ImagingService()
{
    --g_instances;
}

bool ImagingService::isRunning()
{
    return g_instances.load() > 0;
}

} // namespace fc
