// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fc {

/**
 * Decodes every other frame after the one being drawn, a few ahead, on a thread of its own, into a buffer each; the
 * drawing thread draws from those instead of decoding the frame, and decodes the frames between itself, so a walk
 * forward uses two cores. For formats whose frames decode alone (GIF's LZW data, a WebP frame's bitstream, an APNG
 * frame's zlib stream): what a frame's data decodes to does not depend on the canvas, so a frame decoded ahead is
 * the very frame the drawing thread would decode. A frame `decode` fails (damaged, too large) is left to the drawing
 * thread, which notes the damage as always.
 */
class FrameAhead
{
public:
    /** On the helper thread: frame `index` into `out` (a spare buffer, any size); false leaves it undecoded. */
    using Decode = std::function<bool(std::uint32_t index, std::vector<std::uint8_t>& out)>;

    FrameAhead(std::uint32_t frames, Decode decode);
    /**
     * A source's decodeAhead(): on, `ahead` becomes a started helper for `frames` frames (none for fewer than two,
     * or where no thread can be started); off, it goes.
     */
    static void turn(std::unique_ptr<FrameAhead>& ahead, bool on, std::uint32_t frames, Decode decode);
    ~FrameAhead();
    FrameAhead(const FrameAhead&) = delete;
    FrameAhead& operator=(const FrameAhead&) = delete;

    /** False when the thread cannot be started. */
    bool start() noexcept;

    /**
     * On the drawing thread, as it comes to frame `index`: its buffer, when it was decoded ahead (waiting while it
     * is being decoded); and the frames after it are wanted next.
     */
    bool take(std::uint32_t index, std::vector<std::uint8_t>& out);

    /** A buffer take() gave, for a later frame. */
    void giveBack(std::vector<std::uint8_t> buffer);

private:
    static constexpr std::uint32_t kDepth = 3;
    static constexpr std::uint32_t kNone = ~std::uint32_t{0};

    void recycle(std::vector<std::uint8_t>& buffer) noexcept;
    void run() noexcept;

    const std::uint32_t m_frames;
    const Decode m_decode;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<std::uint32_t, std::vector<std::uint8_t>> m_ready; ///< frames decoded whole
    std::vector<std::vector<std::uint8_t>> m_spare;
    std::uint32_t m_next = 0; ///< the next frame to decode
    std::uint32_t m_limit = 0; ///< frames before it may be decoded
    std::uint32_t m_busy = kNone; ///< the frame being decoded
    bool m_stopping = false;
};

} // namespace fc
