// SPDX-License-Identifier: MIT
#include "AtomicFile.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fc {

namespace {

std::string osReason(int code)
{
    return std::generic_category().message(code);
}

/** A random suffix; the O_EXCL open below, not the randomness, is what guarantees a fresh file. */
std::string randomSuffix()
{
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::string suffix(8, ' ');
    for (char& c : suffix) {
        c = kChars[engine() % (sizeof kChars - 1)];
    }
    return suffix;
}

/** Creates a new temporary file beside `target`; the path goes to `temp`. -1 with errno set on failure. */
int createTemporary(const std::filesystem::path& target, std::filesystem::path& temp)
{
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const std::string name = target.filename().native();
    // ".<name>.<suffix>" keeps the temporary hidden and next to its target; a name near the length limit
    // would overflow it, so those get a short neutral name instead.
    const bool longName = name.size() + 10 > NAME_MAX;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = folder / (longName ? ".framecleave-" + randomSuffix() : "." + name + "." + randomSuffix());
        // Mode 0666 under the umask: the file gets the permissions of any new file (mkstemp would give 0600).
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

// No fsync: a split writes thousands of files, and a sync each would dominate its time. The rename protects
// against a process that dies or a disk that fills mid-write (the target is either old or complete), not
// against a power loss right after the save.
bool writeFileAtomically(const std::filesystem::path& target, const std::uint8_t* data, std::size_t size,
                         std::string& error)
{
    if (!target.has_filename()) {
        error = osReason(EISDIR);
        return false;
    }
    std::filesystem::path temp;
    const int fd = createTemporary(target, temp);
    if (fd < 0) {
        error = osReason(errno);
        return false;
    }
    int failure = 0;
    if (!writeAll(fd, data, size)) {
        failure = errno;
    }
    // close() can report a delayed write error (NFS, quotas), so its result counts too.
    if (::close(fd) != 0 && failure == 0 && errno != EINTR) {
        failure = errno;
    }
    if (failure == 0 && ::rename(temp.c_str(), target.c_str()) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::unlink(temp.c_str());
        error = osReason(failure);
        return false;
    }
    return true;
}

} // namespace fc
