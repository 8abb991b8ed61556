// SPDX-License-Identifier: MIT
#include "SplitGif.h"

#include "imaging/PathText.h"

#include <filesystem>
#include <new>
#include <string_view>
#include <system_error>

namespace fc {

namespace {

/** The image's last error without the generic lead, so that a front end can say "3 frames could not be written:
 *  No space left on device". */
std::string writeReason(const TGPImage& image)
{
    std::string text = image.errorText();
    constexpr std::string_view lead = "could not be written: ";
    if (text.compare(0, lead.size(), lead) == 0)
        text.erase(0, lead.size());
    return text.empty() ? std::string(statusText(image.GetLastStatus())) : text;
}

} // namespace

std::string splitFolderFor(const std::string& gifPath, const std::string& targetDir)
{
    const auto slash = gifPath.rfind('/');
    return targetDir + "/Split-" + (slash == std::string::npos ? gifPath : gifPath.substr(slash + 1));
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

SplitResult splitGif(CurrentAnimation& animation, const std::string& gifPath, const std::string& targetDir,
                     const SplitHooks& hooks)
{
    SplitResult result;
    result.outputFolder = splitFolderFor(gifPath, targetDir);
    auto progress = [&](const std::string& text) {
        if (hooks.frameProgress)
            hooks.frameProgress(text);
    };

    std::int64_t index = -1;
    try {
        const Status loadStatus = loadAnimation(animation, gifPath);
        result.frameCount = animation.FrameCount;
        if (hooks.loaded)
            hooks.loaded(animation);
        progress(totalFramesText(animation.FrameCount));
        if (result.frameCount == 0) {
            result.outcome = SplitOutcome::Unreadable;
            const TGPImage& image = *animation.CurrentImage;
            // A file cut before its first frame is damaged, not merely empty: say what is wrong with it.
            result.damage = image.damage();
            result.reason = loadStatus != Status::Ok ? image.errorText()
                            : result.damage.empty() ? std::string("the file holds no frames")
                                                    : "the file holds no frames: " + result.damage;
            return result;
        }

        // The start is taken once; a load inside the pump does not move it.
        for (index = std::int64_t(result.frameCount) - 1; index >= 0; --index) {
            if (hooks.cancelRequested && hooks.cancelRequested()) {
                result.outcome = SplitOutcome::Cancelled;
                break;
            }
            const auto frame = static_cast<std::uint32_t>(index);
            {
                // Taken afresh each pass and dropped before the pump, which may replace the image.
                TGPImage& image = *animation.CurrentImage;
                std::string reason;
                if (image.SelectActiveFrame(FrameDimensionTime, frame) != Status::Ok) {
                    // Saving now would write whichever frame is active under this frame's name.
                    result.failedFrames.push_back({frame, image.errorText()});
                } else if (!ensureSplitFolder(result.outputFolder, reason)) {
                    result.failedFrames.push_back({frame, reason});
                } else if (image.Save(splitFramePath(result.outputFolder, frame), animation.PngEncoderClsid)
                           != Status::Ok) {
                    result.failedFrames.push_back({frame, writeReason(image)});
                } else {
                    ++result.framesWritten;
                }
                if (std::string damage = image.damage(); !damage.empty())
                    result.damage = std::move(damage);
            }
            if (hooks.pump)
                hooks.pump();
            const std::int64_t total = animation.FrameCount;
            progress(frameProgressText(total - index, total));
        }
    } catch (const std::exception& e) {
        // Exhausted memory and the like end this file's split; what was written stays.
        const std::string what = dynamic_cast<const std::bad_alloc*>(&e) ? "out of memory" : e.what();
        if (index < 0) {
            result.outcome = SplitOutcome::Unreadable;
            result.reason = what;
            return result;
        }
        result.reason = "the split stopped at frame " + std::to_string(index) + ": " + what;
        for (std::int64_t rest = index; rest >= 0; --rest)
            result.failedFrames.push_back({static_cast<std::uint32_t>(rest), what});
        result.outcome = SplitOutcome::WriteErrors;
        return result;
    }
    if (result.outcome != SplitOutcome::Cancelled && !result.failedFrames.empty())
        result.outcome = SplitOutcome::WriteErrors;
    return result;
}

} // namespace fc
