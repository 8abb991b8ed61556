// SPDX-License-Identifier: MIT
#include "TGPImage.h"

#include "ApngSource.h"
#include "AtomicFile.h"
#include "Compositor.h"
#include "EncoderRegistry.h"
#include "GifSource.h"
#include "Limits.h"
#include "PathText.h"
#include "ReadStop.h"
#include "WebpSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using fc::Status;

namespace {

/**
 * Where a file's bytes become a frame source: the one place that knows the formats, told apart by their signatures
 * (never by the file's name). A file cut inside a signature is named by the format it begins as.
 */
std::unique_ptr<fc::FrameSource> openSource(std::vector<std::uint8_t> bytes, Status& status, std::string& error,
                                            const fc::ImageLimits& limits)
{
    const std::size_t n = bytes.size();
    auto begins = [&](const char* signature, std::size_t length, std::size_t at = 0) {
        const std::size_t compared = n > at ? std::min(length, n - at) : 0;
        return compared > 0 && std::memcmp(bytes.data() + at, signature, compared) == 0;
    };
    const bool gif = begins("GIF87a", 6) || begins("GIF89a", 6);
    if (gif && n >= 6)
        return fc::openGif(std::move(bytes), status, error, limits);
    if (begins("RIFF", 4) && n >= 12 && begins("WEBP", 4, 8))
        return fc::WebpSource::open(std::move(bytes), status, error, limits);
    const bool png = begins("\x89PNG\r\n\x1A\n", 8);
    if (png && n >= 8)
        return fc::ApngSource::open(std::move(bytes), status, error, limits);
    status = Status::NotAGif;
    // Four bytes at least, so that a stray byte or two is not taken for a cut file.
    if (n >= 4 && (gif || png))
        error = std::string("not a valid ") + (gif ? "GIF" : "PNG") + " file: it ends inside its signature";
    else if (n == 0)
        error = std::string(fc::statusText(Status::NotAGif)) + ": the file is empty";
    else
        error
            = std::string(fc::statusText(Status::NotAGif)) + ": it begins with the signature of none of these formats";
    return nullptr;
}

/** Waits up to 100 ms for `fd` to have data or hang up; the poll's events, 0 on a timeout or an interruption. */
short waitForData(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 100) > 0 ? entry.revents : short(0);
}

std::string fileTooLargeText(std::uint64_t maxFileBytes)
{
    return "image too large: the file is larger than "
        + (maxFileBytes >= (1u << 20) ? std::to_string(maxFileBytes >> 20) + " MiB"
                                      : std::to_string(maxFileBytes) + " bytes")
        + ", the most this program reads";
}

/**
 * Reads the whole file; on failure sets `status` and `text` (with the OS reason) and returns false. A regular file
 * is read into one buffer of its size at opening plus one byte, which shows whether it grew meanwhile; a pipe,
 * whose size nobody knows, grows its buffer up to the size limit plus one byte. A stop request (ReadStop.h) ends
 * either within about 100 ms.
 */
