// SPDX-License-Identifier: MIT
#pragma once

#include "FrameSource.h"
#include "fileio/FileBytes.h"
#include "imaging/Limits.h"
#include "imaging/Status.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct avifDecoder;
struct avifImage;

namespace fc {

/**
 * An AVIF file (a still image or an image sequence) as a source of frames: libavif parses the file and dav1d
 * decodes each frame; every frame covers the whole canvas and replaces it. Samples of 10 and 12 bits, the colour
 * matrix and range, and alpha (premultiplied or not) are converted to straight 8-bit RGBA as Chromium shows them.
 */
class AvifSource final : public FrameSource
{
public:
    /**
     * Indexes `bytes` (the whole file) within `limits`. UnknownFormat / TooLarge with plain words in `error`; else a
     * source. A frame whose data does not decode is left as the frame before it and named in the damage.
     */
    static std::unique_ptr<AvifSource> open(FileBytes bytes, Status& status, std::string& error,
                                            const ImageLimits& limits = {});
    ~AvifSource() override;

    const AnimationInfo& info() const override
    {
        return m_info;
    }
    CanvasRect area(std::uint32_t index) const override;
    Disposal disposal(std::uint32_t index) const override;
    void draw(std::uint32_t index, std::uint32_t* canvas, const DrawHints& hints) override;
    /** A sequence steps back to its nearest key frame, often the first. */
    bool rewindsFar() const override
    {
        return m_sequence;
    }

private:
    AvifSource() = default;
    /** Points the still's alpha plane at a copy stretched from limited to full range, as Chromium shows it. */
    void stretchStillAlpha(avifImage* image);

    FileBytes m_bytes;
    avifDecoder* m_decoder = nullptr;
    AnimationInfo m_info;
    std::vector<bool> m_damageNoted;
    bool m_sequence = false; ///< an image sequence (a track), not a still (an item)
    std::vector<std::uint8_t> m_alpha;
};

/**
 * The number of plays an AVIF image sequence declares in its edit list (ISO BMFF `elst` with its repeat flag,
 * the track's duration over the list's): 0 for forever, also where the file says nothing, as Chromium plays it.
 */
std::int32_t avifPlays(std::span<const std::uint8_t> bytes);

} // namespace fc
