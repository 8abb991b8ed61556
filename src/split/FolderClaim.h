// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace fc {

/**
 * One run's hold on a Split- folder, from before its first frame is written to after its frames.json: the folder is
 * made, locked against other runs (of this program, in any process) and rid of an earlier run's frames.json, which
 * would otherwise describe frames this run replaces. Let go when the object goes.
 */
class FolderClaim
{
public:
    FolderClaim() = default;
    ~FolderClaim();
    FolderClaim(const FolderClaim&) = delete;
    FolderClaim& operator=(const FolderClaim&) = delete;

    /**
     * Claims `folder` for the frames of `imagePath`. False, with plain words in `reason`, when the folder cannot be
     * made, another run holds it ("another split is writing into this folder (framecleave-cli, process 1234)") or
     * its frames.json cannot be removed; nothing is written then. A frames.json that is `imagePath` itself or one of
     * `keep` is left alone. Where the file system cannot lock, the folder is used unlocked.
     */
    bool claim(const std::string& folder, const std::string& imagePath, const std::vector<std::string>& keep,
               std::string& reason);

    bool claimed() const
    {
        return m_claimed;
    }

private:
    int m_fd = -1;
    bool m_claimed = false;
};

} // namespace fc
