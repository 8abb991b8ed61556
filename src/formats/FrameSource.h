// SPDX-License-Identifier: MIT
#pragma once

#include "ColourIds.h"
#include "imaging/AnimationInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace fc {

/** A frame's area on the canvas, clipped to it: columns x0..x1-1, rows y0..y1-1. */
struct CanvasRect
{
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const
    {
        return x0 >= x1 || y0 >= y1;
    }
};

/** What becomes of a frame's area once the frame has been shown, before the next one is drawn. */
enum class Disposal : std::uint8_t {
    Keep, ///< left as drawn
    Clear, ///< made transparent
    Restore, ///< put back as it was before the frame
};

/** What the compositor tells a source about one draw. */
struct DrawHints
{
    /** The frame is being replayed on the way to a later one and is likely to be replayed again. */
    bool replaying = false;
    /** Bytes the source may add to what it keeps (keptBytes) to make such replays cheaper. */
    std::size_t keepRoom = 0;
    /**
     * Beside the canvas, a plane of colour ids (one a pixel, the canvas's layout) to keep in step with it, or null;
     * see colourIds().
     */
    std::uint16_t* ids = nullptr;
    /**
     * With ids, and only where keepsIds() said so: draw the ids alone, the canvas's pixels left as they were (the
     * compositor makes them from the ids when they are wanted).
     */
    bool idsAlone = false;
};

/**
 * One animated image format's side of composition: it knows its frames and draws each onto the canvas. The
 * compositor owns the canvas, disposal, checkpoints, the frame cache and random access, the same for every format;
 * a source is opened once (walking the file's structure, checking the limits) and then asked for frames in any
 * order the compositor needs.
 *
 * Methods may throw std::bad_alloc; nothing else.
 */
class FrameSource
{
public:
    virtual ~FrameSource() = default;

    /** Canvas, loop count, the frames' records and the damage found so far; canvas and frame count are fixed. */
    virtual const AnimationInfo& info() const = 0;
    /** Frame `index`'s area on the canvas, clipped (may be empty: nothing is drawn or disposed). */
    virtual CanvasRect area(std::uint32_t index) const = 0;
    virtual Disposal disposal(std::uint32_t index) const = 0;
    /**
     * Draws frame `index` onto `canvas` (straight RGBA words, little-endian, info().canvasWidth to a row) within
     * area(index), blending as the format says. Damaged data draws what decodes and adds its words to the damage.
     */
    virtual void draw(std::uint32_t index, std::uint32_t* canvas, const DrawHints& hints) = 0;

    /** Bytes kept to make replays cheaper; counted against the checkpoints' budget. */
    virtual std::size_t keptBytes() const
    {
        return 0;
    }
    /** Gives kept bytes back until at most `bytes` remain. */
    virtual void trimKept(std::size_t bytes)
    {
        (void)bytes;
    }

    /**
     * While on, frames after the one drawn may be decoded ahead on a thread of the source's own, so that a walk
     * forward through the file uses a second core. Only a hint; draws give the same pictures either way.
     */
    virtual void decodeAhead(bool on)
    {
        (void)on;
    }

    /**
     * True where drawing a frame before the last one drawn decodes again from far back (a video codec's key frame, the
     * file's start), which no canvas checkpoint can spare: a reader that needs the frames last to first keeps what
     * one forward pass gives rather than step back.
     */
    virtual bool rewindsFar() const
    {
        return false;
    }

    /**
     * Where draw() can write colour ids (DrawHints::ids): the source's dictionary of them, each RGBA value one id for
     * the whole file, id 0 transparent black (what the canvas holds where nothing was drawn). Null where it cannot.
     * Grows with the draws.
     */
    virtual const ColourIds* colourIds() const
    {
        return nullptr;
    }
    /** Whether draw(index) with DrawHints::ids keeps them in step (every colour it draws has an id). */
    virtual bool keepsIds(std::uint32_t /*index*/)
    {
        return false;
    }
    /** True when the last draw() kept DrawHints::ids in step with every pixel it drew; clears it. */
    bool takeIdsKept()
    {
        return std::exchange(m_idsKept, false);
    }

    /** True when the last draw() decoded none of its frame's data (damaged from its start); clears it. */
    bool takeDrewNothing()
    {
        const bool nothing = m_drewNothing;
        m_drewNothing = false;
        return nothing;
    }

protected:
    /** For draw(): none of this frame's data decoded, so the frame adds nothing of the file's to the canvas. */
    void noteDrewNothing()
    {
        m_drewNothing = true;
    }
    /** For draw(): the ids of this frame's pixels are written (or it draws none). */
    void noteIdsKept()
    {
        m_idsKept = true;
    }

private:
    bool m_drewNothing = false;
    bool m_idsKept = false;
};

/** How damage texts name a frame: by its index ("frame 0" first), as info's table and the frames' file names do. */
inline std::string frameName(std::size_t index)
{
    return "frame " + std::to_string(index);
}

/** Frames a damage text names one by one; past them it counts: a file damaged throughout stays readable. */
inline constexpr std::uint32_t kDamagedFramesNamed = 10;

/** A source's count of the frames its damage text names, and where the count of the rest stands in it. */
struct DamageNotes
{
    std::uint32_t named = 0;
    std::uint32_t more = 0;
    std::size_t moreAt = 0;
    std::size_t moreLength = 0;
};

/**
 * Adds `what` to a source's damage text ("; " between notes), once per frame: `noted` is the frame's flag, set here,
 * or null for damage of the file as a whole. With `notes`, frames past the first kDamagedFramesNamed are counted
 * ("and 4990 more damaged frames") instead of described.
 */
inline void noteDamageOnce(std::string& damage, bool* noted, const std::string& what, DamageNotes* notes = nullptr)
{
    if (noted) {
        if (*noted)
            return;
        *noted = true;
        if (notes && notes->named >= kDamagedFramesNamed) {
            ++notes->more;
            const std::string more
                = "and " + std::to_string(notes->more) + " more damaged frame" + (notes->more == 1 ? "" : "s");
            if (notes->more == 1) {
                damage += "; ";
                notes->moreAt = damage.size();
                damage += more;
            } else {
                damage.replace(notes->moreAt, notes->moreLength, more);
            }
            notes->moreLength = more.size();
            return;
        }
        if (notes)
            ++notes->named;
    }
    if (!damage.empty())
        damage += "; ";
    damage += what;
}

} // namespace fc
