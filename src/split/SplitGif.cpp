// SPDX-License-Identifier: MIT
#include "SplitGif.h"

#include <filesystem>
#include <new>
#include <string_view>
#include <system_error>

namespace fc {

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
    std::error_code ec;
    const std::filesystem::path path(folder);
    if (std::filesystem::is_directory(path, ec))
        return true;
    if (std::filesystem::create_directory(path, ec) || std::filesystem::is_directory(path))
        return true;
    std::error_code existsError;
    const auto status = std::filesystem::symlink_status(path, existsError);
    if (std::filesystem::exists(status))
        reason = "a file stands where the folder should be (" + folder + ")";
    else
        reason
            = "the folder " + folder + " could not be created: " + (ec ? ec.message() : std::string("unknown error"));
    return false;
}

} // namespace fc
