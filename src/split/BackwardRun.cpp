// SPDX-License-Identifier: MIT
// The backward run of the window's split: frames taken from the last to the first, composed and encoded ahead.
#include "split/EncoderPool.h"

#include "fileio/AtomicFile.h"
#include "fileio/ReadStop.h"
#include "split/FolderClaim.h"
#include "split/OutputGuard.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <sys/stat.h>

namespace fc {

namespace {

/**
 * Backward: a composer thread walks the file once forward to its last frame (the compositor leaves its checkpoints
 * on the way) and hands that frame to the encoders alone; once the splitting thread has taken it, the composer
 * goes down in stretches that each start at a checkpoint and run forward to the stretch above, so the encoders work
 * ahead on the frames the splitting thread takes next. Every composing step is one frame, and the stop is read
 * between steps. The PNG bytes held stay within the budget: before a stretch the composer waits while the frames
 * above it hold more.
 */
struct BackwardRun : PlannedRun
{
    struct Encoded
    {
        bool ok = false;
        std::vector<std::uint8_t> png;
        Failure error;
    };

    enum class Taken { Frame, Stopped, Ended };

    BackwardRun(const SplitPlan& plan, SplitEngine::Pool& pool, std::size_t budget, SplitEngine::WorkCounts& counts)
        : PlannedRun(plan)
        , pool(pool)
        , budget(budget)
        , counts(counts)
    { }

    ~BackwardRun() override
    {
        stop();
    }

    /** Starts the composer thread; false when it cannot be started (the frames are then composed on demand). */
    bool start() noexcept
    {
        try {
            composer = std::thread([this] { compose(); });
            return true;
        } catch (...) {
            return false;
        }
    }

    /** Asks the composer to stop at its next step, without waiting for it. */
    void halt() noexcept
    {
        {
            std::lock_guard lock(mutex);
            if (!stopping) {
                counts.composedAtStop = counts.composed.load();
                counts.encodedAtStop = counts.encoded.load();
            }
            stopping = true;
        }
        halting = true;
        // What is queued, or waits for room in the queue, would only be thrown away.
        discarding = true;
        pool.notify();
        cv.notify_all();
    }

    /** Ends the composer and every encoder's work on this run; what was encoded ahead is dropped. Never throws. */
    void stop() noexcept
    {
        halt();
        if (composer.joinable())
            composer.join();
        // Queued jobs are dropped; jobs being encoded finish, and deliver() throws their bytes away.
        discarding = true;
        pool.notify();
        std::vector<std::uint8_t> scratch;
        pool.drain(*this, {}, scratch);
    }

    void wake() override
    {
        {
            std::lock_guard lock(mutex);
        }
        cv.notify_all();
    }

    void deliver(std::uint32_t index, bool ok, std::vector<std::uint8_t>& png, const Failure& error) override
    {
        ++counts.encoded;
        std::lock_guard lock(mutex);
        if (stopping || ready.count(index) != 0)
            return;
        // A pass keeps its highest frames, from dropBelow up: one below them is encoded again by the next pass.
        if (passEnd != 0 && index < dropBelow)
            return;
        Encoded& entry = ready[index];
        entry.ok = ok;
        if (ok) {
            entry.png.swap(png);
            held += entry.png.size();
        } else {
            entry.error = error;
        }
        if (passEnd != 0)
            keepWithinBudget();
        cv.notify_all();
    }

    /**
     * Under the mutex: the lowest frames of the current pass go while the bytes held pass the budget, never the
     * pass's top frame (so every pass ends at least one frame lower) nor the frames of earlier passes.
     */
    void keepWithinBudget()
    {
        while (held > budget && !ready.empty()) {
            const auto lowest = ready.begin();
            if (lowest->first + 1 >= passEnd)
                break;
            dropBelow = std::max(dropBelow, lowest->first + 1);
            held -= lowest->second.png.size();
            ready.erase(lowest);
        }
    }

