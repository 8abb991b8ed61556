// SPDX-License-Identifier: MIT
#pragma once

#include "imaging/AnimationInfo.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fc {

struct SplitOptions;

/** Times as "1.5,2s,1500ms": seconds unless marked "ms", each kept exactly in nanoseconds. */
class TimeList
{
public:
    /** nullopt with the reason in `error` for an empty list, an empty item, a negative or malformed time. */
    static std::optional<TimeList> parse(const std::string& text, std::string& error);

    struct Time
    {
        std::uint64_t ns = 0;
        std::string text; ///< as given, for messages
    };
    const std::vector<Time>& times() const
    {
        return m_times;
    }

private:
    std::vector<Time> m_times;
};

/** Ticks a second as a fraction, "25", "12.5" or "30000/1001". */
struct FrameRate
{
    std::uint64_t numerator = 1;
    std::uint64_t denominator = 1;
    std::string text;

    /** nullopt with the reason in `error` for zero, a negative or malformed rate, or one above 1000. */
    static std::optional<FrameRate> parse(const std::string& text, std::string& error);
};

/**
 * When each frame is on show as browsers play it: a delay of 10 ms or less plays as 100 ms. Frames past the end
 * of `info.frames` (none in a sound file) play for 100 ms.
 */
class FrameTimeline
{
public:
    FrameTimeline(const AnimationInfo& info, std::uint32_t frameCount);

    /** One play through, in milliseconds. */
    std::uint64_t durationMs() const
    {
        return m_starts.empty() ? 0 : m_end;
    }
    std::uint64_t startMs(std::uint32_t frame) const
    {
        return m_starts[frame];
    }
    /** The frame on show `ns` nanoseconds into the play (ns before the end). */
    std::uint32_t frameAtNs(std::uint64_t ns) const;

private:
    std::vector<std::uint64_t> m_starts;
    std::uint64_t m_end = 0;
};

/** One output file of a constant-rate split: tick `tick` at `timeNs` shows source frame `frame`. */
struct Tick
{
    std::uint32_t frame = 0;
    std::uint64_t timeNs = 0;
};

/** What the selection options (--frames, --at, --every, --fps) pick from one file. */
struct FrameSelection
{
    std::vector<std::uint32_t> frames; ///< the source frames to compose, ascending, each once
    std::vector<Tick> ticks; ///< --fps only: one per output file, in tick order
};

/**
 * Why the selection options of `options` cannot go together (a usage error), or empty. --frames, --at and --fps
 * each choose frames and exclude each other; --every thins --frames or the whole file and goes with neither --at
 * nor --fps; --unique would undo --fps's repeats; a --name without {index} or {number} needs a single frame.
 */
std::string selectionConflict(const SplitOptions& options);

/**
 * The frames `options` choose in a file of `frameCount` frames described by `info`. False with the reason for a
 * frame past the end or a time at or past the end (it names the option and the frame or time).
 */
bool selectFrames(const SplitOptions& options, const AnimationInfo& info, std::uint32_t frameCount,
                  FrameSelection& selection, std::string& error);

/** A tick's time in whole milliseconds, rounded to the nearest. */
std::uint64_t tickMs(std::uint64_t timeNs);

/** "3.2 s" */
std::string secondsText(std::uint64_t ms);

} // namespace fc
