// SPDX-License-Identifier: MIT
#pragma once

#include "imaging/EncoderRegistry.h"
#include "split/SplitGif.h"
#include "split/SplitOptions.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace fc {

/**
 * The split pipeline behind every front end: frames are composed on one thread and encoded on the others (PNG; the
 * forward order also takes a plan of split options: chosen frames, names, a background, WebP, frames.json).
 *
 * Forward (the command line): the calling thread composes first to last, the encoders write each file as it is
 * done, so files appear roughly in forward order. Backward (the window): a composer thread walks once to the last
 * frame (for the batch's first file, while the user still picks the folder: beginBackward()), which is encoded first,
 * then composes stretches from the top down while the encoders work ahead and keep the PNG bytes in memory within a
 * byte budget; the calling thread takes them from the last frame to the first and writes each itself, so its loop (stop
 * test, write, pump, progress) stays on the window's thread. A file that steps back only by decoding again from its
 * start (AVIF, JPEG XL) goes in forward passes instead, each keeping the highest frames the budget holds. The stop
 * request is read while a frame is awaited and while the file loads; the composer stops at its next frame, and bytes
 * encoded ahead and not taken are dropped.
 *
 * A failure to allocate, on any thread, ends that file's split with "out of memory"; every thread is done with the
 * file before the call returns. Threads that cannot be started are done without (threadNote() says so).
 */
class SplitEngine
{
public:
    using Progress = std::function<void(std::uint32_t framesDone, std::uint32_t frameCount)>;

    /** `threads` in all, the composing thread included; 0: one per available core. */
    explicit SplitEngine(unsigned threads = 0);
    ~SplitEngine();
    SplitEngine(const SplitEngine&) = delete;
    SplitEngine& operator=(const SplitEngine&) = delete;

    /** The threads working, the composing one included (fewer than asked when some could not be started). */
    unsigned threads() const;
    /** Empty when every thread asked for started; else "only 3 of 1024 threads started: Resource ...". */
    const std::string& threadNote() const;

    /**
     * Splits one file into splitFolderFor(imagePath, targetDir), for front ends without a current animation (the
     * command line, benchmarks). Frames are composed first to last on the calling thread and encoded and written on
     * the pool (the calling thread helps when the queue is full); frame copies waiting for an encoder are bounded by
     * the thread count and by bytes. Returns when every frame is written or has failed. `cancelRequested` is tested
     * before each frame is composed; frames already handed to the encoders are still written. `options` choose
     * frames, names, pixels, format and frames.json (see SplitPlan); a file they do not fit (a frame past its end,
     * ...) comes back Unreadable with the reason, and nothing is written for it.
     */
    SplitResult splitForward(const std::string& imagePath, const std::string& targetDir, const Progress& progress = {},
                             const std::function<bool()>& cancelRequested = {}, const SplitOptions& options = {});

    /** A backward split begun before its folder is known (beginBackward()); ended, if never taken, when it goes. */
    struct BackwardStart;
    struct EndBackwardStart
    {
        void operator()(BackwardStart* start) const noexcept;
    };
    using BackwardBegun = std::unique_ptr<BackwardStart, EndBackwardStart>;

    /**
     * Begins the backward split of `imagePath` while the user still picks its folder: the file is read (into fresh
     * memory), indexed and walked to its last frame, on threads of their own and one core; nothing is encoded or
     * written, and the window's animation is untouched. Null for anything but a regular file, or where no thread
     * can be started.
     */
    BackwardBegun beginBackward(const std::string& imagePath);

    /**
     * See splitGif(): the same steps and hooks, with the frames composed and encoded ahead on other threads.
     * `begun` (from this engine's beginBackward()) is taken where it is for `imagePath` and the file is still the
     * one it read (same size, times and inode); otherwise it is ended and the file read now.
     */
    SplitResult splitBackward(CurrentAnimation& animation, const std::string& imagePath, const std::string& targetDir,
                              const SplitHooks& hooks = {}, BackwardBegun begun = {});

    /** Composes frame `index` on the calling thread for encodeInOrder(): its pixels (valid until the next call). */
    using ComposeStep = std::function<bool(std::uint32_t index, FrameView& frame)>;
    /** Takes frame `index` back, encoded (`bytes`) or not (`failure` says why), on the calling thread. */
    using TakeStep = std::function<void(std::uint32_t index, std::vector<std::uint8_t>& bytes, const Failure& failure)>;

    /**
     * Frames 0 to frameCount - 1 composed on the calling thread and encoded with `encode` on the pool, handed back
     * to `take` in ascending order, also on the calling thread (Save All Frames: its loop selects each frame and
     * writes each file itself). A frame `compose` gives no pixels for (false) is skipped; one that cannot be copied
     * for the encoders is handed back at once, out of memory. Frames composed and not yet taken are bounded by the
     * thread count. Any frame's failure fails that frame alone. False, with nothing composed, when there is no
     * memory to start.
     */
    bool encodeInOrder(std::uint32_t frameCount, EncodeFunction encode, const ComposeStep& compose,
                       const TakeStep& take);

    /** The cores this process may run on (at least 1). */
    static unsigned availableCores();

    /** Bytes of encoded frames held for the backward order at once (one stretch may exceed it). Tests shrink it. */
    void setHeldBytesBudget(std::size_t bytes);

    /** The work of the current or last backward split, counted as it is done (tests count the work after a stop). */
    struct WorkCounts
    {
        std::atomic<std::uint64_t> composed{0}; ///< frames composed by the composer, one step each
        std::atomic<std::uint64_t> encoded{0}; ///< frames encoded, also those dropped after a stop
        std::atomic<std::uint64_t> encodedAtFirstFrame{0}; ///< `encoded` when the splitting thread took its first
        std::atomic<std::uint64_t> composedAtStop{0}; ///< `composed` when the stop (or the end) reached the composer
        std::atomic<std::uint64_t> encodedAtStop{0}; ///< `encoded` then

        void reset()
        {
            composed = 0;
            encoded = 0;
            encodedAtFirstFrame = 0;
            composedAtStop = 0;
            encodedAtStop = 0;
        }
    };
    const WorkCounts& workCounts() const
    {
        return m_counts;
    }

    class Pool;
    struct Run;

private:
    std::unique_ptr<Pool> m_pool;
    std::size_t m_heldBudget;
    WorkCounts m_counts;
};

/** One file's window split begun while the user picks its folder (see SplitEngine::beginBackward()). */
struct SplitHeadStart
{
    std::unique_ptr<SplitEngine> engine;
    SplitEngine::BackwardBegun begun; ///< declared after the engine, so it ends first
};

/** Null where nothing could be begun (not a regular file, no memory, no threads). */
std::unique_ptr<SplitHeadStart> beginSplitGif(const std::string& imagePath);

/** splitGif(), taking over `headStart` where it is for this file (see SplitEngine::splitBackward()). */
SplitResult splitGif(CurrentAnimation& animation, const std::string& imagePath, const std::string& targetDir,
                     const SplitHooks& hooks, std::unique_ptr<SplitHeadStart> headStart);

} // namespace fc