    /**
     * Frame `index`'s PNG. While it is awaited, `idle` runs every few milliseconds and the stop request is read
     * after each: Stopped then, and the frame is not taken. Ended when the run ended (aborted) without it, also when
     * the composer found another frame count than `frameCount` (the file changed).
     */
    Taken take(std::uint32_t index, std::uint32_t frameCount, const std::function<void()>& idle,
               const std::function<bool()>& stopRequested, Encoded& out)
    {
        std::unique_lock lock(mutex);
        for (;;) {
            auto found = ready.find(index);
            if (found != ready.end()) {
                out = std::move(found->second);
                ready.erase(found);
                held -= out.png.size();
                if (!topTaken) {
                    topTaken = true;
                    counts.encodedAtFirstFrame = counts.encoded.load();
                }
                lock.unlock();
                cv.notify_all();
                return Taken::Frame;
            }
            if (aborted)
                return Taken::Ended;
            if (composerFrames >= 0 && std::uint32_t(composerFrames) != frameCount) {
                lock.unlock();
                abort(Status::ReadError, "the file changed while it was split");
                return Taken::Ended;
            }
            if (aborted || (composerEnded && pool.idle(*this)))
                return Taken::Ended;
            cv.wait_for(lock, std::chrono::milliseconds(4));
            if (ready.count(index) != 0 || aborted)
                continue;
            lock.unlock();
            if (idle)
                idle();
            const bool stop = stopRequested();
            lock.lock();
            if (stop)
                return Taken::Stopped;
        }
    }

    /** True when no frame of the file decoded any of its data; known once the last frame was taken. */
    bool noFrameDecoded()
    {
        std::lock_guard lock(mutex);
        return nothingDecoded;
    }

    /** The damage the composer has seen so far. */
    std::string damageSeen()
    {
        std::lock_guard lock(mutex);
        return damage;
    }

    /** On the composer thread. */
    void compose() noexcept
    {
        pthread_setname_np(pthread_self(), "fc-compose");
        // A halt ends the composer's own indexing of a large file too.
        setThreadReadStopFlag(&halting);
        std::vector<std::uint8_t> png;
        try {
            // An image of its own over the window's bytes as soon as they are read, indexed beside the window's.
            // Nothing where the read failed or was stopped: the splitting thread sees that itself.
            FileBytes bytes;
            if (awaitBytes(bytes))
                walked = std::make_unique<TGPImage>(std::move(bytes));
            if (!walked) {
                {
                    std::lock_guard lock(mutex);
                    composerFrames = 0;
                    composerEnded = true;
                }
                cv.notify_all();
                return;
            }
            TGPImage& image = *walked;
            const bool loaded = image.GetLastStatus() == Status::Ok;
            // Over the same bytes it indexes as the window's image does, but for memory (the reason goes first).
            if (!loaded && image.GetLastStatus() == Status::OutOfMemory)
                abort(Status::OutOfMemory);
            {
                std::lock_guard lock(mutex);
                composerFrames = loaded ? std::int64_t(image.GetFrameCount(FrameDimensionTime)) : 0;
            }
            cv.notify_all();
            // A load that a stop ended composes nothing; the splitting thread reads the same request.
            if (composerFrames > 0)
                walk(image, static_cast<std::uint32_t>(composerFrames), png);
        } catch (const std::exception& error) {
            abortFor(error);
        } catch (...) {
            abort(Status::Unexpected);
        }
        {
            std::lock_guard lock(mutex);
            composerEnded = true;
        }
        cv.notify_all();
    }

    /** The file's bytes as the window's load read them (it is read once); on the loading thread. */
    void handBytes(const FileBytes& bytes) noexcept
    {
        {
            std::lock_guard lock(mutex);
            handed = bytes;
        }
        cv.notify_all();
    }

