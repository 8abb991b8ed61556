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
