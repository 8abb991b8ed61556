// SPDX-License-Identifier: MIT
#include "AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <new>
#include <random>
#include <streambuf>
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

/** A name for a temporary beside `target`, new with likelihood. */
std::filesystem::path temporaryName(const std::filesystem::path& target)
{
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const std::string name = target.filename().native();
    // ".<name>.<suffix>" keeps the temporary hidden and next to its target; a name near the length limit
    // would overflow it, so those get a short neutral name instead.
    const bool longName = name.size() + 10 > NAME_MAX;
    return folder / (longName ? ".framecleave-" + randomSuffix() : "." + name + "." + randomSuffix());
}

/** Creates a new temporary file beside `target`; the path goes to `temp`. -1 with errno set on failure. */
int createTemporary(const std::filesystem::path& target, std::filesystem::path& temp)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = temporaryName(target);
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

/** Writes the file's content to `fd`; false with errno set when a write fails. */
using Content = std::function<bool(int fd)>;

/** A stream's bytes to a descriptor, in pieces; the first failing write's errno is kept and ends the writing. */
class FdStreamBuf : public std::streambuf
{
public:
    explicit FdStreamBuf(int fd)
        : m_fd(fd)
    {
        setp(m_buffer, m_buffer + sizeof m_buffer);
    }

    /** 0, or the errno of the write that failed. */
    int finish()
    {
        sync();
        return m_failure;
    }

protected:
    int_type overflow(int_type c) override
    {
        if (sync() != 0)
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            sputc(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }

    int sync() override
    {
        const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
        if (m_failure == 0 && size > 0 && !writeAll(m_fd, reinterpret_cast<const std::uint8_t*>(pbase()), size))
            m_failure = errno;
        setp(m_buffer, m_buffer + sizeof m_buffer);
        return m_failure == 0 ? 0 : -1;
    }

private:
    int m_fd;
    int m_failure = 0;
    char m_buffer[64 * 1024];
};

std::atomic<bool> g_anonymousAllowed{true};

/**
 * A new target written as an unnamed file in its folder (O_TMPFILE) and linked in whole: one name operation
 * fewer than temp + rename, and nothing half-written ever has a name. 1: written; 0: this way is not available
 * here (file system, kernel, /proc), the caller falls back; -1: a write failed, `failure` holds errno.
 */
int writeAnonymous(const std::filesystem::path& target, const Content& content, int& failure)
{
    if (!g_anonymousAllowed.load(std::memory_order_relaxed)) {
        return 0;
    }
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        // EOPNOTSUPP, EISDIR (a kernel without O_TMPFILE), EINVAL and the like; real errors (a missing folder,
        // no permission) come again from the fallback, in the words users already know.
        return 0;
    }
    if (!content(fd)) {
        failure = errno;
        ::close(fd);
        return -1;
    }
    // linkat(AT_EMPTY_PATH) needs a capability; the /proc link of the descriptor does not.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    int linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno == EEXIST) {
        // A target already there is replaced whole: the written file gets a temporary name and is renamed over it.
        std::filesystem::path temp;
        for (int attempt = 0; attempt < 100; ++attempt) {
            temp = temporaryName(target);
            linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW);
            if (linked == 0 || errno != EEXIST)
                break;
        }
        if (linked == 0 && ::rename(temp.c_str(), target.c_str()) != 0) {
            failure = errno;
            ::unlink(temp.c_str());
            ::close(fd);
            return -1;
        }
    }
    ::close(fd);
    // Anything else is retried the plain way.
    return linked == 0 ? 1 : 0;
}

} // namespace

void setAnonymousFilesAllowed(bool allowed)
{
    g_anonymousAllowed.store(allowed, std::memory_order_relaxed);
}

namespace {

// No fsync: a split writes thousands of files, and a sync each would dominate its time. The rename protects
// against a process that dies or a disk that fills mid-write (the target is either old or complete), not
// against a power loss right after the save.
bool writeAtomically(const std::filesystem::path& target, const Content& content, std::string& error)
{
    if (!target.has_filename()) {
        error = osReason(EISDIR);
        return false;
    }
    // Tried first, without looking for the target: most writes make a new file, and one look fewer counts over
    // thousands of frames.
    int anonymousFailure = 0;
    const int anonymous = writeAnonymous(target, content, anonymousFailure);
    if (anonymous > 0) {
        return true;
    }
    if (anonymous < 0) {
        error = osReason(anonymousFailure);
        return false;
    }
    std::filesystem::path temp;
    const int fd = createTemporary(target, temp);
    if (fd < 0) {
        error = osReason(errno);
        return false;
    }
    int failure = 0;
    if (!content(fd)) {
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

} // namespace

bool writeFileAtomically(const std::filesystem::path& target, const std::uint8_t* data, std::size_t size,
                         std::string& error)
{
    return writeAtomically(
        target, [&](int fd) { return writeAll(fd, data, size); }, error);
}

bool writeFileAtomically(const std::filesystem::path& target, const std::function<void(std::ostream&)>& write,
                         std::string& error)
{
    return writeAtomically(
        target,
        [&](int fd) {
            FdStreamBuf buffer(fd);
            std::ostream stream(&buffer);
            // Thrown out of here, the half-written file would be left behind: it fails like a write instead.
            try {
                write(stream);
            } catch (const std::bad_alloc&) {
                errno = ENOMEM;
                return false;
            } catch (...) {
                errno = EIO;
                return false;
            }
            stream.flush();
            if (const int failure = buffer.finish(); failure != 0) {
                errno = failure;
                return false;
            }
            return true;
        },
        error);
}

} // namespace fc