    /**
     * On the composer: waits for the bytes or the stop. True with `bytes`. A load that reads nothing ends the split
     * before any frame, and so stops the run.
     */
    bool awaitBytes(FileBytes& bytes)
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return stopping || !handed.empty(); });
        if (stopping)
            return false;
        bytes = std::move(handed);
        return true;
    }

    /** Under `lock`: until the file is planned; false when the run stops or ends first. */
    bool awaitPlan(std::unique_lock<std::mutex>& lock)
    {
        cv.wait(lock, [&] { return stopping || aborted || planned; });
        return !stopping && !aborted;
    }

    /** The file is planned: the encoders may start. */
    void planReady()
    {
        {
            std::lock_guard lock(mutex);
            planned = true;
        }
        cv.notify_all();
    }

    bool halted()
    {
        std::lock_guard lock(mutex);
        return stopping || aborted;
    }

    /** Makes frame `index` active: one composing step on a forward walk or from a checkpoint. */
    bool select(TGPImage& image, std::uint32_t index)
    {
        ++counts.composed;
        const bool ok = image.SelectActiveFrame(FrameDimensionTime, index) == Status::Ok;
        if (!ok && image.GetLastStatus() == Status::OutOfMemory)
            throw std::bad_alloc();
        if (std::string seen = image.damage(); !seen.empty()) {
            std::lock_guard lock(mutex);
            damage = std::move(seen);
        }
        return ok;
    }

    void submit(TGPImage& image, std::uint32_t index, bool selected, std::vector<std::uint8_t>& png)
    {
        if (selected) {
            pool.submit(*this, index, image.activeFrame(), png);
            return;
        }
        std::lock_guard lock(mutex);
        if (!stopping && ready.count(index) == 0) {
            Encoded& entry = ready[index];
            entry.error = image.failure();
            cv.notify_all();
        }
    }

    /**
     * For a source that steps back only by decoding again from far back (AVIF, JPEG XL): forward passes from the
     * first frame, each encoding every frame below what is done and keeping the highest that the budget holds (all
     * of them where they fit); the next pass ends where this one's kept frames begin. The top frame is the first
     * pass's last. Frames walked before the file is planned (a split begun ahead, on one core) are left to the next
     * pass, and the top frame waits for the plan.
     */
    void walkInPasses(TGPImage& image, std::uint32_t frameCount, std::vector<std::uint8_t>& png)
    {
        const std::uint32_t top = frameCount - 1;
        std::uint32_t end = frameCount;
        if (hurry) {
            // The plan is moments away: frames walked before it would only be walked again.
            std::unique_lock lock(mutex);
            if (!awaitPlan(lock))
                return;
        }
        for (;;) {
            {
                std::lock_guard lock(mutex);
                passEnd = end;
                dropBelow = 0;
            }
            for (std::uint32_t index = 0; index < end; ++index) {
                if (halted())
                    return;
                const bool selected = select(image, index);
                {
                    std::unique_lock lock(mutex);
                    if (index == top) {
                        nothingDecoded = !image.anyFrameDecoded();
                        // A walk begun ahead that reached the top first: that frame is the first one wanted.
                        if (!awaitPlan(lock))
                            return;
                    }
                    if (!planned) {
                        // Walked before the file was planned: left to the next pass.
                        dropBelow = index + 1;
                        continue;
                    }
                }
                submit(image, index, selected, png);
            }
            // Once the pass is delivered and its kept frames are taken, what it dropped is known.
            std::unique_lock lock(mutex);
            while (!stopping && !aborted && !(pool.idle(*this) && (ready.empty() || ready.rbegin()->first < dropBelow)))
                cv.wait_for(lock, std::chrono::milliseconds(4));
            if (stopping || aborted || dropBelow == 0)
                return;
            end = dropBelow;
        }
    }

    void walk(TGPImage& image, std::uint32_t frameCount, std::vector<std::uint8_t>& png)
    {
        if (image.rewindsFar()) {
            walkInPasses(image, frameCount, png);
            return;
        }
        // The first pass, to the last frame. The load composed frame 0. (Keeping copies of the frames below the
        // top to skip composing them again was measured: fresh memory for them cost more than composing.)
        const std::uint32_t top = frameCount - 1;
        bool selected = true;
        // The encoders wait for the top frame meanwhile: a core of theirs decodes the frames ahead, once the split
        // is under way (a walk begun ahead leaves that core to the window).
        bool ahead = false;
        for (std::uint32_t index = 1; index <= top; ++index) {
            if (halted())
                break;
            if (!ahead && hurry && pool.threads() > 1) {
                image.decodeAhead(true);
                ahead = true;
            }
            selected = select(image, index);
        }
        image.decodeAhead(false);
        if (halted())
            return;
        {
            // Known before the top frame can be taken: whether any frame, all composed now, decoded.
            std::lock_guard lock(mutex);
            nothingDecoded = !image.anyFrameDecoded();
        }
        {
            // Nothing is encoded before the file is planned (a walk begun ahead may end long before).
            std::unique_lock lock(mutex);
            if (!awaitPlan(lock))
                return;
        }
        submit(image, top, selected, png);
        {
            // The top frame alone: the other encoders would only slow it down, and hold bytes meanwhile.
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return stopping || aborted || topTaken; });
            if (stopping || aborted)
                return;
        }
        std::uint32_t end = top;
        const std::uint32_t spacing = image.checkpointSpacing();
        while (end > 0) {
            const std::uint32_t begin = (end - 1) / spacing * spacing;
            {
                std::unique_lock lock(mutex);
                cv.wait(lock, [&] { return stopping || aborted || held <= budget; });
                if (stopping || aborted)
                    return;
            }
            for (std::uint32_t index = begin; index < end; ++index) {
                if (halted())
                    return;
                selected = select(image, index);
                submit(image, index, selected, png);
            }
            end = begin;
        }
    }

    /**
     * The composer's image once it has ended (after stop()): walked to the top, with the compositor's checkpoints
     * down the file, where the window's own copy has none. Null where the load failed or gave another frame count.
     */
    std::unique_ptr<TGPImage> takeWalked(std::uint32_t frameCount)
    {
        if (!walked || walked->GetLastStatus() != Status::Ok || composerFrames != std::int64_t(frameCount))
            return nullptr;
        return std::move(walked);
    }

    SplitEngine::Pool& pool;
    const std::size_t budget;
    SplitEngine::WorkCounts& counts;
    std::thread composer;
    std::unique_ptr<TGPImage> walked; ///< the composer's own; its thread's alone until it has ended
    FileBytes handed; ///< the bytes handed over, until the composer takes them
    std::atomic<bool> halting{false}; ///< `stopping`, for the composer's reads
    std::atomic<bool> hurry{true}; ///< false while a split begun ahead waits for its folder: the walk uses one core

    std::mutex mutex;
    std::condition_variable cv;
    std::map<std::uint32_t, Encoded> ready;
    std::size_t held = 0; ///< bytes in `ready`
    std::int64_t composerFrames = -1; ///< the composer's own frame count, once it has loaded
    std::string damage;
    bool nothingDecoded = false;
    bool topTaken = false;
    bool planned = false;
    std::uint32_t passEnd = 0; ///< walking in passes (walkInPasses()): the current pass encodes the frames below this
    std::uint32_t dropBelow = 0; ///< and keeps those from here up
    bool stopping = false;
    bool composerEnded = false;
};

