// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fc {

enum class JoinFormat { Apng, Webp, Gif };

/** The format OUT's extension asks for (.png and .apng, .webp, .gif; any case); nullopt for another. */
std::optional<JoinFormat> joinFormatFor(const std::string& path);

struct JoinFrame
{
    std::string path;
    std::uint32_t delayMs = 100;
};

/** What join puts together: the frames in order with their delays, and how often the animation plays. */
struct JoinInput
{
    std::vector<JoinFrame> frames;
    std::uint32_t plays = 0; ///< 0: forever
};

/**
 * Reads `dir`/frames.json as split --manifest writes it: the frames' files (in `dir`), their delays (the delay as
 * stored, or the hold time of a frame standing for repeats left out, or a tick's time) and the loop count, as
 * plays (a GIF's loop count n plays n + 1 times, none once). False with the reason for a missing or unreadable
 * frames.json, one another program wrote, or a frame's file that would leave the folder.
 */
bool readFramesFolder(const std::string& dir, JoinInput& input, std::string& error);

struct JoinResult
{
    bool ok = false;
    std::string reason;
    /** GIF: frames that had more than 256 colours or partial transparency, quantized, and now differ. */
    std::vector<std::uint32_t> changedFrames;
};

/**
 * Writes the frames of `input` as one animation to `out` in `format`, atomically: on any failure (a missing or
 * unreadable frame, frames of different sizes, a write error) nothing is left at `out` and an existing file there
 * is untouched. `keep` lists files `out` must not replace (the inputs). `stopRequested` is asked before each frame
 * is read; a stop ends the join like a failure, with the reason "stopped".
 */
JoinResult joinFrames(const JoinInput& input, const std::string& out, JoinFormat format,
                      const std::vector<std::string>& keep, const std::function<bool()>& stopRequested = {});

} // namespace fc