bool readWholeFile(const std::filesystem::path& file, std::uint64_t maxFileBytes, std::vector<std::uint8_t>& bytes,
                   Status& status, std::string& text)
{
    auto osFailure = [&](int error) {
        switch (error) {
        case ENOENT:
        case ENOTDIR:
            status = Status::FileNotFound;
            break;
        case EACCES:
        case EPERM:
            status = Status::AccessDenied;
            break;
        default:
            status = Status::ReadError;
        }
        // "file not found" and "permission denied" say it all; other reasons follow the status's own words.
        const std::string lead = fc::statusText(status);
        if (file.empty())
            text = fc::pathErrorText(error, file.native());
        else if (error == ENOENT || status == Status::AccessDenied)
            text = lead;
        else
            text = lead + ": " + fc::pathErrorText(error, file.native(), "file", false);
        return false;
    };
    auto tooLarge = [&] {
        status = Status::TooLarge;
        text = fileTooLargeText(maxFileBytes);
        return false;
    };

    if (file.empty())
        return osFailure(ENOENT);
    // Non-blocking, so that a FIFO without a writer cannot hold the open itself, where no stop request reaches.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return osFailure(errno);
    struct Closer
    {
        int fd;
        ~Closer()
        {
            ::close(fd);
        }
    } closer{fd};

    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0)
        return osFailure(errno);
    if (S_ISDIR(info.st_mode)) {
        status = Status::ReadError;
        text = "could not be read: it is a folder, not a file";
        return false;
    }
    const bool isPipe = S_ISFIFO(info.st_mode);
    if (!S_ISREG(info.st_mode) && !isPipe) {
        status = Status::ReadError;
        text = "could not be read: it is not a regular file";
        return false;
    }
    if (static_cast<std::uint64_t>(info.st_size) > maxFileBytes)
        return tooLarge();
    // Files of size 0 may still hold data (/proc and the like): those are read as pipes are.
    const bool sizeKnown = !isPipe && info.st_size > 0;
    constexpr std::size_t kChunk = std::size_t{16} << 20;
    bytes.resize(sizeKnown ? static_cast<std::size_t>(info.st_size) + 1 : std::size_t{65536});
    std::size_t done = 0;
    bool hungUp = false;
    for (;;) {
        if (fc::readStopRequested()) {
            status = Status::ReadError;
            text = fc::readStoppedText;
            return false;
        }
        if (done == bytes.size()) {
            if (sizeKnown) {
                status = Status::ReadError;
                text = "could not be read: the file grew while it was read (is it still being written?)";
                return false;
            }
            if (done > maxFileBytes)
                return tooLarge();
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{done} * 2, maxFileBytes + 1)));
        }
        const ssize_t got = ::read(fd, bytes.data() + done, std::min(bytes.size() - done, kChunk));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                waitForData(fd);
                continue;
            }
            return osFailure(errno);
        }
        if (got > 0) {
            done += static_cast<std::size_t>(got);
            continue;
        }
        // A FIFO reads as ended until its first writer comes: wait for one, unless a writer has come and gone.
        if (!isPipe || hungUp || done > 0)
            break;
        hungUp = (waitForData(fd) & POLLHUP) != 0;
    }
    bytes.resize(done);
    return true;
}

} // namespace

TGPImage::TGPImage() = default;

TGPImage::TGPImage(const std::filesystem::path& file, const fc::ImageLimits& limits)
{
    std::vector<std::uint8_t> bytes;
    try {
        Status status = Status::Ok;
        std::string text;
        if (!readWholeFile(file, limits.maxFileBytes, bytes, status, text)) {
            fail(status, text);
            return;
        }
    } catch (const std::bad_alloc&) {
        fail(Status::OutOfMemory, "out of memory while decoding the file");
        return;
    } catch (const std::exception& e) {
        fail(Status::ReadError, std::string("could not be read: ") + e.what());
        return;
    }
    load(std::move(bytes), limits);
}

TGPImage::TGPImage(std::span<const std::uint8_t> bytes, const fc::ImageLimits& limits)
{
    if (bytes.size() > limits.maxFileBytes) {
        fail(Status::TooLarge, fileTooLargeText(limits.maxFileBytes));
        return;
    }
    std::vector<std::uint8_t> copy;
    try {
        copy.assign(bytes.begin(), bytes.end());
    } catch (const std::bad_alloc&) {
        fail(Status::OutOfMemory, "out of memory while decoding the file");
        return;
    }
    load(std::move(copy), limits);
}

void TGPImage::load(std::vector<std::uint8_t> bytes, const fc::ImageLimits& limits)
{
    try {
        Status status = Status::Ok;
        std::string text;
        std::unique_ptr<fc::FrameSource> source = openSource(std::move(bytes), status, text, limits);
        if (!source) {
            fail(status, text);
            return;
        }
        m_animation = std::make_unique<fc::Compositor>(std::move(source), limits);
        // The first frame is active after a load; compose it now so its damage and memory needs show at once.
        if (m_animation->frameCount() > 0)
            m_animation->frame(0);
    } catch (const std::bad_alloc&) {
        m_animation.reset();
        fail(Status::OutOfMemory, "out of memory while decoding the file");
    } catch (const std::exception& e) {
        m_animation.reset();
        fail(Status::ReadError, std::string("could not be read: ") + e.what());
    }
}

TGPImage::~TGPImage() = default;

Status TGPImage::GetLastStatus() const
{
    return m_lastStatus;
}

std::uint32_t TGPImage::GetFrameDimensionsCount()
{
    if (!m_animation) {
        noPicture();
        return 0;
    }
    return 1;
}

