// SPDX-License-Identifier: MIT
#include "TGPImage.h"

#include "AtomicFile.h"
#include "EncoderRegistry.h"
#include "GifAnimation.h"
#include "Limits.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

using fc::Status;

namespace {

/** Reads the whole file; on failure sets `status` and `text` (with the OS reason) and returns false. */
bool readWholeFile(const std::filesystem::path& file, std::vector<std::uint8_t>& bytes, Status& status,
                   std::string& text)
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
        text = std::string(fc::statusText(status)) + ": " + std::strerror(error);
        return false;
    };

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
    if (!S_ISREG(info.st_mode)) {
        status = Status::ReadError;
        text = "could not be read: it is not a regular file";
        return false;
    }
    if (static_cast<std::uint64_t>(info.st_size) > fc::limits::maxFileBytes) {
        status = Status::TooLarge;
        text = "image too large: the file is larger than " + std::to_string(fc::limits::maxFileBytes >> 20)
            + " MiB, the most this program reads";
        return false;
    }
    bytes.reserve(static_cast<std::size_t>(info.st_size) + 65536); // the end-of-file probe below must not copy it all
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            // The file may have grown since fstat: read on in small steps up to the limit.
            if (bytes.size() >= fc::limits::maxFileBytes)
                break;
            bytes.resize(bytes.size() + 65536);
        }
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return osFailure(errno);
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return true;
}

} // namespace

TGPImage::TGPImage() = default;

TGPImage::TGPImage(const std::filesystem::path& file)
{
    try {
        std::vector<std::uint8_t> bytes;
        Status status = Status::Ok;
        std::string text;
        if (!readWholeFile(file, bytes, status, text)) {
            fail(status, text);
            return;
        }
        m_animation = fc::GifAnimation::open(std::move(bytes), status, text);
        if (!m_animation) {
            fail(status, text);
            return;
        }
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
        return fail(Status::OutOfMemory, "out of memory while composing frame " + std::to_string(index));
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
