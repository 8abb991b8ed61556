// SPDX-License-Identifier: MIT
#pragma once

#include "FrameAhead.h"
#include "FrameSource.h"
#include "fileio/FileBytes.h"
#include "imaging/Limits.h"
#include "imaging/Status.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct WebPDemuxer;

namespace fc {

/**
 * A WebP file (animated or still) as a source of frames: libwebp's demuxer finds the frames, libwebp decodes each
 * one's pixels, and the frames are drawn as Chromium draws them. A still image is one frame.
 *
 * Chromium starts a frame from a clear canvas where it needs no earlier frame (the first, one that covers the
 * canvas and replaces it, one after a frame cleared to leave nothing), and copies such a frame's pixels instead of
 * blending them; it also copies where the frame before was cleared. Its blend rounds differently from a copy, so
 * the same is done here for the frames to match to the bit.
 */
class WebpSource final : public FrameSource
{
public:
    /**
     * Indexes `bytes` (the whole file) within `limits`. UnknownFormat / TooLarge with plain words in `error`; else a
     * source. A file cut short gives the frames it holds, the cut one as far as it decodes, and says so in damage.
     */
    static std::unique_ptr<WebpSource> open(FileBytes bytes, Status& status, std::string& error,
                                            const ImageLimits& limits = {});
    ~WebpSource() override;

    const AnimationInfo& info() const override
    {
        return m_info;
    }
    CanvasRect area(std::uint32_t index) const override;
    Disposal disposal(std::uint32_t index) const override;
    void draw(std::uint32_t index, std::uint32_t* canvas, const DrawHints& hints) override;
    void decodeAhead(bool on) override;

private:
    struct Record
    {
        CanvasRect rect;
        bool copy = false; ///< drawn as a copy, whatever its blend flag
        bool complete = true; ///< false: the file ends inside this frame's data
        bool damageNoted = false;
        /** The frame's image chunks (ALPH, VP8 or VP8L), within m_bytes: no lookup in the demuxer per frame. */
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
    };

    /** What the demuxer would give for one frame (as WebPIterator), found without it. */
    struct FrameChunks;

    // Indexing, one function per step: what the file declares, the demuxer's header, the frames, a cut end.
    WebpSource() = default;
    bool index(Status& status, std::string& error, const ImageLimits& limits);
    bool checkDeclared(std::uint64_t& anmf, Status& status, std::string& error, const ImageLimits& limits);
    bool readHeader(bool& full, std::uint32_t& count, Status& status, std::string& error, const ImageLimits& limits);
    bool readFrames(std::uint32_t count, Status& status, std::string& error);
    void addFrame(const FrameChunks& it, bool& previousIndependent);
    void noteCutEnd();
    static bool nextAnimationFrame(std::span<const std::uint8_t> b, std::size_t& pos, FrameChunks& frame);
    void noteDamage(std::uint32_t index, const std::string& what);
    /** Decodes frame `r` into `rgba` (rows `stride` bytes apart); any thread. `rows`: those decoded. */
    static int decodeFrame(const Record& r, std::uint8_t* rgba, int stride, std::size_t size, int& rows);
    /** False when the frame does not fit the canvas (its area is cut to it): such a frame is not drawn. */
    bool fitsItsArea(std::uint32_t index) const;
    /** Blends the first `rows` rows of the frame's `pixels` onto the canvas at `topLeft`, as Chromium does. */
    void blendFrame(std::uint32_t index, const std::uint8_t* pixels, int rows, std::uint32_t* topLeft) const;

    FileBytes m_bytes;
    WebPDemuxer* m_demux = nullptr; ///< only while the file is indexed
    AnimationInfo m_info;
    bool m_animated = false;
    std::vector<Record> m_records;
    DamageNotes m_damageNotes;
    std::vector<std::uint8_t> m_pixels; ///< a blended frame's pixels, reused from frame to frame
    std::unique_ptr<FrameAhead> m_ahead; ///< while frames are decoded ahead
};

} // namespace fc
