// SPDX-License-Identifier: MIT
#include "JxlSource.h"
#include "CodecLibraries.h"

#include "compose/Compositor.h"
#include "fileio/ReadStop.h"

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <thread>

namespace fc {

namespace {

/** 8-bit straight RGBA in memory order: the canvas's own layout. */
constexpr JxlPixelFormat rgba8{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
/** Deeper samples (16-bit, float) come as 16 bits and keep their high byte, as 16-bit PNG samples are shown. */
constexpr JxlPixelFormat rgba16{4, JXL_TYPE_UINT16, JXL_NATIVE_ENDIAN, 0};

struct Decoder
{
    JxlDecoder* dec = jxl().JxlDecoderCreate(nullptr);
    ~Decoder()
    {
        if (dec)
            jxl().JxlDecoderDestroy(dec);
    }
};

/** Feeds the whole file to `dec`, for `events`, with the settings every pass shares; false where libjxl refuses. */
bool start(JxlDecoder* dec, std::span<const std::uint8_t> bytes, int events)
{
    return jxl().JxlDecoderSubscribeEvents(dec, events) == JXL_DEC_SUCCESS
        && jxl().JxlDecoderSetCoalescing(dec, JXL_TRUE) == JXL_DEC_SUCCESS
        && jxl().JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE) == JXL_DEC_SUCCESS
        && jxl().JxlDecoderSetInput(dec, bytes.data(), bytes.size()) == JXL_DEC_SUCCESS
        && (jxl().JxlDecoderCloseInput(dec), true);
}

std::uint32_t ticksToMs(std::uint64_t ticks, const JxlAnimationHeader& animation)
{
    if (animation.tps_numerator == 0)
        return 0;
    const long double ms
        = std::round(static_cast<long double>(ticks) * 1000 * animation.tps_denominator / animation.tps_numerator);
    return ms >= UINT32_MAX ? UINT32_MAX : std::uint32_t(ms);
}

} // namespace

JxlSource::~JxlSource()
{
    if (m_decoder)
        jxl().JxlDecoderDestroy(m_decoder);
    if (m_runner)
        jxl().JxlThreadParallelRunnerDestroy(m_runner);
}

std::unique_ptr<JxlSource> JxlSource::open(FileBytes bytes, Status& status, std::string& error,
                                           const ImageLimits& limits)
{
    status = Status::Ok;
    error.clear();
    if (!loadJxl(error)) {
        status = Status::ReadError;
        return nullptr;
    }
    std::unique_ptr<JxlSource> source(new JxlSource);
    source->m_bytes = std::move(bytes);
    AnimationInfo& info = source->m_info;
    info.format = "JPEG XL";
    auto notJxl = [&](const std::string& why) {
        status = Status::UnknownFormat;
        error = "not a valid JPEG XL file: " + why;
        return nullptr;
    };

    // The index pass reads the header and each displayed frame's header; without JXL_DEC_FULL_IMAGE libjxl skips
    // the pixels.
    Decoder index;
    if (!index.dec)
        throw std::bad_alloc();
    if (!start(index.dec, source->m_bytes, JXL_DEC_BASIC_INFO | JXL_DEC_FRAME))
        return notJxl("libjxl does not take it");
    JxlBasicInfo basic{};
    bool haveBasic = false;
    for (;;) {
        const JxlDecoderStatus s = jxl().JxlDecoderProcessInput(index.dec);
        if (s == JXL_DEC_BASIC_INFO) {
            if (jxl().JxlDecoderGetBasicInfo(index.dec, &basic) != JXL_DEC_SUCCESS)
                return notJxl("its header is damaged");
            haveBasic = true;
            // Orientations 5 to 8 turn the image a quarter: libjxl gives the frames turned.
            if (basic.orientation >= JXL_ORIENT_TRANSPOSE)
                std::swap(basic.xsize, basic.ysize);
            source->m_deep = basic.bits_per_sample > 8 || basic.exponent_bits_per_sample > 0;
            source->m_hasAlpha = basic.alpha_bits > 0;
            info.canvasWidth = info.screenWidth = basic.xsize;
            info.canvasHeight = info.screenHeight = basic.ysize;
            info.loopCount = basic.have_animation
                ? std::int32_t(std::min<std::uint32_t>(basic.animation.num_loops, INT32_MAX))
                : -1;
            if (!checkCanvas(info.canvasWidth, info.canvasHeight, 1, limits, status, error))
                return nullptr;
        } else if (s == JXL_DEC_FRAME) {
            if (!roomForFrame(info.frames.size(), limits, status, error))
                return nullptr;
            if (info.frames.size() % 1024 == 1023 && readStopRequested()) {
                status = Status::ReadError;
                error = readStoppedText;
                return nullptr;
            }
            JxlFrameHeader header{};
            jxl().JxlDecoderGetFrameHeader(index.dec, &header);
            FrameInfo f;
            f.width = info.canvasWidth;
            f.height = info.canvasHeight;
            f.blend = false;
            f.disposal = 1;
            if (basic.have_animation)
                f.delayMs = ticksToMs(header.duration, basic.animation);
            f.delayCs = std::uint16_t(std::min<std::uint32_t>((f.delayMs + 5) / 10, 65535));
            info.frames.push_back(f);
        } else if (s == JXL_DEC_SUCCESS) {
            break;
        } else {
            // An error, or input wanted after the whole file: damaged or cut short.
            if (!haveBasic)
                return notJxl(s == JXL_DEC_NEED_MORE_INPUT ? "it ends inside its header" : "its header is damaged");
            if (info.frames.empty())
                return notJxl(s == JXL_DEC_NEED_MORE_INPUT ? "it ends before its first frame"
                                                           : "its first frame is damaged");
            noteDamageOnce(
                info.damage, nullptr,
                (s == JXL_DEC_NEED_MORE_INPUT ? "the file ends inside or after " : "the file is damaged in or after ")
                    + frameName(info.frames.size() - 1) + " (the frames after it are lost)");
            break;
        }
    }
    if (info.frames.empty())
        return notJxl("it holds no frame");
    if (!checkCanvas(info.canvasWidth, info.canvasHeight, info.frames.size(), limits, status, error))
        return nullptr;

    source->m_decoder = jxl().JxlDecoderCreate(nullptr);
    if (!source->m_decoder)
        throw std::bad_alloc();
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    source->m_runner = jxl().JxlThreadParallelRunnerCreate(nullptr, threads);
    if (source->m_runner)
        jxl().JxlDecoderSetParallelRunner(source->m_decoder, jxl().JxlThreadParallelRunner, source->m_runner);
    if (!start(source->m_decoder, source->m_bytes, JXL_DEC_FULL_IMAGE))
        return notJxl("libjxl does not take it");
    return source;
}

bool JxlSource::restart()
{
    jxl().JxlDecoderRewind(m_decoder);
    m_next = 0;
    m_failed = false;
    return start(m_decoder, m_bytes, JXL_DEC_FULL_IMAGE);
}

CanvasRect JxlSource::area(std::uint32_t index) const
{
    (void)index;
    return {0, 0, m_info.canvasWidth, m_info.canvasHeight};
}

Disposal JxlSource::disposal(std::uint32_t index) const
{
    (void)index;
    return Disposal::Keep;
}

void JxlSource::draw(std::uint32_t index, std::uint32_t* canvas, const DrawHints& hints)
{
    (void)hints;
    const std::string lost = "the image data of " + frameName(index) + " is damaged or cut short";
    // libjxl decodes forward only: a frame behind it starts over, and skipping ahead decodes only what later
    // frames need.
    if (index < m_next && !restart()) {
        m_failed = true;
    }
    if (m_failed) {
        noteDamageOnce(m_info.damage, nullptr, lost);
        return;
    }
    if (index > m_next) {
        jxl().JxlDecoderSkipFrames(m_decoder, index - m_next);
        m_next = index;
    }
    const std::size_t pixels = std::size_t(m_info.canvasWidth) * m_info.canvasHeight;
    const JxlPixelFormat& format = m_deep ? rgba16 : rgba8;
    const std::size_t bytes = pixels * (m_deep ? 8 : 4);
    void* out = canvas;
    if (m_deep) {
        m_wide.resize(pixels * 4);
        out = m_wide.data();
    }
    for (;;) {
        const JxlDecoderStatus s = jxl().JxlDecoderProcessInput(m_decoder);
        if (s == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            std::size_t size = 0;
            if (jxl().JxlDecoderImageOutBufferSize(m_decoder, &format, &size) != JXL_DEC_SUCCESS || size != bytes
                || jxl().JxlDecoderSetImageOutBuffer(m_decoder, &format, out, bytes) != JXL_DEC_SUCCESS)
                break;
        } else if (s == JXL_DEC_FULL_IMAGE) {
            ++m_next;
            auto* rgba = reinterpret_cast<std::uint8_t*>(canvas);
            for (std::size_t i = 0; m_deep && i < pixels * 4; ++i)
                rgba[i] = std::uint8_t(m_wide[i] >> 8);
            // A lossless copy keeps the colour under fully transparent pixels (a GIF's transparent palette entry);
            // browsers compose premultiplied, so such a pixel shows as transparent black, as the GIF's frame does.
            for (std::size_t i = 0; m_hasAlpha && i < pixels; ++i)
                if (rgba[i * 4 + 3] == 0)
                    canvas[i] = 0;
            return;
        } else if (s != JXL_DEC_FRAME && s != JXL_DEC_BASIC_INFO && s != JXL_DEC_COLOR_ENCODING) {
            break;
        }
    }
    // Decoding cannot go on from a failure: the frames after this one are not drawn either.
    m_failed = true;
    noteDamageOnce(m_info.damage, nullptr, lost);
}

} // namespace fc
