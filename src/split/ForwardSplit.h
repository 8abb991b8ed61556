// SPDX-License-Identifier: MIT
#pragma once

#include "split/SplitEngine.h"
#include "split/SplitOptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace fc {

/**
 * Splits GIF files into the same folders and file names as splitGif(), for front ends without a current
 * animation (the command line, benchmarks): the split engine's forward order. Frames are composed first to last on
 * the calling thread and encoded and written on `threads` threads in all (the calling thread helps when the queue
 * is full), so files appear roughly in forward order. Frame copies waiting for an encoder are bounded by the
 * thread count and by bytes, so memory does not grow with the number of frames.
 */
class ForwardSplitter
{
public:
    /** Frames encoded and written so far of the file's total; called on the calling thread. */
    using Progress = std::function<void(std::uint32_t framesDone, std::uint32_t frameCount)>;

    /** `threads` in all, the calling thread included; 0: one per available core. */
    explicit ForwardSplitter(unsigned threads = 0);
    ~ForwardSplitter();
    ForwardSplitter(const ForwardSplitter&) = delete;
    ForwardSplitter& operator=(const ForwardSplitter&) = delete;

    /** The threads working (fewer than asked when some could not be started). */
    unsigned threads() const;
    /** Empty when every thread asked for started; else what was done instead, in plain words. */
    const std::string& threadNote() const;

    /**
     * Splits one file into splitFolderFor(gifPath, targetDir). Returns when every frame is written or has failed.
     * `cancelRequested` is tested before each frame is composed; frames already handed to the encoders are still
     * written. `options` choose frames, names, pixels, format and frames.json (see SplitPlan); a file they do not
     * fit (a frame past its end, ...) comes back Unreadable with the reason, and nothing is written for it.
     */
    SplitResult split(const std::string& gifPath, const std::string& targetDir, const Progress& progress = {},
                      const std::function<bool()>& cancelRequested = {}, const SplitOptions& options = {});

    /** The cores this process may run on (at least 1). */
    static unsigned availableCores();

private:
    std::unique_ptr<SplitEngine> m_engine;
};

} // namespace fc