/**
 * Where no composer thread could be started: the frame composed and encoded from a copy of the file's own, loaded
 * at the first frame. False when the last frame (the first taken) finds that no frame decoded any of its data.
 */
bool encodeOwnFrame(std::unique_ptr<TGPImage>& own, const std::string& imagePath, const SplitPlan& plan,
                    std::uint32_t frame, std::uint32_t frameCount, BackwardRun::Encoded& encoded)
{
    if (!own) {
        // Read, not mapped: this copy may become the window's picture.
        own = std::make_unique<TGPImage>(imagePath, std::vector<std::uint8_t>{});
        if (own->GetLastStatus() == Status::OutOfMemory)
            throw std::bad_alloc();
    }
    if (own->SelectActiveFrame(FrameDimensionTime, frame) != Status::Ok) {
        if (own->GetLastStatus() == Status::OutOfMemory)
            throw std::bad_alloc();
        encoded.error = own->failure();
    } else if (frame + 1 == frameCount && !own->anyFrameDecoded()) {
        return false;
    } else {
        encoded.ok = encodeFrame(own->activeFrame(), encoded.png, encoded.error, plan);
    }
    return true;
}

/** Writes one taken frame into the run's folder, claimed at the first; a failure is kept with its reason. */
void writeTaken(std::uint32_t frame, const BackwardRun::Encoded& encoded, const std::string& imagePath,
                const SplitPlan& plan, FolderClaim& claim, Failure& claimFailure, SplitResult& result)
{
    std::string reason;
    if (!encoded.ok) {
        result.failedFrames.push_back({frame, encoded.error});
    } else if (claimFailure.failed()) {
        result.failedFrames.push_back({frame, claimFailure});
    } else if (!claim.claim(result.outputFolder, imagePath, {}, reason)) {
        // Refused once, refused for the run: a later frame must not slip in beside another run's.
        claimFailure = Failure{Status::BadPath, reason};
        result.failedFrames.push_back({frame, claimFailure});
    } else if (!ensureSplitFolder(result.outputFolder, reason)) {
        result.failedFrames.push_back({frame, Failure{Status::BadPath, reason}});
    } else if (!writeFileAtomically(plan.path(frame), encoded.png.data(), encoded.png.size(), reason)) {
        result.failedFrames.push_back({frame, Failure{Status::WriteFailed, reason}});
    } else {
        ++result.framesWritten;
    }
}

