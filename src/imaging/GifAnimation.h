// SPDX-License-Identifier: MIT
#pragma once

#include "GifInfo.h"
#include "GifLzw.h"
#include "Limits.h"
#include "Status.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct libdeflate_compressor;
struct libdeflate_decompressor;

namespace fc {

/**
 * A GIF file held in memory, indexed once, whose frames are composed on demand as browsers show them.
 *
 * Loading walks the block structure only (no pixel decoding) and records every image block. A working canvas
 * (the cursor) steps forward one frame at a time; every `spacing` frames it leaves a compressed checkpoint of
 * the canvas as it stands before that frame. A request behind the cursor restarts from the nearest checkpoint
 * and keeps the frames it passes in an LRU cache of composed frames, so walking from the last frame to the
 * first decodes each frame at most about twice in all (where the cache holds many frames, a step backward
 * replays as many as it holds, and most frames are decoded once). Every step is ours: LZW decoding (GifLzw),
 * palette lookup, clipping, transparency and disposal.
 *
 * Methods may throw std::bad_alloc; TGPImage turns that into a status.
 */
class GifAnimation
{
public:
    struct Stats
    {
        std::uint64_t framesDecoded = 0; ///< frames drawn onto the working canvas
        std::uint64_t checkpointsMade = 0;
        std::uint64_t checkpointsRestored = 0;
        std::size_t cachedFrames = 0;
        std::size_t checkpointBytes = 0;
        std::uint32_t spacing = 0;
    };

    /**
     * Parses `bytes` (the whole file) within `limits` (its file size is the caller's to check). NotAGif / TooLarge
     * with plain words in `error`; else an animation.
     */
    static std::unique_ptr<GifAnimation> open(std::vector<std::uint8_t> bytes, Status& status, std::string& error,
                                              const ImageLimits& limits = {});
    ~GifAnimation();
    GifAnimation(const GifAnimation&) = delete;
    GifAnimation& operator=(const GifAnimation&) = delete;

    const GifInfo& info() const
    {
        return m_info;
    }
    std::uint32_t frameCount() const
    {
        return static_cast<std::uint32_t>(m_info.frames.size());
    }
    /** Frame `index` composed; valid until the next call. `index` must be below frameCount(). */
    FrameView frame(std::uint32_t index);
    /** What is damaged so far; grows as frames with damaged pixel data are decoded. */
    const std::string& damage() const
    {
        return m_info.damage;
    }
    Stats stats() const;

private:
    struct Record
    {
        std::size_t offset = 0; ///< image separator
        std::size_t paletteOffset = 0; ///< first byte of the colour table in use; 0: none
        std::uint16_t paletteEntries = 0;
        bool hasCodeSize = true; ///< false: the file ends before the LZW code size byte
        bool truncated = false; ///< the file ends inside this frame's pixel data
        bool damageNoted = false;
    };
    struct Rect
    {
        std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool empty() const
        {
            return x0 >= x1 || y0 >= y1;
        }
    };
    /** Zeroed pixels; large ones are mapped with transparent huge pages, as page faults dominate otherwise. */
    struct Buffer
    {
        std::uint32_t* pixels = nullptr;
        void* mapping = nullptr;
        std::size_t mappedBytes = 0;
        Buffer() = default;
        explicit Buffer(std::size_t count);
        Buffer(Buffer&& other) noexcept;
        Buffer& operator=(Buffer&& other) noexcept;
        ~Buffer();
        void release();
    };
    enum class Pending { None, Clear, Restore };

    GifAnimation() = default;
    bool index(std::string& error, Status& status);
    Rect clipped(std::uint32_t frame) const;
    void step();
    void applyPending();
    void drawFrame(std::uint32_t frame, std::uint32_t* canvas);
    void noteDamage(std::uint32_t frame, const std::string& what);
    void restoreCheckpoint(std::uint32_t frame);
    void makeCheckpoint();
    void thinCheckpoints();
    void cacheCursor();
    std::uint32_t* cacheLookup(std::uint32_t frame);

    std::vector<std::uint8_t> m_bytes;
    GifInfo m_info;
    std::vector<Record> m_records;
    std::size_t m_canvasPixels = 0;
    ImageLimits m_budget;

    // The working canvas holds frame m_next - 1 composed, with that frame's disposal still pending.
    Buffer m_canvas;
    std::uint32_t m_next = 0;
    std::uint32_t m_lastRequest = UINT32_MAX;
    bool m_cursorValid = false;
    Pending m_pending = Pending::None;
    Rect m_pendingRect;
    std::vector<std::uint32_t> m_saved; ///< the pixels a "restore previous" frame covered
    std::unique_ptr<GifLzw> m_lzw;
    std::vector<std::uint8_t> m_lzwData; ///< the frame's sub-blocks joined
    std::vector<std::uint8_t> m_indexes; ///< decoded rows of the frame, as many as fit the chunk

    // Checkpoints: canvas before frame k*m_spacing, deflated; empty vector = not stored. Frame 0's is implicit.
    std::uint32_t m_spacing = 1;
    std::vector<std::vector<std::uint8_t>> m_checkpoints;
    std::size_t m_checkpointTotal = 0;
    libdeflate_compressor* m_compressor = nullptr;
    libdeflate_decompressor* m_decompressor = nullptr;

    // The visible palette indexes of frames decoded whole, row after row, within the checkpoints' budget.
    std::unordered_map<std::uint32_t, std::unique_ptr<std::uint8_t[]>> m_kept;
    std::size_t m_keptTotal = 0;
    bool m_keeping = false; ///< while a jump passes frames

    Buffer m_runs; ///< a checkpoint run-length coded
    Buffer m_deflated; ///< and deflated

    // LRU cache of composed frames, in slots of one arena.
    std::size_t m_cacheCapacity = 0;
    Buffer m_arena;
    std::vector<std::uint32_t*> m_freeSlots;
    std::list<std::pair<std::uint32_t, std::uint32_t*>> m_lru; ///< most recent first
    std::unordered_map<std::uint32_t, std::list<std::pair<std::uint32_t, std::uint32_t*>>::iterator> m_cache;

    Stats m_stats;
};

} // namespace fc
