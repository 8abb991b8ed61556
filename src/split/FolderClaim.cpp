// SPDX-License-Identifier: MIT
#include "FolderClaim.h"

#include "split/OutputGuard.h"
#include "split/SplitGif.h"
#include "split/SplitPlan.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <unistd.h>

namespace fc {

namespace {

/**
 * Who holds the lock on the folder `st` describes, from /proc/locks ("framecleave-cli, process 1234"); empty
 * where that is not to be had.
 */
std::string lockHolder(const struct stat& st)
{
    std::ifstream locks("/proc/locks");
    char device[64];
    std::snprintf(device, sizeof device, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, file;
        long pid = 0;
        if (!(fields >> number) || number.rfind("->", 0) == 0)
            continue;
        if (!(fields >> kind >> mode >> access >> pid >> file) || kind != "FLOCK" || file != device || pid <= 0)
            continue;
        std::string name;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::getline(comm, name);
        return (name.empty() ? std::string() : name + ", ") + "process " + std::to_string(pid);
    }
    return {};
}

} // namespace

FolderClaim::~FolderClaim()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FolderClaim::claim(const std::string& folder, const std::string& imagePath, const std::vector<std::string>& keep,
                        std::string& reason)
{
    if (m_claimed)
        return true;
    if (!ensureSplitFolder(folder, reason))
        return false;

    // Two runs into one folder would mix their frames: the second is refused before it writes anything.
    m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            struct stat st
            {
            };
            const std::string holder = ::fstat(m_fd, &st) == 0 ? lockHolder(st) : std::string();
            reason = "another split is writing into this folder" + (holder.empty() ? "" : " (" + holder + ")");
            ::close(m_fd);
            m_fd = -1;
            return false;
        }
        // A file system without locks (some network mounts): the folder is used unlocked.
    }

    // Frames are about to be replaced, so an earlier run's manifest goes first: it never lists other pictures than
    // the files hold, whenever the run ends (killed, out of memory, a full disk). This run writes its own last.
    const std::string manifest = folder + "/" + kManifestName;
    if (fileIdentity(manifest, false)) {
        const bool isInput = !overwriteProblem(kManifestName, manifest, keptFiles(imagePath, keep)).empty();
        if (!isInput && ::unlink(manifest.c_str()) != 0 && errno != ENOENT && errno != EISDIR) {
            reason = std::string("the earlier ") + kManifestName
                + " could not be removed: " + std::generic_category().message(errno);
            return false;
        }
    }
    m_claimed = true;
    return true;
}

} // namespace fc
