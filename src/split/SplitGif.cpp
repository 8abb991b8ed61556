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

std::vector<FailureGroup> groupFailures(const std::vector<SplitFrameFailure>& failures)
{
    std::vector<FailureGroup> groups;
    for (const SplitFrameFailure& failure : failures) {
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

std::string splitFramePath(const std::string& folder, std::uint32_t index)
{
    return folder + "/" + std::to_string(index) + ".png";
}

std::string totalFramesText(std::int64_t frameCount)
{
    return "Total " + std::to_string(frameCount) + " Frames";
}

std::string frameProgressText(std::int64_t done, std::int64_t frameCount)
{
    return std::to_string(done) + "/" + std::to_string(frameCount) + "Frame";
}

bool ensureSplitFolder(const std::string& folder, std::string& reason)
{
    // Every call takes an error code: a path the system refuses is this file's problem, never the program's end.
    const std::filesystem::path path(folder);
    if (std::string problem = pathLengthProblem(folder, "folder"); !problem.empty()) {
        reason = problem;
        return false;
    }
    // The frames' temporary files are the longest names written in the folder: "/.<index>.png.<8 letters>".
    constexpr std::size_t kLongestFramePart = 24;
    if (folder.size() + kLongestFramePart >= kMaxPathBytes) {
        reason = "the paths of its frames would be longer than " + std::to_string(kMaxPathBytes - 1) + " bytes";
        return false;
    }
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return true;
    if (ec && ec != std::errc::no_such_file_or_directory) {
        reason = "the folder " + folder + " cannot be used: " + pathErrorText(ec.value(), folder, "folder");
        return false;
    }
    if (std::filesystem::create_directory(path, ec))
        return true;
    std::error_code again;
    if (std::filesystem::is_directory(path, again))
        return true; // made by someone else meanwhile
    std::error_code existsError;
    const auto status = std::filesystem::symlink_status(path, existsError);
    if (!existsError && std::filesystem::exists(status)) {
        reason = "a file stands where the folder should be (" + folder + ")";
    } else {
        reason = "the folder " + folder + " could not be created: "
            + (ec ? pathErrorText(ec.value(), folder, "folder") : std::string("unknown error"));
    }
    return false;
}

SplitResult splitGif(CurrentAnimation& animation, const std::string& imagePath, const std::string& targetDir,
                     const SplitHooks& hooks)
{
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

} // namespace fc
