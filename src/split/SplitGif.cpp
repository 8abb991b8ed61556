// SPDX-License-Identifier: MIT
#include "SplitGif.h"

#include "fileio/PathText.h"
#include "imaging/Status.h"
#include "split/SplitEngine.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>

namespace fc {

// Starts the backward split of one file and words what front ends tell about it: the output
// folder, the progress lines and the failures grouped by reason. The text functions keep no state
// and depend only on their arguments. splitGif() builds an engine for a single call and hands it
// the animation, paths and hooks unchanged.
std::vector<FailureGroup> groupFailures(const std::vector<SplitFrameFailure>& failures)
{
    std::vector<FailureGroup> groups;
    for (const SplitFrameFailure& failure : failures) {
        // The status text alone is the key for out of memory, so detail from the single steps
        // cannot spread those failures over several groups.
        const std::string reason
            = failure.reason.status == Status::OutOfMemory ? statusText(Status::OutOfMemory) : failure.reason.text();
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.reason == reason; });
        if (group == groups.end())
            groups.push_back({reason, {failure.index}});
        else
            group->indexes.push_back(failure.index);
    }
    return groups;
}

std::string splitFolderFor(const std::string& imagePath, const std::string& targetDir)
{
    const auto slash = imagePath.rfind('/');
    return targetDir + "/Split-" + (slash == std::string::npos ? imagePath : imagePath.substr(slash + 1));
}

std::string totalFramesText(std::int64_t frameCount)
{
    return "Total " + std::to_string(frameCount) + " Frames";
}

std::string frameProgressText(std::int64_t done, std::int64_t frameCount)
{
    return std::to_string(done) + "/" + std::to_string(frameCount) + "Frame";
}

SplitResult splitGif(CurrentAnimation& animation, const std::string& imagePath, const std::string& targetDir,
                     const SplitHooks& hooks)
{
    // Only the engine's construction is inside the try: a bad_alloc there becomes an Unreadable
    // result with a frame count of 0.
    std::unique_ptr<SplitEngine> engine;
    try {
        engine = std::make_unique<SplitEngine>();
    } catch (const std::bad_alloc&) {
        SplitResult result;
        result.outcome = SplitOutcome::Unreadable;
        result.reason = Failure{Status::OutOfMemory};
        return result;
    }
    return engine->splitBackward(animation, imagePath, targetDir, hooks);
}

std::unique_ptr<SplitHeadStart> beginSplitGif(const std::string& imagePath)
{
    try {
        auto start = std::make_unique<SplitHeadStart>();
        start->engine = std::make_unique<SplitEngine>();
        start->begun = start->engine->beginBackward(imagePath);
        return start->begun ? std::move(start) : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

SplitResult splitGif(CurrentAnimation& animation, const std::string& imagePath, const std::string& targetDir,
                     const SplitHooks& hooks, std::unique_ptr<SplitHeadStart> headStart)
{
    if (!headStart || !headStart->begun)
        return splitGif(animation, imagePath, targetDir, hooks);
    return headStart->engine->splitBackward(animation, imagePath, targetDir, hooks, std::move(headStart->begun));
}

} // namespace fc