Status TGPImage::GetFrameDimensionsList(fc::Guid* dimensions, std::uint32_t count)
{
    if (!m_animation)
        return fail(Status::WrongState);
    if (!dimensions || count == 0)
        return fail(Status::InvalidParameter);
    dimensions[0] = FrameDimensionTime;
    for (std::uint32_t i = 1; i < count; ++i)
        dimensions[i] = fc::Guid{};
    return Status::Ok;
}

std::uint32_t TGPImage::GetFrameCount(const fc::Guid& dimension)
{
    if (!m_animation) {
        noPicture();
        return 0;
    }
    if (!(dimension == FrameDimensionTime)) {
        fail(Status::InvalidParameter, "unknown frame dimension " + dimension.toString());
        return 0;
    }
    return m_animation->frameCount();
}

Status TGPImage::SelectActiveFrame(const fc::Guid& dimension, std::uint32_t index)
{
    if (!m_animation)
        return fail(Status::WrongState);
    if (!(dimension == FrameDimensionTime))
        return fail(Status::InvalidParameter, "unknown frame dimension " + dimension.toString());
    if (index >= m_animation->frameCount())
        return fail(Status::InvalidParameter,
                    "there is no frame " + std::to_string(index) + "; the animation has "
                        + std::to_string(m_animation->frameCount()) + " frames");
    try {
        m_animation->frame(index);
    } catch (const std::exception&) {
        return fail(Status::OutOfMemory, "out of memory while composing the frame");
    }
    m_activeIndex = index;
    return Status::Ok;
}

std::uint32_t TGPImage::GetWidth()
{
    if (!m_animation) {
        noPicture();
        return 0;
    }
    return m_animation->info().canvasWidth;
}

std::uint32_t TGPImage::GetHeight()
{
    if (!m_animation) {
        noPicture();
        return 0;
    }
    return m_animation->info().canvasHeight;
}

Status TGPImage::Save(const std::filesystem::path& file, const fc::Guid& encoderClsid)
{
    if (!m_animation)
        return fail(Status::WrongState);
    if (m_animation->frameCount() == 0)
        return fail(Status::WrongState, "the image has no frames to save");
    const fc::ImageCodecInfo* encoder = fc::findEncoder(encoderClsid);
    if (!encoder || !encoder->Encode)
        return fail(Status::UnknownEncoder, "no encoder with the CLSID " + encoderClsid.toString());
    try {
        const fc::FrameView frame = m_animation->frame(m_activeIndex);
        std::vector<std::uint8_t> data;
        std::string error;
        if (!encoder->Encode(frame, data, error))
            return fail(Status::WriteFailed, "could not be written: " + error);
        if (!fc::writeFileAtomically(file, data.data(), data.size(), error))
            return fail(Status::WriteFailed, "could not be written: " + error);
    } catch (const std::bad_alloc&) {
        return fail(Status::OutOfMemory, "out of memory while saving");
    } catch (const std::exception& e) {
        return fail(Status::WriteFailed, std::string("could not be written: ") + e.what());
    }
    return Status::Ok;
}

fc::FrameView TGPImage::activeFrame()
{
    if (!m_animation || m_animation->frameCount() == 0)
        return {};
    try {
        // A cache hit or the working canvas: no decoding unless an earlier step failed half-way.
        return m_animation->frame(m_activeIndex);
    } catch (const std::exception&) {
        fail(Status::OutOfMemory);
        return {};
    }
}

std::uint32_t TGPImage::activeFrameIndex() const
{
    return m_activeIndex;
}

const fc::GifInfo* TGPImage::info() const
{
    return m_animation ? &m_animation->info() : nullptr;
}

std::string TGPImage::damage() const
{
    return m_animation ? m_animation->damage() : std::string();
}

std::string TGPImage::errorText() const
{
    return m_errorText;
}

std::uint32_t TGPImage::checkpointSpacing() const
{
    return m_animation ? std::max<std::uint32_t>(1, m_animation->stats().spacing) : 1;
}

void TGPImage::noPicture()
{
    // Keep the reason a load failed; a query on an image that never held a picture says so.
    if (m_lastStatus == Status::Ok)
        fail(Status::WrongState);
}

Status TGPImage::fail(Status status, std::string text)
{
    m_lastStatus = status;
    m_errorText = text.empty() ? fc::statusText(status) : std::move(text);
    return status;
}
