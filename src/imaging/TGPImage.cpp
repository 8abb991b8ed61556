// SPDX-License-Identifier: MIT
#include "TGPImage.h"

#include "EncoderRegistry.h"
#include "Limits.h"
#include "compose/Compositor.h"
#include "fileio/AtomicFile.h"
#include "fileio/PathText.h"
#include "fileio/ReadStop.h"
#include "fileio/WholeFile.h"
#include "formats/ApngSource.h"
#include "formats/AvifSource.h"
#include "formats/GifSource.h"
#include "formats/JxlSource.h"
#include "formats/WebpSource.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>

using fc::Status;

namespace {

enum class Format { Gif, Webp, Png, Isobmff, Jxl, None };

/** The format `head` (a file's first `n` bytes, or all of them) begins as; None when it is none of them. */
Format formatOf(const std::uint8_t* head, std::size_t n)
{
    auto begins = [&](const char* signature, std::size_t length, std::size_t at = 0) {
        const std::size_t compared = n > at ? std::min(length, n - at) : 0;
        return compared > 0 && std::memcmp(head + at, signature, compared) == 0;
    };
    if (begins("GIF87a", 6) || begins("GIF89a", 6))
        return Format::Gif;
    if (begins("RIFF", 4) && (n <= 8 || begins("WEBP", 4, 8)))
        return Format::Webp;
    if (begins("\x89PNG\r\n\x1A\n", 8))
        return Format::Png;
    // An ISO BMFF file: whether its brands name AVIF is told once its ftyp box is read.
    if (n > 4 && begins("ftyp", 4, 4))
        return Format::Isobmff;
    // A bare codestream, or the container's signature box.
    if (begins("\xFF\x0A", 2) || begins("\0\0\0\x0CJXL \r\n\x87\n", 12))
        return Format::Jxl;
    return Format::None;
}

/** The bytes a signature check needs: past them a file that begins as none of the formats is none of them. */
constexpr std::size_t signatureBytes = 12;

std::string noSignatureText();

/** Why a file whose first bytes are `head` is refused unread; empty when it may be one of the formats. */
std::string refusedSignature(const std::uint8_t* head, std::size_t n)
{
    return formatOf(head, n) == Format::None ? noSignatureText() : std::string();
}

std::string noSignatureText()
{
    return std::string(fc::statusText(Status::UnknownFormat))
        + ": it begins with the signature of none of these formats";
}

/** An ISO BMFF file whose leading ftyp box names AVIF (a still image or an image sequence) among its brands. */
bool isAvif(std::span<const std::uint8_t> b)
{
    if (b.size() < 16 || std::memcmp(b.data() + 4, "ftyp", 4) != 0)
        return false;
    const std::size_t size = std::min<std::size_t>(
        std::size_t(b[0]) << 24 | std::size_t(b[1]) << 16 | std::size_t(b[2]) << 8 | b[3], b.size());
    // The major brand, then the compatible brands after the minor version.
    for (std::size_t at = 8; at + 4 <= size; at += at == 8 ? 8 : 4)
        if (std::memcmp(b.data() + at, "avif", 4) == 0 || std::memcmp(b.data() + at, "avis", 4) == 0)
            return true;
    return false;
}

/**
 * Where a file's bytes become a frame source: the one place that knows the formats, told apart by their signatures
 * (never by the file's name). A file cut inside a signature is named by the format it begins as.
 */
std::unique_ptr<fc::FrameSource> openSource(fc::FileBytes bytes, Status& status, std::string& error,
                                            const fc::ImageLimits& limits)
{
    const std::size_t n = bytes.size();
    const Format format = formatOf(bytes.data(), n);
    if (format == Format::Gif && n >= 6)
        return fc::openGif(std::move(bytes), status, error, limits);
    if (format == Format::Webp && n >= 12)
        return fc::WebpSource::open(std::move(bytes), status, error, limits);
    if (format == Format::Png && n >= 8)
        return fc::ApngSource::open(std::move(bytes), status, error, limits);
    if (format == Format::Isobmff && isAvif(bytes))
        return fc::AvifSource::open(std::move(bytes), status, error, limits);
    // A bare codestream (two bytes), or the whole signature box of the container.
    if (format == Format::Jxl && ((n >= 2 && bytes[0] == 0xFF) || n >= 12))
        return fc::JxlSource::open(std::move(bytes), status, error, limits);
    status = Status::UnknownFormat;
    // Four bytes at least, so that a stray byte or two is not taken for a cut file.
    if (n >= 4 && (format == Format::Gif || format == Format::Png))
        error = std::string("not a valid ") + (format == Format::Gif ? "GIF" : "PNG")
            + " file: it ends inside its signature";
    else if (n == 0)
        error = std::string(fc::statusText(Status::UnknownFormat)) + ": the file is empty";
    else
        error = noSignatureText();
    return nullptr;
}

} // namespace

TGPImage::TGPImage() = default;

TGPImage::TGPImage(const std::filesystem::path& file, const fc::ImageLimits& limits, LoadMode mode)
    : m_limits(limits)
{
    // Such an image serves one task and goes: the file may be mapped rather than read.
    loadFile(file, {}, true, mode, {});
}

TGPImage::TGPImage(fc::FileBytes bytes, const fc::ImageLimits& limits, LoadMode mode)
    : m_limits(limits)
{
    load(std::move(bytes), mode);
}

TGPImage::TGPImage(const std::filesystem::path& file, std::vector<std::uint8_t> room, const fc::ImageLimits& limits,
                   LoadMode mode, const std::function<void(const fc::FileBytes&)>& onRead)
    : m_limits(limits)
{
    // Read, not mapped: the window keeps this picture while the file on disk may be written anew.
    loadFile(file, std::move(room), false, mode, onRead);
}

