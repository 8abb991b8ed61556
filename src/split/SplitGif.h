// SPDX-License-Identifier: MIT
#pragma once

#include "imaging/CurrentAnimation.h"
#include "imaging/Status.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fc {

/** What the window (or another front end) lets the split do between its steps. All hooks are optional. */
struct SplitHooks
{
    /** After the loading steps: the caller shows the frame count and the frame list (the window repaints). */
    std::function<void(CurrentAnimation&)> loaded;
    /** The stop request, tested at the head of every frame pass. */
    std::function<bool()> cancelRequested;
    /** After every save: the window hands control to its event loop here. */
    std::function<void()> pump;
    /** The frame progress line: "Total %d Frames", then "k/totalFrame" after each frame. */
    std::function<void(const std::string&)> frameProgress;
    /**
     * Called every few milliseconds while the split waits for the next frame's bytes from the encoders (the window
     * keeps handling its events there). Not a pass of the loop: a stop request seen after it drops that frame.
     */
    std::function<void()> idle;
};

enum class SplitOutcome {
    Complete, ///< every frame written
    Cancelled, ///< stopped by a stop request; the frames written so far stay
    Unreadable, ///< the file could not be read or decoded; nothing written
    WriteErrors, ///< some frames could not be written (see failedFrames)
};

struct SplitFrameFailure
{
    std::uint32_t index = 0;
    Failure reason; ///< e.g. WriteFailed with "No space left on device"
};

struct SplitResult
{
    SplitOutcome outcome = SplitOutcome::Complete;
    std::uint32_t frameCount = 0;
    std::uint32_t framesWritten = 0;
    Failure reason; ///< Unreadable: why; WriteErrors: what ended the split early, if anything did
    std::string damage; ///< non-empty when the file was damaged and frames were salvaged
    std::vector<SplitFrameFailure> failedFrames; ///< WriteErrors: which frames and why
    Failure manifestError; ///< frames.json was asked for and could not be written: why
    std::string outputFolder;
};

/** Frames that failed for one reason: its words and the frames, in the order they were listed. */
struct FailureGroup
{
    std::string reason;
    std::vector<std::uint32_t> indexes;
};

/**
 * `failures` one group per reason, in the order first seen, as the command line and the window tell them: a full
 * disk fails every frame alike, and every out-of-memory failure, whatever step it came in, is one group.
 */
std::vector<FailureGroup> groupFailures(const std::vector<SplitFrameFailure>& failures);

/** targetDir + "/Split-" + the text after the last "/" of `imagePath`, joined by plain concatenation. */
std::string splitFolderFor(const std::string& imagePath, const std::string& targetDir);
/** "Total %d Frames". */
std::string totalFramesText(std::int64_t frameCount);
/** done "/" frameCount "Frame", no blanks: "1/10Frame". */
std::string frameProgressText(std::int64_t done, std::int64_t frameCount);

/**
 * Splits one GIF: loads it into `animation` (replacing its image), then saves its frames from the last to the first
 * as <index>.png in splitFolderFor(), leaving the last one saved active. The folder is tested (and made, one level)
 * in every pass. The frames are composed from the file by the split engine on threads of their own and encoded
 * ahead; `animation.CurrentImage` is taken afresh after the loop and no reference to it is held across the pump.
 */
SplitResult splitGif(CurrentAnimation& animation, const std::string& imagePath, const std::string& targetDir,
                     const SplitHooks& hooks = {});

} // namespace fc
