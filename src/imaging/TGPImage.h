// SPDX-License-Identifier: MIT
#pragma once

#include "AnimationInfo.h"
#include "Guid.h"
#include "Limits.h"
#include "Status.h"
#include "fileio/FileBytes.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace fc {
class Compositor;
}

/**
 * One image object: a decoded GIF animation with an active frame, or no picture at all.
 *
 * Every operation returns a status (or a value that reads 0 on failure), keeps a failing status as the
 * object's last status, and throws nothing. On an image without a picture (empty, or its load failed)
 * every query answers 0 and a save writes nothing.
 *
 * Frames are composed as web browsers show them and can be selected in any order; selecting every frame
 * from the last to the first costs about as much as one forward pass. Not thread-safe: one object per thread.
 */
class TGPImage
{
public:
    /**
     * What a load does once the file is indexed: compose the first frame, so that its damage and memory needs show
     * at once, or nothing more (for a caller that wants the frames' records alone, such as a frame count).
     * WalkForward composes the first frame too, for a walk from the first frame to the last that reads frames
     * through their colour ids, as a split's: no checkpoints kept, GIF frames drawn as ids alone (see
     * fc::Compositor::keepCheckpoints() and drawIdsAlone()).
     */
    enum class LoadMode { ComposeFirst, IndexOnly, WalkForward };

    /** An empty image object, holding no picture. */
    TGPImage();
    /**
     * Loads the file (any Unicode path) within `limits`. Always gives an object; GetLastStatus() tells whether it
     * decoded.
     */
    explicit TGPImage(const std::filesystem::path& file, const fc::ImageLimits& limits = fc::defaultImageLimits(),
                      LoadMode mode = LoadMode::ComposeFirst);
    /**
     * The same, read into `room` (a buffer given back by takeFileBuffer()) where it fits the file; `onRead` sees the
     * bytes once they are read, before they are indexed (another image may be opened over them meanwhile).
     */
    TGPImage(const std::filesystem::path& file, std::vector<std::uint8_t> room,
             const fc::ImageLimits& limits = fc::defaultImageLimits(), LoadMode mode = LoadMode::ComposeFirst,
             const std::function<void(const fc::FileBytes&)>& onRead = {});
    /**
     * An image over bytes already read (shared, not copied), indexed here: independent of any other image over them,
     * so another thread may use it.
     */
    explicit TGPImage(fc::FileBytes bytes, const fc::ImageLimits& limits = fc::defaultImageLimits(),
                      LoadMode mode = LoadMode::ComposeFirst);
    /** Decodes a GIF held in memory (copied), with the same checks and limits as a file's. */
    explicit TGPImage(std::span<const std::uint8_t> bytes, const fc::ImageLimits& limits = fc::defaultImageLimits(),
                      LoadMode mode = LoadMode::ComposeFirst);
    ~TGPImage();
    TGPImage(const TGPImage&) = delete;
    TGPImage& operator=(const TGPImage&) = delete;

    fc::Status GetLastStatus() const;

    /** 1 for an animation (the time dimension), 0 without a picture. */
    std::uint32_t GetFrameDimensionsCount();
    /** Fills `dimensions` with up to `count` GUIDs, FrameDimensionTime first. */
    fc::Status GetFrameDimensionsList(fc::Guid* dimensions, std::uint32_t count);
    /** Frames in the given dimension; 0 for an unknown dimension or without a picture. */
    std::uint32_t GetFrameCount(const fc::Guid& dimension);
    /** Makes frame `index` (0-based) active. An index that names no frame is refused; the active frame stays. */
    fc::Status SelectActiveFrame(const fc::Guid& dimension, std::uint32_t index);
    /**
     * The same, composed only when its pixels are first asked for (a frame far back in a file that rewinds far costs
     * a decode from the start, which a window closing would not need). False, and nothing changed, for no frame.
     */
    bool selectActiveFrameLater(std::uint32_t index);
    std::uint32_t GetWidth();
    std::uint32_t GetHeight();
    /**
     * Writes the active frame with the encoder of that CLSID (see EncoderRegistry.h). The file is written
     * to a temporary name in the target folder and renamed over the target, so a failed save leaves no
     * partial file and does not damage a file it would have replaced.
     */
    fc::Status Save(const std::filesystem::path& file, const fc::Guid& encoderClsid);

    // Beyond the platform's operations.

    /** The active frame's pixels, valid until the next select, save or destruction; empty without a picture. */
    fc::FrameView activeFrame();
    /** The active frame's index; 0 without a picture. */
    std::uint32_t activeFrameIndex() const;
    /** Canvas, loop count and per-frame records; nullptr without a picture. */
    const fc::AnimationInfo* info() const;
    /** Empty when the file is sound; else what is damaged (frames that decode are still given). */
    std::string damage() const;
    /**
     * False while none of the frames composed so far (up to the furthest frame selected) decoded any of its data:
     * their pictures hold nothing of the file. False without a picture.
     */
    bool anyFrameDecoded() const;
    /** Plain words on the last failure, with the OS reason where there is one ("No space left on device"). */
    std::string errorText() const;
    /** The last failure as a value: GetLastStatus() and its detail. */
    fc::Failure failure() const;
    /**
     * While on, a walk forward through the frames decodes the next ones ahead on another thread (GIF, WebP, APNG); the
     * same pictures either way.
     */
    void decodeAhead(bool on);
    /** Stepping back decodes again from far back (AVIF, JPEG XL animations): see fc::FrameSource::rewindsFar(). */
    bool rewindsFar() const;
    /**
     * Ends the picture (the image is then empty) and gives back the file's buffer for the next load to read into,
     * where no other image still shares it; else an empty vector. Fresh memory costs more than the read on some
     * machines.
     */
    std::vector<std::uint8_t> takeFileBuffer();
    /** Frames that selecting frame `index` would compose (0 when it is at hand, or without a picture). */
    std::uint32_t framesToCompose(std::uint32_t index) const;
    /** Frames between the compositor's checkpoints (a walk that starts at a multiple of it replays nothing); 1
     *  without a picture. */
    std::uint32_t checkpointSpacing() const;

private:
    void load(fc::FileBytes bytes, LoadMode mode);
    void loadFile(const std::filesystem::path& file, std::vector<std::uint8_t> room, bool mayMap, LoadMode mode,
                  const std::function<void(const fc::FileBytes&)>& onRead);
    /** `detail` as Failure::detail reads it: for OutOfMemory the step. */
    fc::Status fail(fc::Status status, std::string detail = {});
    void noPicture();

    fc::FileBytes m_bytes; ///< shared with the source and with other images over them
    fc::ImageLimits m_limits;
    std::unique_ptr<fc::Compositor> m_animation;
    std::uint32_t m_activeIndex = 0;
    fc::Failure m_failure;
};
