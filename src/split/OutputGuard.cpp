// SPDX-License-Identifier: MIT
#include "OutputGuard.h"

#include "fileio/PathText.h"
#include "imaging/TGPImage.h"
#include "split/SplitOptions.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <system_error>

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

/** The file frame `index` goes to under the default names. */
std::string frameFile(const std::string& folder, std::uint32_t index)
{
    return folder + "/" + NameTemplate().expand(index, index + 1, {}, false);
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

/** What making a folder came to. */
enum class Made {
    Ready, ///< a directory is there
    Unusable, ///< the path cannot be looked at (the error code says why)
    Blocked, ///< something else stands there
    Failed, ///< it could not be made (the error code says why, when there is one)
};

Made makeFolder(const std::string& dir, bool withParents, std::error_code& ec)
{
    // Every call takes an error code: a path the system refuses is this file's problem, never the program's end.
    if (std::filesystem::is_directory(dir, ec))
        return Made::Ready;
    if (ec && ec != std::errc::no_such_file_or_directory)
        return Made::Unusable;
    const auto status = std::filesystem::symlink_status(dir, ec);
    if (!ec && std::filesystem::exists(status))
        return Made::Blocked;
    ec.clear();
    if (withParents)
        std::filesystem::create_directories(dir, ec);
    else
        std::filesystem::create_directory(dir, ec);
    // Made here, or by someone else meanwhile.
    if (std::error_code again; std::filesystem::is_directory(dir, again))
        return Made::Ready;
    return Made::Failed;
}

std::string errorWords(const std::error_code& ec, const std::string& dir)
{
    return ec ? pathErrorText(ec.value(), dir, "folder") : std::string("unknown error");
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

std::string prepareOutputFolder(const std::string& dir)
{
    if (std::string problem = pathLengthProblem(dir, "folder"); !problem.empty())
        return problem;
    std::error_code ec;
    switch (makeFolder(dir, true, ec)) {
    case Made::Ready:
        return {};
    case Made::Unusable:
        return "the output folder cannot be used: " + errorWords(ec, dir);
    case Made::Blocked:
        return "not a folder";
    case Made::Failed:
        break;
    }
    return "the output folder could not be created: " + errorWords(ec, dir);
}

bool ensureSplitFolder(const std::string& folder, std::string& reason)
{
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
    switch (makeFolder(folder, false, ec)) {
    case Made::Ready:
        return true;
    case Made::Unusable:
        reason = "the folder " + folder + " cannot be used: " + errorWords(ec, folder);
        return false;
    case Made::Blocked:
        reason = "a file stands where the folder should be (" + folder + ")";
        return false;
    case Made::Failed:
        break;
    }
    reason = "the folder " + folder + " could not be created: " + errorWords(ec, folder);
    return false;
}

std::vector<KeptFile> keptFiles(const std::string& imagePath, const std::vector<std::string>& others)
{
    std::vector<KeptFile> kept;
    if (const auto identity = fileIdentity(imagePath))
        kept.push_back({*identity, "the file itself"});
    for (const std::string& path : others)
        if (const auto identity = fileIdentity(path))
            kept.push_back({*identity, path});
    return kept;
}

std::string overwriteProblem(const std::string& what, const std::string& target, const std::vector<KeptFile>& kept)
{
    const auto identity = fileIdentity(target, false);
    if (!identity)
        return {};
    for (const KeptFile& file : kept)
        if (file.identity == *identity)
            return what + " would overwrite " + file.name + " (" + target + ")";
    return {};
}

std::string selfOverwriteProblem(const std::string& imagePath, const std::string& folder)
{
    const std::optional<std::uint32_t> index = frameIndexOfName(realName(imagePath));
    if (!index)
        return {};
    const std::string problem
        = overwriteProblem("frame " + std::to_string(*index), frameFile(folder, *index), keptFiles(imagePath, {}));
    return !problem.empty() && writesFrame(imagePath, *index) ? problem : std::string();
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
        const KeptFile input{exposed.identity, self == exposed.identity ? "the file itself" : exposed.path};
        std::string problem
            = overwriteProblem("frame " + std::to_string(exposed.index), frameFile(folder, exposed.index), {input});
        if (!problem.empty() && writesFrame(imagePath, exposed.index))
            return problem;
    }
    return {};
}

void OutputGuard::claim(const std::string& imagePath, const std::string& folder)
{
    m_claims.push_back({folder, fileIdentity(folder), imagePath});
}

} // namespace fc