/** Stops the composer and its encoders; a run that ended itself gives the failure its reason, unless one is kept. */
void stopRun(BackwardRun& run, const SplitResult& result, HeldFailure& failure)
{
    run.stop();
    if (!failure.held() && run.aborted && result.outcome != SplitOutcome::Cancelled)
        failure = run.reason;
}

/** The file's damage as the composer saw it, else as the own copy or the window's copy did. */
std::string damageSeen(BackwardRun* run, const TGPImage* own, const CurrentAnimation& animation)
{
    std::string damage;
    if (run) {
        damage = run->damageSeen();
        if (own && damage.empty())
            damage = own->damage();
    }
    if (animation.CurrentImage && damage.empty())
        damage = animation.CurrentImage->damage();
    return damage;
}

/** A load that gave no frames: ended by the stop request (Cancelled), or Unreadable with the reason. */
void noFramesLoaded(const TGPImage& image, Status loadStatus, bool stopped, SplitResult& result)
{
    if (stopped && image.errorText() == readStoppedText) {
        // The stop ended the load itself (the window points the file reads at its stop request).
        result.outcome = SplitOutcome::Cancelled;
        return;
    }
    result.outcome = SplitOutcome::Unreadable;
    result.reason = unreadableReason(image, loadStatus, result.damage);
}

/**
 * The frame from the composer's encoders. False when the loop ends here: a stop read while the frame was awaited
 * (it is not written, and the composer stops at its next step), or a run that ended without the frame.
 */
bool takeComposed(BackwardRun& run, std::uint32_t frame, std::uint32_t frameCount, const std::function<void()>& idle,
                  const std::function<bool()>& stopRequested, BackwardRun::Encoded& encoded, SplitResult& result)
{
    const BackwardRun::Taken taken = run.take(frame, frameCount, idle, stopRequested, encoded);
    if (taken == BackwardRun::Taken::Stopped) {
        run.halt();
        result.outcome = SplitOutcome::Cancelled;
        return false;
    }
    if (taken == BackwardRun::Taken::Ended) {
        // Not a silent short split: the run ended without this frame, and says why.
        run.abort(Status::Unexpected, "the frame was never composed");
        return false;
    }
    return true;
}

/**
 * A failure that ended the split at frame `index` (below 0: before the first): nothing at all done makes the file
 * Unreadable; otherwise that frame and every one below it fail for the same reason.
 */
void failFromFrame(SplitResult& result, const Failure& what, std::int64_t index)
{
    result.reason = what;
    if (index < 0 && result.framesWritten == 0 && result.failedFrames.empty()) {
        result.outcome = SplitOutcome::Unreadable;
        return;
    }
    for (std::int64_t rest = std::max<std::int64_t>(index, 0); rest >= 0; --rest)
        result.failedFrames.push_back({static_cast<std::uint32_t>(rest), what});
    result.outcome = SplitOutcome::WriteErrors;
}

/**
 * The active frame is the last one handled, as if each had been selected in turn. The window's copy would compose
 * every frame up to it here after a stop part-way, and on every later jump down the file, so the copy that walked
 * the file, with its checkpoints, takes its place.
 */
