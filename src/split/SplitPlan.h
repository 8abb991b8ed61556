// SPDX-License-Identifier: MIT
#pragma once

#include "imaging/AnimationInfo.h"
#include "split/SplitGif.h"
#include "split/SplitOptions.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace fc {

/**
 * One file's split under SplitOptions: which frames, their file names, the pixels handed to the encoder, the
 * encoder, repeats left out and frames.json. The split engine asks it at four points:
 *
 *  - frames(): the frames to compose and write, ascending;
 *  - admit(i, pixels) on the composing thread, in that order: false for a repeat (nothing to encode);
 *  - prepare(), encode() and path(i) on any encoding thread;
 *  - writeManifest() once every frame is written or has failed.
 */
class SplitPlan
{
public:
    /**
     * A plan under `options`; the defaults write every frame as `{index}.png` in PNG. prepare() and encode() may be
     * used from here on, on any thread: prepareFile() leaves what they read alone.
     */
    explicit SplitPlan(const SplitOptions& options = {});

    /**
     * Plans the split of `imagePath` (of `frameCount` frames described by `info`) into `folder`. False, with the
     * reason in `failure`, when the frame list does not fit the file, a name would be unusable ("..", too long,
     * "frames.json" beside a manifest), a file would overwrite the image or one of the options' kept files, or the
     * canvas is too large for the format; nothing is written then.
     */
    bool prepareFile(const std::string& imagePath, const std::string& folder, std::uint32_t frameCount,
                     const AnimationInfo& info, Failure& failure);

    const std::vector<std::uint32_t>& frames() const;
    /** The file of frame `index` (one of frames()); with --fps its first tick's file. */
    std::string path(std::uint32_t index) const;
    /** Every file frame `index` is written to: one, or with --fps one for each tick it is on show. */
    std::vector<std::string> paths(std::uint32_t index) const;

    /**
     * Takes composed frame `index`. With --unique a frame whose pixels equal the previous admitted frame's is
     * counted into that frame's hold and false is returned; otherwise its pixels are kept for the next comparison.
     */
    bool admit(std::uint32_t index, const FrameView& frame);

    /**
     * The pixels to encode: `frame` itself, or composited over the background into `writable` (the frame's own
     * private copy, when it has one) or else into `scratch`. A frame of ids alone (FrameView::colours, no RGBA) is
     * written out into them where the background or the format needs its RGBA.
     */
    FrameView prepare(const FrameView& frame, std::uint8_t* writable, std::vector<std::uint8_t>& scratch) const;
    /** Encodes in the chosen format. */
    bool encode(const FrameView& frame, std::vector<std::uint8_t>& out, std::string& error) const;

    /** True when frames.json is to be written. */
    bool wantsManifest() const;
    /**
     * Writes frames.json atomically, describing the admitted frames that are not in `failed`, each with the frames
     * it stands for, and `damage`, what the split found damaged (empty: nothing). The text is written as it is
     * made. False with the OS reason in `error`.
     */
    bool writeManifest(const std::vector<SplitFrameFailure>& failed, const std::string& damage,
                       std::string& error) const;
    /** The manifest's text, as writeManifest() would write it. */
    std::string manifestText(const std::vector<SplitFrameFailure>& failed, const std::string& damage) const;

private:
    void writeManifestTo(std::ostream& out, const std::vector<SplitFrameFailure>& failed,
                         const std::string& damage) const;
    /** Why a frame or frames.json would replace the GIF or another kept file; empty when none would. */
    std::string overwriteProblem() const;
    /** --fps: when the tick after `tick` comes, in nanoseconds. */
    std::uint64_t nextTickNs(std::size_t tick) const;

    struct Kept
    {
        std::uint32_t index = 0;
        std::vector<std::uint32_t> stands; ///< itself and the repeats after it
    };

    const SplitOptions m_options;
    std::string m_imagePath;
    std::string m_folder;
    AnimationInfo m_info;
    std::uint32_t m_frameCount = 0;
    std::vector<std::uint32_t> m_frames;
    std::vector<std::string> m_names; ///< by index; empty strings for frames not written
    std::vector<Tick> m_ticks; ///< --fps: one per file
    std::vector<std::string> m_tickFiles; ///< --fps: the file names by tick
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_tickRanges; ///< --fps: by frame, its ticks [first, end)
    std::uint8_t m_background[4] = {0, 0, 0, 0};
    std::vector<Kept> m_kept;
    std::vector<std::uint8_t> m_previous; ///< --unique: the last admitted frame's pixels
    std::vector<std::uint8_t>
        m_pixels; ///< --unique: a frame of ids alone made into pixels, then swapped into m_previous
    std::uint32_t m_previousWidth = 0;
    std::uint32_t m_previousHeight = 0;
};

/** The manifest's file name in each folder. */
constexpr const char* kManifestName = "frames.json";

} // namespace fc
