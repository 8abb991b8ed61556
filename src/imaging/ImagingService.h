// SPDX-License-Identifier: MIT
#pragma once

namespace fc {

/**
 * The imaging service's lifetime: alive from before the main window to after it. Image objects may only exist
 * while an instance lives. One instance at a time.
 */
class ImagingService
{
public:
    ImagingService();
    ~ImagingService();
    ImagingService(const ImagingService&) = delete;
    ImagingService& operator=(const ImagingService&) = delete;

    static bool isRunning();
};

} // namespace fc