void TGPImage::loadFile(const std::filesystem::path& file, std::vector<std::uint8_t> room, bool mayMap, LoadMode mode,
                        const std::function<void(const fc::FileBytes&)>& onRead)
{
    room.clear();
    fc::FileBytes read;
    try {
        Status status = Status::Ok;
        std::string text;
        if (!fc::loadWholeFile(file, m_limits, signatureBytes, refusedSignature, mayMap, room, read, status, text)) {
            fail(status, text);
            return;
        }
    } catch (const std::bad_alloc&) {
        fail(Status::OutOfMemory, "decoding the file");
        return;
    } catch (const std::exception& e) {
        fail(Status::ReadError, std::string("could not be read: ") + e.what());
        return;
    }
    if (onRead)
        onRead(read);
    load(std::move(read), mode);
    // A read sees growth as it goes; mapped bytes, once they are indexed.
    if (m_bytes.grew()) {
        m_animation.reset();
        m_bytes = {};
        fail(Status::ReadError, fc::fileGrewText);
    }
}

TGPImage::TGPImage(std::span<const std::uint8_t> bytes, const fc::ImageLimits& limits, LoadMode mode)
    : m_limits(limits)
{
    if (bytes.size() > fc::wholeFileLimit(limits)) {
        fail(Status::TooLarge, fc::fileTooLargeText(limits));
        return;
    }
    try {
        load(fc::FileBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end())), mode);
    } catch (const std::bad_alloc&) {
        fail(Status::OutOfMemory, "decoding the file");
    }
}

std::vector<std::uint8_t> TGPImage::takeFileBuffer()
{
    m_animation.reset();
    m_activeIndex = 0;
    return m_bytes.release();
}

void TGPImage::load(fc::FileBytes bytes, LoadMode mode)
{
    const fc::ImageLimits& limits = m_limits;
    m_bytes = bytes;
    try {
        Status status = Status::Ok;
        std::string text;
        const std::uint64_t fileBytes = bytes.size();
        std::unique_ptr<fc::FrameSource> source = openSource(std::move(bytes), status, text, limits);
        if (!source) {
            m_bytes = {};
            fail(status, text);
            return;
        }
        // Each format checked its canvas; the file it holds counts against the same memory.
        const fc::AnimationInfo& info = source->info();
        if (!fc::checkMemory(fileBytes, info.canvasWidth, info.canvasHeight, info.frames.size(), limits, status,
                             text)) {
            m_bytes = {};
            fail(status, text);
            return;
        }
        m_animation = std::make_unique<fc::Compositor>(std::move(source), limits);
        if (mode == LoadMode::WalkForward) {
            m_animation->keepCheckpoints(false);
            m_animation->drawIdsAlone(true);
        }
        // The first frame is active after a load; compose it now so its damage and memory needs show at once.
        if (mode != LoadMode::IndexOnly && m_animation->frameCount() > 0)
            m_animation->frame(0);
    } catch (const std::bad_alloc&) {
        m_animation.reset();
        m_bytes = {};
        fail(Status::OutOfMemory, "decoding the file");
    } catch (const std::exception& e) {
        m_animation.reset();
        m_bytes = {};
        fail(Status::ReadError, std::string("could not be read: ") + e.what());
    }
}

TGPImage::~TGPImage() = default;

Status TGPImage::GetLastStatus() const
{
    return m_failure.status;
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
        return fail(Status::OutOfMemory, "composing the frame");
    }
    m_activeIndex = index;
    return Status::Ok;
}

bool TGPImage::selectActiveFrameLater(std::uint32_t index)
{
    if (!m_animation || index >= m_animation->frameCount())
        return false;
    m_activeIndex = index;
    return true;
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
            return fail(Status::WriteFailed, error);
        if (!fc::writeFileAtomically(file, data.data(), data.size(), error))
            return fail(Status::WriteFailed, error);
    } catch (const std::bad_alloc&) {
        return fail(Status::OutOfMemory, "saving");
    } catch (const std::exception& e) {
        return fail(Status::WriteFailed, e.what());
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

const fc::AnimationInfo* TGPImage::info() const
{
    return m_animation ? &m_animation->info() : nullptr;
}

bool TGPImage::anyFrameDecoded() const
{
    return m_animation && m_animation->anyFrameDecoded();
}

std::string TGPImage::damage() const
{
    std::string seen = m_animation ? m_animation->damage() : std::string();
    if (m_bytes.changed())
        seen = (seen.empty() ? "" : seen + "; ") + "the file was cut or written while it was read";
    return seen;
}

std::string TGPImage::errorText() const
{
    return m_failure.text();
}

fc::Failure TGPImage::failure() const
{
    return m_failure;
}

void TGPImage::decodeAhead(bool on)
{
    if (m_animation)
        m_animation->decodeAhead(on);
}

bool TGPImage::rewindsFar() const
{
    return m_animation && m_animation->rewindsFar();
}

std::uint32_t TGPImage::framesToCompose(std::uint32_t index) const
{
    return m_animation ? m_animation->framesToCompose(index) : 0;
}

std::uint32_t TGPImage::checkpointSpacing() const
{
    return m_animation ? std::max<std::uint32_t>(1, m_animation->stats().spacing) : 1;
}

void TGPImage::noPicture()
{
    // Keep the reason a load failed; a query on an image that never held a picture says so.
    if (m_failure.status == Status::Ok)
        fail(Status::WrongState);
}

Status TGPImage::fail(Status status, std::string detail)
{
    m_failure = fc::Failure{status, std::move(detail)};
    return status;
}
