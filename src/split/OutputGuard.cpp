// SPDX-License-Identifier: MIT
#include "OutputGuard.h"

#include "imaging/TGPImage.h"
#include "split/SplitGif.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace fc {

namespace {

/** The frame index a file name "<index>.png" stands for (".png" in any case, as some file systems match it). */
std::optional<std::uint32_t> frameIndexOfName(const std::string& name)
{
    const std::size_t digits = name.size() >= 5 ? name.size() - 4 : 0;
    if (digits == 0 || digits > 10 || (digits > 1 && name[0] == '0'))
        return std::nullopt;
    for (std::size_t i = 0; i < digits; ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return std::nullopt;
    std::string extension = name.substr(digits);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension != ".png")
        return std::nullopt;
    const unsigned long long value = std::stoull(name.substr(0, digits));
    if (value > UINT32_MAX)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

/** The name the file at `path` really has, links resolved; empty when it cannot be told. */
std::string realName(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
        return {};
    const std::string real(resolved.get());
    return real.substr(real.rfind('/') + 1);
}

/** Whether a split of `imagePath` writes frame `index`: a file with fewer frames leaves that name alone. */
bool writesFrame(const std::string& imagePath, std::uint32_t index)
{
    struct stat info
    {
    };
    // A pipe would be used up by counting; assume the worst.
    if (::stat(imagePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return true;
    TGPImage image(imagePath, defaultImageLimits(), TGPImage::LoadMode::IndexOnly);
    return index < image.GetFrameCount(FrameDimensionTime);
}

} // namespace

std::optional<FileIdentity> fileIdentity(const std::string& path, bool followLinks)
{
    struct stat info
    {
    };
    const int status = followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (status != 0)
        return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

std::string selfOverwriteProblem(const std::string& imagePath, const std::string& folder)
{
    const std::optional<std::uint32_t> index = frameIndexOfName(realName(imagePath));
    if (!index)
        return {};
    const std::optional<FileIdentity> gif = fileIdentity(imagePath);
    // The frame replaces the folder's entry itself, so a link there leaves its target alone: lstat.
    const std::string framePath = splitFramePath(folder, *index);
    if (!gif || fileIdentity(framePath, false) != gif || !writesFrame(imagePath, *index))
        return {};
    return "frame " + std::to_string(*index) + " would overwrite the file itself (" + framePath + ")";
}

OutputGuard::OutputGuard(const std::vector<std::string>& inputs)
{
    for (const std::string& input : inputs) {
        const std::optional<std::uint32_t> index = frameIndexOfName(realName(input));
        if (!index)
            continue;
        if (const std::optional<FileIdentity> identity = fileIdentity(input))
            m_exposed.push_back({input, *identity, *index});
    }
}

std::string OutputGuard::refusal(const std::string& imagePath, const std::string& folder) const
{
    const std::optional<FileIdentity> folderIdentity = fileIdentity(folder);
    for (const Claim& claim : m_claims) {
        // The names match, or two names lead to one folder (a file system that ignores case).
        if (claim.folder == folder || (folderIdentity && claim.identity == folderIdentity))
            return "would split into the same folder as " + claim.imagePath + " (" + folder + ")";
    }
    if (!folderIdentity)
        return {};
    const std::optional<FileIdentity> self = fileIdentity(imagePath);
    for (const Exposed& exposed : m_exposed) {
        const std::string framePath = splitFramePath(folder, exposed.index);
        if (fileIdentity(framePath, false) != exposed.identity || !writesFrame(imagePath, exposed.index))
            continue;
        const std::string victim = self == exposed.identity ? std::string("the file itself") : exposed.path;
        return "frame " + std::to_string(exposed.index) + " would overwrite " + victim + " (" + framePath + ")";
    }
    return {};
}

void OutputGuard::claim(const std::string& imagePath, const std::string& folder)
{
    m_claims.push_back({folder, fileIdentity(folder), imagePath});
}

} // namespace fc
