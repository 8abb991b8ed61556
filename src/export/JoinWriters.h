// SPDX-License-Identifier: MIT
#pragma once

#include "export/Join.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fc {

/** Why a join stopped part-way; the atomic write then leaves nothing behind. */
struct JoinFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** The frames of a join decoded one at a time, each checked against the first frame's size. */
class FrameFeed
{
public:
    FrameFeed(const JoinInput& input, std::uint32_t width, std::uint32_t height,
              const std::function<bool()>& stopRequested);

    std::uint32_t count() const
    {
        return static_cast<std::uint32_t>(m_input.frames.size());
    }
    std::uint32_t width() const
    {
        return m_width;
    }
    std::uint32_t height() const
    {
        return m_height;
    }
    std::uint32_t delayMs(std::uint32_t k) const
    {
        return m_input.frames[k].delayMs;
    }
    std::uint32_t plays() const
    {
        return m_input.plays;
    }

    /** Decodes frame `k` into `rgba` (width * height * 4 bytes); throws JoinFailure naming the file, or on a stop. */
    void load(std::uint32_t k, std::vector<std::uint8_t>& rgba) const;

private:
    const JoinInput& m_input;
    std::uint32_t m_width;
    std::uint32_t m_height;
    std::function<bool()> m_stopRequested;
};

void writeApng(std::ostream& out, const FrameFeed& feed);
/** Returns the animation whole: libwebp's muxer assembles it in memory. */
std::vector<std::uint8_t> encodeAnimatedWebp(const FrameFeed& feed);
/** `changed` gets the frames quantized that now differ. */
void writeGif(std::ostream& out, const FrameFeed& feed, std::vector<std::uint32_t>& changed);

/** GIF's LZW code stream of `indexes` (no sub-block framing), codes of `minCodeSize` + 1 bits to start with. */
std::vector<std::uint8_t> gifLzwEncode(const std::uint8_t* indexes, std::size_t count, int minCodeSize);

} // namespace fc
