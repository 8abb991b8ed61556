// SPDX-License-Identifier: MIT
#pragma once

#include "FrameSource.h"
#include "imaging/Limits.h"
#include "imaging/Status.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fc {

/**
 * A PNG file as a source of frames: an APNG's frames (acTL, fcTL, fdAT and their sequence numbers are read here),
 * or a still PNG as one frame. Each frame's pixels are decoded by libspng from a PNG stream made up on the fly of
 * the file's header chunks and the frame's data, one frame at a time, and drawn at 8 bits a channel as Chromium
 * draws them (16-bit samples by their high byte).
 *
 * Like Chromium, a frame that needs no earlier frame (the first, one after a frame cleared to leave nothing) is
 * copied rather than blended: the two differ in the colour left under fully transparent pixels.
 */
class ApngSource final : public FrameSource
{
public:
    /**
     * Indexes `bytes` (the whole file) within `limits`. UnknownFormat / TooLarge with plain words in `error`; else a
     * source. Damage (a file cut short, chunks out of order, a frame outside the canvas) ends the frames there and
     * says so in damage; the frames before it are given, the cut one as far as it decodes.
     */
    static std::unique_ptr<ApngSource> open(std::vector<std::uint8_t> bytes, Status& status, std::string& error,
                                            const ImageLimits& limits = {});
    ~ApngSource() override;

    const AnimationInfo& info() const override
    {
        return m_info;
    }
    CanvasRect area(std::uint32_t index) const override;
    Disposal disposal(std::uint32_t index) const override;
    void draw(std::uint32_t index, std::uint32_t* canvas, const DrawHints& hints) override;

    /** Serves a frame's made-up PNG stream to libspng, a chunk at a time; public for the C callback only. */
    struct Stream;

private:
    struct Record
    {
        CanvasRect rect;
        std::size_t dataStart = 0; ///< the frame's first data chunk (IDAT or fdAT); 0: none yet
        std::size_t dataEnd = 0; ///< just past its last one, or the end of a file that ends inside it
        bool sequenced = false; ///< its data is in fdAT chunks
        bool copy = false; ///< drawn as a copy, whatever its blend operation
        bool damageNoted = false;
    };

    ApngSource() = default;
    bool index(Status& status, std::string& error, const ImageLimits& limits);
    void noteDamage(std::uint32_t index, const std::string& what);

    std::vector<std::uint8_t> m_bytes;
    AnimationInfo m_info;
    std::vector<Record> m_records;
    std::uint8_t m_ihdr[13] = {};
    std::size_t m_plte = 0, m_plteSize = 0; ///< whole chunks, copied into every frame's stream
    std::size_t m_trns = 0, m_trnsSize = 0;
    std::vector<std::uint8_t> m_rows; ///< decoded rows, reused from frame to frame
};

} // namespace fc
