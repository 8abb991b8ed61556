// SPDX-License-Identifier: MIT
#pragma once

#include "FrameSource.h"
#include "fileio/FileBytes.h"
#include "imaging/Limits.h"
#include "imaging/Status.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct JxlDecoderStruct;

namespace fc {

/**
 * A JPEG XL file (a bare codestream or the container; a still image or an animation) as a source of frames.
 * libjxl coalesces: it blends and disposes each frame onto the canvas itself, so every frame it gives covers the
 * whole canvas and replaces it. Deeper samples (16-bit, float) keep their high byte, as 16-bit PNGs are shown.
 */
class JxlSource final : public FrameSource
{
public:
    /**
     * Indexes `bytes` (the whole file) within `limits`: the header and every frame's header, no pixels.
     * UnknownFormat / TooLarge with plain words in `error`; else a source. A file cut short or damaged gives the frames
     * before the damage, and names it in the damage.
     */
    static std::unique_ptr<JxlSource> open(FileBytes bytes, Status& status, std::string& error,
                                           const ImageLimits& limits = {});
    ~JxlSource() override;

    const AnimationInfo& info() const override
    {
        return m_info;
    }
    CanvasRect area(std::uint32_t index) const override;
    Disposal disposal(std::uint32_t index) const override;
    void draw(std::uint32_t index, std::uint32_t* canvas, const DrawHints& hints) override;
    /** libjxl steps back by decoding again from the first frame. */
    bool rewindsFar() const override
    {
        return m_info.frames.size() > 1;
    }

private:
    JxlSource() = default;
    /** Starts `m_decoder` over from the first frame; false where libjxl cannot. */
    bool restart();

    FileBytes m_bytes;
    JxlDecoderStruct* m_decoder = nullptr;
    void* m_runner = nullptr;
    std::uint32_t m_next = 0; ///< the frame m_decoder gives next
    bool m_failed = false; ///< m_decoder met damage: later frames are not drawn
    bool m_hasAlpha = false;
    bool m_deep = false; ///< samples deeper than 8 bits: decoded to 16 bits, then reduced
    std::vector<std::uint16_t> m_wide; ///< a deep frame's samples
    AnimationInfo m_info;
};

} // namespace fc
