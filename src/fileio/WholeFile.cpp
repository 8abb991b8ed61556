// SPDX-License-Identifier: MIT
#include "WholeFile.h"

#include "compose/Compositor.h"
#include "fileio/PathText.h"
#include "fileio/ReadStop.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fc {

namespace {

/** Waits up to 100 ms for `fd` to have data or hang up; the poll's events, 0 on a timeout or an interruption. */
short waitForData(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 100) > 0 ? entry.revents : short(0);
}

constexpr std::size_t kChunk = std::size_t{16} << 20;

/** One read of a whole file, step by step: open, the signature, room for the rest, each read, the join. */
class WholeFileRead
{
public:
    enum class Step { Again, Read, Ended, Failed };

    WholeFileRead(const std::filesystem::path& file, const ImageLimits& limits, std::size_t signatureBytes,
                  const SignatureCheck& check, std::vector<std::uint8_t>& bytes, Status& status, std::string& text)
        : m_file(file)
        , m_limits(limits)
        , m_maxFileBytes(wholeFileLimit(limits))
        , m_signatureBytes(signatureBytes)
        , m_check(check)
        , m_bytes(bytes)
        , m_status(status)
        , m_text(text)
    { }

    ~WholeFileRead()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool open();
    enum class Mapped { Yes, Failed, Read };
    /** Maps a regular file large enough for it (see kMapFromBytes); Read: it is to be read instead. */
    Mapped map(FileBytes& mapped);
    Step sniff();
    Step makeRoom();
    Step readSome();
    bool join();

    bool stopped()
    {
        if (!readStopRequested())
            return false;
        m_status = Status::ReadError;
        m_text = readStoppedText;
        return true;
    }

    bool failWith(int error);
    bool tooLarge()
    {
        m_status = Status::TooLarge;
        m_text = fileTooLargeText(m_limits);
        return false;
    }

    bool notReadable(const char* why)
    {
        m_status = Status::ReadError;
        m_text = why;
        return false;
    }

private:
    const std::filesystem::path& m_file;
    const ImageLimits& m_limits;
    const std::uint64_t m_maxFileBytes;
    const std::size_t m_signatureBytes;
    const SignatureCheck& m_check;
    std::vector<std::uint8_t>& m_bytes; ///< the last piece, filled to m_done
    Status& m_status;
    std::string& m_text;

    int m_fd = -1;
    struct stat m_info
    {
    };
    bool m_isPipe = false;
    bool m_sizeKnown = false;
    std::size_t m_wanted = 0; ///< a regular file's size at opening and one byte, which shows whether it grew
    /** A pipe's pieces: the first small, each next twice the last up to kChunk. */
    std::vector<std::vector<std::uint8_t>> m_pieces;
    std::uint64_t m_total = 0; ///< in m_pieces
    std::size_t m_done = 0;
    bool m_hungUp = false;
    bool m_sniffed = false;
};

bool WholeFileRead::failWith(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        m_status = Status::FileNotFound;
        break;
    case EACCES:
    case EPERM:
        m_status = Status::AccessDenied;
        break;
    default:
        m_status = Status::ReadError;
    }
    // "file not found" and "permission denied" say it all; other reasons follow the status's own words.
    const std::string lead = statusText(m_status);
    if (m_file.empty())
        m_text = pathErrorText(error, m_file.native());
    else if (error == ENOENT || m_status == Status::AccessDenied)
        m_text = lead;
    else
        m_text = lead + ": " + pathErrorText(error, m_file.native(), "file", false);
    return false;
}

bool WholeFileRead::open()
{
    if (m_file.empty())
        return failWith(ENOENT);
    // Non-blocking, so that a FIFO without a writer cannot hold the open itself, where no stop request reaches.
    m_fd = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0)
        return failWith(errno);
    if (::fstat(m_fd, &m_info) != 0)
        return failWith(errno);
    if (S_ISDIR(m_info.st_mode))
        return notReadable("could not be read: it is a folder, not a file");
    m_isPipe = S_ISFIFO(m_info.st_mode);
    if (!S_ISREG(m_info.st_mode) && !m_isPipe)
        return notReadable("could not be read: it is not a regular file");
    // Files of size 0 may still hold data (/proc and the like): those are read as pipes are.
    m_sizeKnown = !m_isPipe && m_info.st_size > 0;
    m_wanted = m_sizeKnown ? static_cast<std::size_t>(std::min<std::uint64_t>(m_info.st_size, m_maxFileBytes)) + 1 : 0;
    // A buffer handed in for reuse is kept only where it fits this file without holding much more than it.
    if (!m_sizeKnown || m_bytes.capacity() > 2 * m_wanted + (std::size_t{1} << 20))
        std::vector<std::uint8_t>().swap(m_bytes);
    m_bytes.resize(std::size_t{65536});
    return true;
}

