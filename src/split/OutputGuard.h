// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fc {

/** Which file a path leads to, as the file system tells them apart (links followed unless asked otherwise). */
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode;
    }
};

std::optional<FileIdentity> fileIdentity(const std::string& path, bool followLinks = true);

// Every output folder is made and guarded here: the command line's output folder, each file's Split- folder, and
// the checks that no file written replaces an input.

/**
 * Makes the output folder `dir` with its parents when missing (the command line's -o); plain words on why it
 * cannot be used ("not a folder", "the output folder could not be created: ..."), else empty.
 */
std::string prepareOutputFolder(const std::string& dir);

/**
 * Makes `folder` (one level) unless a directory, or a link to one, is there. False with plain words in `reason`
 * when a file stands there or the folder cannot be made ("... could not be created: Permission denied").
 */
bool ensureSplitFolder(const std::string& folder, std::string& reason);

/** A file that nothing written may replace, and the words a refusal names it by. */
struct KeptFile
{
    FileIdentity identity;
    std::string name; ///< "the file itself" for the image being split, else its path as given
};

/** `imagePath` ("the file itself") and `others` as they are now; files that do not exist are left out. */
std::vector<KeptFile> keptFiles(const std::string& imagePath, const std::vector<std::string>& others);

/**
 * When writing `target` would replace one of `kept`: "<what> would overwrite <its name> (<target>)"; else empty. A
 * new file replaces the folder's entry, so a link there leaves its target alone.
 */
std::string overwriteProblem(const std::string& what, const std::string& target, const std::vector<KeptFile>& kept);

/**
 * When `imagePath` is itself a file that a split into `folder` would write a frame over (a GIF named "3.png" lying in
 * its own output folder), the plain-words reason to refuse that split: "frame 3 would overwrite the file itself
 * (folder/3.png)". Empty otherwise. The file's frame count is read only in that rare case.
 */
std::string selfOverwriteProblem(const std::string& imagePath, const std::string& folder);

/**
 * Keeps the files of one run from harming each other: a second file that would split into a folder already used
 * in the run (same-named files from two folders), and any input a frame would overwrite (an input lying in an
 * output folder under a frame's name), are refused before anything of theirs is written.
 */
class OutputGuard
{
public:
    explicit OutputGuard(const std::vector<std::string>& inputs);

    /** Plain words on why `imagePath` may not split into `folder`; empty when it may. */
    std::string refusal(const std::string& imagePath, const std::string& folder) const;

    /** `folder` now holds (some of) `imagePath`'s frames. */
    void claim(const std::string& imagePath, const std::string& folder);

private:
    struct Claim
    {
        std::string folder;
        std::optional<FileIdentity> identity;
        std::string imagePath;
    };
    /** An input whose real name is that of a frame file ("3.png"). */
    struct Exposed
    {
        std::string path;
        FileIdentity identity;
        std::uint32_t index = 0;
    };
    std::vector<Claim> m_claims;
    std::vector<Exposed> m_exposed;
};

} // namespace fc