void activateLastHandled(CurrentAnimation& animation, std::unique_ptr<TGPImage>& own, BackwardRun* run,
                         std::uint32_t frameCount, std::uint32_t lastHandled)
{
    if (!animation.CurrentImage)
        return;
    std::unique_ptr<TGPImage> walked = own ? std::move(own) : run ? run->takeWalked(frameCount) : nullptr;
    if (walked && walked->GetFrameCount(FrameDimensionTime) == animation.FrameCount)
        animation.CurrentImage = std::move(walked);
    if (lastHandled < animation.CurrentImage->GetFrameCount(FrameDimensionTime)) {
        // Where stepping back decodes from far back, the frame is composed when first shown, not here.
        if (animation.CurrentImage->rewindsFar())
            animation.CurrentImage->selectActiveFrameLater(lastHandled);
        else
            animation.CurrentImage->SelectActiveFrame(FrameDimensionTime, lastHandled);
    }
}

using FileStat = struct stat;

/** The file at `path` is still the one `seen` describes. */
bool sameFile(const std::string& path, const FileStat& seen)
{
    FileStat now{};
    return ::stat(path.c_str(), &now) == 0 && now.st_dev == seen.st_dev && now.st_ino == seen.st_ino
        && now.st_size == seen.st_size && now.st_mtim.tv_sec == seen.st_mtim.tv_sec
        && now.st_mtim.tv_nsec == seen.st_mtim.tv_nsec && now.st_ctim.tv_sec == seen.st_ctim.tv_sec
        && now.st_ctim.tv_nsec == seen.st_ctim.tv_nsec;
}

} // namespace

struct SplitEngine::BackwardStart
{
    std::string path;
    FileStat identity{}; ///< the file as it was before the read
    SplitPlan plan;
    std::unique_ptr<BackwardRun> run;
    bool composerRuns = false;
    AsideLoad load; ///< last: its thread hands the bytes to `run`, so it ends first

    ~BackwardStart()
    {
        if (run)
            run->halt();
    }
};

void SplitEngine::EndBackwardStart::operator()(BackwardStart* start) const noexcept
{
    delete start;
}

SplitEngine::BackwardBegun SplitEngine::beginBackward(const std::string& imagePath)
{
    try {
        BackwardBegun start(new BackwardStart);
        // A pipe or a device would be consumed by a read the user may still call off.
        if (::stat(imagePath.c_str(), &start->identity) != 0 || !S_ISREG(start->identity.st_mode))
            return {};
        start->path = imagePath;
        m_counts.reset();
        start->run = std::make_unique<BackwardRun>(start->plan, *m_pool, m_heldBudget, m_counts);
        start->run->hurry = false;
        if (!start->run->start())
            return {};
        start->composerRuns = true;
        BackwardRun& run = *start->run;
        if (!start->load.begin(imagePath, {}, [&run](const FileBytes& bytes) { run.handBytes(bytes); }))
            return {};
        return start;
    } catch (const std::exception&) {
        return {};
    }
}