WholeFileRead::Mapped WholeFileRead::map(FileBytes& mapped)
{
    if (!m_sizeKnown || static_cast<std::uint64_t>(m_info.st_size) < kMapFromBytes)
        return Mapped::Read;
    if (stopped())
        return Mapped::Failed;
    const auto refuse = [this](std::string refused) {
        m_status = Status::UnknownFormat;
        m_text = std::move(refused);
        return Mapped::Failed;
    };
    // Checked in the order of a read: the signature first, whatever the size.
    if (static_cast<std::uint64_t>(m_info.st_size) > m_maxFileBytes) {
        std::uint8_t head[64];
        const ssize_t got = ::pread(m_fd, head, std::min(m_signatureBytes, sizeof head), 0);
        if (got < 0)
            return failWith(errno), Mapped::Failed;
        if (std::string refused = m_check(head, std::size_t(got)); !refused.empty())
            return refuse(std::move(refused));
        return tooLarge(), Mapped::Failed;
    }
    std::shared_ptr<const MappedFile> file = MappedFile::map(m_fd, m_info, static_cast<std::size_t>(m_info.st_size));
    if (!file)
        return Mapped::Read;
    if (std::string refused = m_check(file->data(), std::min(m_signatureBytes, file->size())); !refused.empty())
        return refuse(std::move(refused));
    mapped = FileBytes(std::move(file));
    return Mapped::Yes;
}

WholeFileRead::Step WholeFileRead::sniff()
{
    if (m_sniffed || (m_done < m_signatureBytes && !m_hungUp))
        return Step::Read;
    m_sniffed = true;
    if (m_done >= m_signatureBytes) {
        std::string refused = m_check(m_bytes.data(), m_done);
        if (!refused.empty()) {
            m_status = Status::UnknownFormat;
            m_text = std::move(refused);
            return Step::Failed;
        }
    }
    if (m_sizeKnown) {
        // Only now that it may be an image is the whole file's room taken; it is filled (and so made resident) a
        // piece at a time, so that a stop is seen between the pieces.
        if (static_cast<std::uint64_t>(m_info.st_size) > m_maxFileBytes) {
            tooLarge();
            return Step::Failed;
        }
        m_bytes.reserve(m_wanted);
        m_bytes.resize(std::min(m_bytes.size(), m_wanted));
    }
    return Step::Read;
}

WholeFileRead::Step WholeFileRead::makeRoom()
{
    if (m_done < m_bytes.size())
        return Step::Read;
    if (m_sizeKnown && m_sniffed) {
        if (m_bytes.size() < m_wanted) {
            m_bytes.resize(std::min(m_wanted, m_bytes.size() + kChunk)); // within the room reserved: no copy
            return Step::Again;
        }
        notReadable(fileGrewText);
        return Step::Failed;
    }
    if (m_total + m_done > m_maxFileBytes) {
        tooLarge();
        return Step::Failed;
    }
    // The pieces stop one byte past the limit: what is over it is never held.
    const std::size_t next = static_cast<std::size_t>(
        std::min<std::uint64_t>({std::uint64_t{m_bytes.size()} * 2, kChunk, m_maxFileBytes + 1 - (m_total + m_done)}));
    m_total += m_done;
    m_pieces.push_back(std::move(m_bytes));
    m_bytes = std::vector<std::uint8_t>();
    m_bytes.resize(next);
    m_done = 0;
    return Step::Read;
}

