// SPDX-License-Identifier: MIT
// The forward run: the calling thread composes first to last, the encoders write each frame as it is done.
#include "split/EncoderPool.h"

#include "fileio/AtomicFile.h"
#include "fileio/ReadStop.h"
#include "split/FolderClaim.h"

#include <algorithm>
#include <memory>
#include <new>

namespace fc {

namespace {

/**
 * Frames composed ahead for each encoder, in bytes. Two frames each leave an encoder of small frames (100x100 takes
 * some 30 us to encode) asleep more often than needed, as waking it takes longer than the frame; 2 MB keeps it busy
 * (up to 64 such frames) and leaves larger frames at two. Worker idle time on the 100x100x5000 file: 0.06-0.10 s ->
 * 0.04-0.05 s of about 0.45 s at work.
 */
constexpr std::size_t kAheadBytes = std::size_t{2} << 20;

/** Forward: the encoders write each frame as soon as it is encoded. */
struct ForwardRun : PlannedRun
{
    using PlannedRun::PlannedRun;

    std::mutex mutex;
    std::vector<SplitFrameFailure> failures;
    std::atomic<std::uint32_t> written{0};
    std::vector<std::uint8_t> handled; ///< per frame: written or failed (each byte touched by one thread)

    void fail(std::uint32_t index, const Failure& reason)
    {
        std::lock_guard lock(mutex);
        failures.push_back({index, reason});
        handled[index] = 1;
    }

    /** Composes frame `index` in `image`; a frame that cannot be composed fails here, out of memory the file. */
    bool select(TGPImage& image, std::uint32_t index)
    {
        if (image.SelectActiveFrame(FrameDimensionTime, index) == Status::Ok)
            return true;
        if (image.GetLastStatus() == Status::OutOfMemory)
            throw std::bad_alloc();
        fail(index, image.failure());
        return false;
    }

    /** Hands frame `index`, composed in `image`, to the encoders; a repeat the plan leaves out is done at once. */
    void hand(SplitEngine::Pool& pool, SplitPlan& admitting, TGPImage& image, std::uint32_t index,
              std::vector<std::uint8_t>& png)
    {
        if (!admitting.admit(index, image.activeFrame())) {
            skipped(index);
            pool.skip(*this);
        } else {
            pool.submit(*this, index, image.activeFrame(), png, kAheadBytes);
        }
    }

    /** A frame the plan left out as a repeat: done, with nothing to write. */
    void skipped(std::uint32_t index)
    {
        handled[index] = 1;
    }

    /** The result once every thread is done with the run. */
    SplitResult& finish(SplitResult& result) noexcept
    {
        result.framesWritten = written;
        result.failedFrames = std::move(failures);
        if (!aborted) {
            if (result.outcome != SplitOutcome::Cancelled && !result.failedFrames.empty())
                result.outcome = SplitOutcome::WriteErrors;
            return result;
        }
        try {
            result.reason = reason.value();
            if (result.frameCount == 0 || handled.empty()) {
                result.outcome = SplitOutcome::Unreadable;
                return result;
            }
            result.outcome = SplitOutcome::WriteErrors;
            const auto listUnhandled = [&](std::uint32_t index) {
                if (!handled[index])
                    result.failedFrames.push_back({index, result.reason});
            };
            for (const std::uint32_t index : plan.frames())
                listUnhandled(index);
        } catch (...) {
            // Too little memory even to list them: the reason alone says it.
        }
        return result;
    }