SplitResult SplitEngine::splitBackward(CurrentAnimation& animation, const std::string& imagePath,
                                       const std::string& targetDir, const SplitHooks& hooks, BackwardBegun begun)
{
    SplitResult result;
    const auto progress = [&](const std::string& text) {
        if (hooks.frameProgress)
            hooks.frameProgress(text);
    };
    const auto stopRequested = [&] { return hooks.cancelRequested && hooks.cancelRequested(); };

    std::int64_t index = -1;
    std::int64_t lastHandled = -1;
    // The window's split writes `{index}.png` in PNG; the plan is the file's once it has loaded (its encoding,
    // all the composer's encoders read of it, is fixed from here on).
    BackwardBegun start;
    if (begun && begun->path == imagePath && sameFile(imagePath, begun->identity))
        start = std::move(begun);
    // Begun for another file, or for one changed since: ended, and the file read now.
    begun.reset();
    BackwardRun* run = nullptr;
    std::unique_ptr<TGPImage> own; // where no composer thread could be started
    HeldFailure failure;
    FolderClaim claim;
    Failure claimFailure;
    bool nothingDecoded = false;
    if (!start)
        m_counts.reset();
    try {
        result.outputFolder = splitFolderFor(imagePath, targetDir);
        // The file is read once: the composer opens an image of its own over the bytes the window's load reads,
        // beside it, and walks it to the last frame. A stop already requested lets the file load and show, and
        // composes nothing.
        if (start) {
            start->run->hurry = true;
            if (stopRequested())
                start->run->halt();
        } else {
            start.reset(new BackwardStart);
            if (!stopRequested()) {
                start->run = std::make_unique<BackwardRun>(start->plan, *m_pool, m_heldBudget, m_counts);
                start->composerRuns = start->run->start();
            }
        }
        run = start->run.get();
        const bool composerRuns = start->composerRuns;
        SplitPlan& plan = start->plan;
        const auto onRead = [run, composerRuns](const FileBytes& bytes) {
            if (composerRuns)
                run->handBytes(bytes);
        };
        // Read into the buffer of the image it replaces, on a thread of its own while the window stays live.
        if (!start->load.begun() && hooks.idle) {
            std::vector<std::uint8_t> room
                = animation.CurrentImage ? animation.CurrentImage->takeFileBuffer() : std::vector<std::uint8_t>();
            start->load.begin(imagePath, std::move(room), onRead);
        }
        const Status loadStatus = start->load.begun() ? start->load.finish(animation, hooks.idle, stopRequested,
                                                                           [run] {
                                                                               if (run)
                                                                                   run->halt();
                                                                           })
                                                      : loadAnimation(animation, imagePath, {}, onRead);
        result.frameCount = animation.FrameCount;
        if (hooks.loaded)
            hooks.loaded(animation);
        progress(totalFramesText(animation.FrameCount));
        if (result.frameCount == 0) {
            noFramesLoaded(*animation.CurrentImage, loadStatus, stopRequested(), result);
            return result;
        }
        if (!planFile(plan, imagePath, *animation.CurrentImage, result))
            return result;
        if (composerRuns)
            run->planReady();

        // The start is taken once; a load inside the pump does not move it.
        for (index = std::int64_t(result.frameCount) - 1; index >= 0; --index) {
            if (stopRequested()) {
                result.outcome = SplitOutcome::Cancelled;
                break;
            }
            const auto frame = static_cast<std::uint32_t>(index);
            BackwardRun::Encoded encoded;
            if (composerRuns) {
                if (!takeComposed(*run, frame, result.frameCount, hooks.idle, stopRequested, encoded, result))
                    break;
            } else {
                nothingDecoded = !encodeOwnFrame(own, imagePath, plan, frame, result.frameCount, encoded);
            }
            // The last frame comes first: when not one frame decoded, nothing of the file is written.
            if (nothingDecoded || (frame + 1 == result.frameCount && composerRuns && run->noFrameDecoded())) {
                result.outcome = SplitOutcome::Unreadable;
                result.damage = own ? own->damage() : run->damageSeen();
                result.reason = Failure{Status::NothingDecodes, result.damage};
                break;
            }
            writeTaken(frame, encoded, imagePath, plan, claim, claimFailure, result);
            lastHandled = index;
            encoded = {};
            if (hooks.pump)
                hooks.pump();
            const std::int64_t total = animation.FrameCount;
            progress(frameProgressText(total - index, total));
        }
    } catch (const std::exception& error) {
        failure.keep(error);
    } catch (...) {
        failure.keep(Status::Unexpected);
    }
    // Every thread is done with this file before anything of it goes.
    if (run)
        stopRun(*run, result, failure);

    if (lastHandled >= 0)
        activateLastHandled(animation, own, run, result.frameCount, static_cast<std::uint32_t>(lastHandled));

    try {
        result.damage = damageSeen(run, own.get(), animation);
        if (failure.held()) {
            failFromFrame(result, failure.value(), index);
            return result;
        }
    } catch (...) {
        result.outcome = SplitOutcome::WriteErrors;
        return result;
    }
    if (result.outcome != SplitOutcome::Cancelled && !result.failedFrames.empty())
        result.outcome = SplitOutcome::WriteErrors;
    return result;
}

} // namespace fc