WholeFileRead::Step WholeFileRead::readSome()
{
    // The first read stops at the signature, so that a file of none of the formats is refused unread.
    const std::size_t want
        = m_sniffed ? m_bytes.size() - m_done : m_signatureBytes - std::min(m_done, m_signatureBytes);
    const ssize_t got = ::read(m_fd, m_bytes.data() + m_done, std::min(std::max<std::size_t>(want, 1), kChunk));
    if (got < 0) {
        if (errno == EINTR)
            return Step::Again;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            waitForData(m_fd);
            return Step::Again;
        }
        failWith(errno);
        return Step::Failed;
    }
    if (got > 0) {
        m_done += static_cast<std::size_t>(got);
        return Step::Again;
    }
    // A FIFO reads as ended until its first writer comes: wait for one, unless a writer has come and gone.
    if (!m_isPipe || m_hungUp || m_done > 0 || m_total > 0) {
        if (!m_sniffed) {
            m_hungUp = true; // the end: sniff what there is, then read on to the same end
            return Step::Again;
        }
        return Step::Ended;
    }
    m_hungUp = (waitForData(m_fd) & POLLHUP) != 0;
    return Step::Again;
}

bool WholeFileRead::join()
{
    if (m_total + m_done > m_maxFileBytes)
        return tooLarge();
    m_bytes.resize(m_done);
    if (!m_pieces.empty()) {
        // Joined a piece at a time, each freed once copied: the file and one piece are held at most.
        std::vector<std::uint8_t> whole;
        whole.reserve(static_cast<std::size_t>(m_total + m_done));
        for (auto& piece : m_pieces) {
            whole.insert(whole.end(), piece.begin(), piece.end());
            std::vector<std::uint8_t>().swap(piece);
        }
        whole.insert(whole.end(), m_bytes.begin(), m_bytes.end());
        m_bytes = std::move(whole);
    }
    return true;
}

} // namespace

std::uint64_t wholeFileLimit(const ImageLimits& limits)
{
    const std::uint64_t least = memoryEstimate(1, 1, 1, limits);
    const std::uint64_t memory = limits.maxMemoryBytes > least ? limits.maxMemoryBytes - least : 0;
    return std::min(limits.maxFileBytes, memory);
}

std::string fileTooLargeText(const ImageLimits& limits)
{
    if (wholeFileLimit(limits) < limits.maxFileBytes)
        return "image too large: the file is larger than the " + bytesText(limits.maxMemoryBytes)
            + " memory limit allows (it is read whole)";
    return "image too large: the file is larger than "
        + (limits.maxFileBytes >= (1u << 20) ? std::to_string(limits.maxFileBytes >> 20) + " MiB"
                                             : std::to_string(limits.maxFileBytes) + " bytes")
        + ", the most this program reads";
}

namespace {

bool readOn(WholeFileRead& read)
{
    for (;;) {
        if (read.stopped())
            return false;
        if (read.sniff() == WholeFileRead::Step::Failed)
            return false;
        const WholeFileRead::Step room = read.makeRoom();
        if (room == WholeFileRead::Step::Failed)
            return false;
        if (room == WholeFileRead::Step::Again)
            continue;
        const WholeFileRead::Step step = read.readSome();
        if (step == WholeFileRead::Step::Failed)
            return false;
        if (step == WholeFileRead::Step::Ended)
            break;
    }
    return read.join();
}

} // namespace

bool readWholeFile(const std::filesystem::path& file, const ImageLimits& limits, std::size_t signatureBytes,
                   const SignatureCheck& check, std::vector<std::uint8_t>& bytes, Status& status, std::string& text)
{
    WholeFileRead read(file, limits, signatureBytes, check, bytes, status, text);
    return read.open() && readOn(read);
}

bool loadWholeFile(const std::filesystem::path& file, const ImageLimits& limits, std::size_t signatureBytes,
                   const SignatureCheck& check, bool mayMap, std::vector<std::uint8_t>& room, FileBytes& bytes,
                   Status& status, std::string& text)
{
    WholeFileRead read(file, limits, signatureBytes, check, room, status, text);
    if (!read.open())
        return false;
    if (mayMap) {
        const WholeFileRead::Mapped mapped = read.map(bytes);
        if (mapped != WholeFileRead::Mapped::Read)
            return mapped == WholeFileRead::Mapped::Yes;
    }
    if (!readOn(read))
        return false;
    bytes = FileBytes(std::move(room));
    return true;
}

} // namespace fc