    void deliver(std::uint32_t index, bool ok, std::vector<std::uint8_t>& png, const Failure& error) override
    {
        if (!ok) {
            fail(index, error);
            return;
        }
        std::string writeError;
        // With --fps a held frame goes to the file of each tick it is on show.
        const std::vector<std::string> targets = plan.paths(index);
        for (const std::string& target : targets) {
            if (!writeFileAtomically(target, png.data(), png.size(), writeError)) {
                fail(index, Failure{Status::WriteFailed, writeError});
                return;
            }
            ++written;
        }
        handled[index] = 1;
    }
};

/** Not one frame decoded any of the file's data: nothing of it is written. */
void failNothingDecoded(SplitResult& result)
{
    result.outcome = SplitOutcome::Unreadable;
    result.reason = Failure{Status::NothingDecodes, result.damage};
    result.failedFrames.clear();
}

/** Nothing was handed to the encoders: every frame fails for the folder's reason. */
void failEveryFrame(SplitResult& result, const SplitPlan& plan, const Failure& reason)
{
    result.outcome = SplitOutcome::WriteErrors;
    result.failedFrames.clear();
    for (const std::uint32_t index : plan.frames())
        result.failedFrames.push_back({index, reason});
}

/** frames.json after the frames, also after a stop: it lists those written. */
void writeManifestAfter(const SplitPlan& plan, SplitResult& result)
{
    bool written = false;
    try {
        std::string error;
        written = plan.writeManifest(result.failedFrames, result.damage, error);
        if (!written)
            result.manifestError = Failure{error.empty() ? Status::Unexpected : Status::WriteFailed, error};
    } catch (const std::bad_alloc&) {
        result.manifestError = Failure{Status::OutOfMemory};
    } catch (const std::exception& error) {
        result.manifestError = Failure{Status::Unexpected, error.what()};
    }
    if (!written && result.outcome != SplitOutcome::Cancelled)
        result.outcome = SplitOutcome::WriteErrors;
}

} // namespace

SplitResult SplitEngine::splitForward(const std::string& imagePath, const std::string& targetDir,
                                      const Progress& progress, const std::function<bool()>& cancelRequested,
                                      const SplitOptions& options)
{
    SplitResult result;
    SplitPlan plan(options);
    ForwardRun run(plan);
    std::vector<std::uint8_t> png;
    bool manifestDue = false;
    bool nothingDecoded = false;
    FolderClaim claim;
    try {
        result.outputFolder = splitFolderFor(imagePath, targetDir);
        // Frames go first to last (only frames held while none decoded are composed again, from the start), and
        // the encoders read a GIF's frames through their colour ids.
        TGPImage image(imagePath, defaultImageLimits(), TGPImage::LoadMode::WalkForward);
        const std::uint32_t frameCount = image.GetFrameCount(FrameDimensionTime);
        result.frameCount = frameCount;
        if (frameCount == 0) {
            result.outcome = SplitOutcome::Unreadable;
            result.reason = unreadableReason(image, image.GetLastStatus(), result.damage);
            return result;
        }
        if (!planFile(plan, imagePath, image, result))
            return result;
        const auto total = static_cast<std::uint32_t>(plan.frames().size());
        run.handled.assign(frameCount, 0);
        const auto report = [&](std::uint32_t done) {
            if (progress)
                progress(done, total);
        };
        report(0);

        manifestDue = plan.wantsManifest();

        // The folder is claimed (made, locked, rid of an earlier manifest) just before the first frame goes to it.
        std::string folderReason;
        const auto handle = [&](std::uint32_t index) {
            if (!claim.claim(result.outputFolder, imagePath, options.keep, folderReason))
                return false;
            run.hand(*m_pool, plan, image, index, png);
            return true;
        };
        const auto select = [&](std::uint32_t index) { return run.select(image, index); };
        // Frames composed while no frame has decoded any of its data show nothing of the file: they wait, and
        // are written once a later frame decodes. If none does, the file fails with nothing written.
        std::vector<std::uint32_t> held;
        bool folderFailed = false;
        for (std::uint32_t n = 0; n < total && !run.aborted && !folderFailed; ++n) {
            if (cancelRequested && cancelRequested()) {
                result.outcome = SplitOutcome::Cancelled;
                break;
            }
            const std::uint32_t index = plan.frames()[n];
            if (!select(index))
                continue;
            if (!image.anyFrameDecoded()) {
                held.push_back(index);
                continue;
            }
            if (!held.empty()) {
                // The first claim comes first of all: a refused one has handed nothing to the encoders.
                for (std::size_t k = 0; k < held.size() && !folderFailed; ++k)
                    folderFailed = select(held[k]) && !handle(held[k]);
                held.clear();
                if (folderFailed || !select(index))
                    continue;
            }
            if (!handle(index))
                folderFailed = true;
            report(m_pool->done(run));
        }
        if (folderFailed) {
            failEveryFrame(result, plan, Failure{Status::BadPath, folderReason});
            return result;
        }
        nothingDecoded = !held.empty() && result.outcome != SplitOutcome::Cancelled;
        m_pool->drain(run, report, png);
        result.damage = image.damage();
    } catch (const std::exception& error) {
        run.abortFor(error);
    } catch (...) {
        run.abort(Status::Unexpected);
    }
    // Whatever happened above, no encoder may still hold this run when it goes.
    m_pool->drain(run, {}, png);
    run.finish(result);
    if (nothingDecoded && !run.aborted) {
        failNothingDecoded(result);
        return result;
    }
    // Never into a folder this run did not claim.
    if (manifestDue && claim.claimed())
        writeManifestAfter(plan, result);
    return result;
}

} // namespace fc
