// SPDX-License-Identifier: MIT
#pragma once

#include "formats/FrameSource.h"
#include "imaging/AnimationInfo.h"
#include "imaging/Limits.h"
#include "imaging/Status.h"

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
 * The memory a load of `frames` frames on a `width` x `height` canvas holds at its peak while its frames are split,
 * the file's bytes aside: a few canvases (the working one, the area a frame restores, a checkpoint being coded, a
 * frame being blended or encoded), the frame cache and checkpoints as far as `limits` lets them grow, and the frame
 * index. An upper bound, measured by bench/hostile-formats.sh.
 */
std::uint64_t memoryEstimate(std::uint64_t width, std::uint64_t height, std::uint64_t frames,
                             const ImageLimits& limits);

/** "1 GiB", "300 MiB", "512 bytes": a size as the limits' texts give it. */
std::string bytesText(std::uint64_t bytes);

/**
 * The checks every format makes once it knows its canvas and frames, with the same words for all: false with
 * Status::TooLarge and `error` set when the canvas, all frames composed or the memory that needs exceed `limits`.
 * Made before anything of the canvas's size is allocated.
 */
bool checkCanvas(std::uint64_t width, std::uint64_t height, std::uint64_t frames, const ImageLimits& limits,
                 Status& status, std::string& error);
/**
 * The same once the file's bytes are known: false with Status::TooLarge and `error` set when they and the memory
 * that composing needs (memoryEstimate()) exceed limits.maxMemoryBytes.
 */
bool checkMemory(std::uint64_t fileBytes, std::uint64_t width, std::uint64_t height, std::uint64_t frames,
                 const ImageLimits& limits, Status& status, std::string& error);
/** False with Status::TooLarge and `error` set when one more frame than `frames` would pass limits.maxFrames. */
bool roomForFrame(std::uint64_t frames, const ImageLimits& limits, Status& status, std::string& error);
/**
 * False with `error` set to readStoppedText (and Status::ReadError) once a stop is requested (ReadStop.h): every
 * format's index walk asks at each frame or chunk, so that a load of any size is stopped at once.
 */
bool loadGoesOn(Status& status, std::string& error);

/**
 * An animation's frames composed on demand as browsers show them, whatever the format: the source draws each
 * frame; composition, disposal and random access are here.
 *
 * A working canvas (the cursor) steps forward one frame at a time; every `spacing` frames it leaves a compressed
 * checkpoint of the canvas as it stands before that frame. A request behind the cursor restarts from the nearest
 * checkpoint and keeps the frames it passes in an LRU cache of composed frames, so walking from the last frame to
 * the first decodes each frame at most about twice in all (where the cache holds many frames, a step backward
 * replays as many as it holds, and most frames are decoded once).
 *
 * Methods may throw std::bad_alloc; TGPImage turns that into a status.
 */
class Compositor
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

    /** Composes `source`'s frames within the cache and checkpoint budgets of `limits`. */
    Compositor(std::unique_ptr<FrameSource> source, const ImageLimits& limits = {});
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    const AnimationInfo& info() const
    {
        return m_source->info();
    }
    /** See FrameSource::decodeAhead(). */
    void decodeAhead(bool on)
    {
        m_source->decodeAhead(on);
    }
    /**
     * Off for a walk that only goes forward, as a split's: checkpoints serve going back alone, and each costs a
     * compression of the canvas. A step back then composes from the first frame.
     */
    void keepCheckpoints(bool on)
    {
        m_checkpointsOn = on;
    }
    /** See FrameSource::rewindsFar(). */
    bool rewindsFar() const
    {
        return m_source->rewindsFar();
    }
    std::uint32_t frameCount() const
    {
        return static_cast<std::uint32_t>(m_source->info().frames.size());
    }
    /** How many frames composing frame `index` would draw (0 when it is at hand). */
    std::uint32_t framesToCompose(std::uint32_t index) const;
    /** Frame `index` composed; valid until the next call. `index` must be below frameCount(). */
    FrameView frame(std::uint32_t index);
    /**
     * Off: frames carry no colour ids (FrameView::ids), as for sources that cannot name colours. On by default
     * where the source can; frames composed on the working canvas then carry them, from the first frame or from a
     * checkpoint whose colours all have ids, until a frame loses them on the way. Cached frames never do.
     */
    void nameColours(bool on);
    /**
     * On for a walk that reads its frames through their ids, as a split does: while the ids are in step, frames
     * draw them alone, and frames of the working canvas come with ids and colours and no pixels (FrameView::rgba
     * null). The pixels are made from the ids where they are wanted (a frame whose colours cannot all have ids, a
     * checkpoint, the cache). Off by default.
     */
    void drawIdsAlone(bool on);
    /** What is damaged so far; grows as frames with damaged pixel data are decoded. */
    const std::string& damage() const
    {
        return m_source->info().damage;
    }
    Stats stats() const;

    /**
     * False while every frame drawn so far decoded none of its data (each damaged from its start): the frames
     * composed up to here then show nothing of the file. True once one frame decoded some or all of its data, or
     * had nothing to decode.
     */
    bool anyFrameDecoded() const
    {
        return m_anyDecoded;
    }

private:
    /**
     * Zeroed pixels, in ordinary pages: on virtual machines that hand freed memory back to their host, huge pages
     * came back slower than 4 KB ones (2-3 ms against 0.6 ms a MB).
     */
    struct Buffer
    {
        std::uint32_t* pixels = nullptr;
        Buffer() = default;
        explicit Buffer(std::size_t count);
        Buffer(Buffer&& other) noexcept;
        Buffer& operator=(Buffer&& other) noexcept;
        ~Buffer();
        void release();
    };
    using CacheEntry = std::pair<std::uint32_t, std::uint32_t*>;

    void step();
    void applyPending();
    /** The first frame the cache keeps on the way to `index`. */
    std::uint32_t cacheFrom(std::uint32_t index) const;
    /**
     * Where composing `index` starts (it being neither cached nor next): the cursor where it can go on, else the
     * checkpoint to restore; `previous` is the frame asked for before.
     */
    std::uint32_t replayStart(std::uint32_t index, std::uint32_t previous) const;
    void restoreCheckpoint(std::uint32_t frame);
    void makeCheckpoint();
    void thinCheckpoints();
    void cacheCursor();
    std::uint32_t* cacheLookup(std::uint32_t frame);
    /** Ids for the whole canvas from its pixels; false where a pixel has a colour the source has no id for. */
    bool idsFromPixels();
    /** The working canvas's pixels made from its ids, where they lag behind them. */
    void makePixels();

    std::unique_ptr<FrameSource> m_source;
    std::size_t m_canvasPixels = 0;
    std::uint32_t m_canvasWidth = 0;
    ImageLimits m_budget;

    // The working canvas holds frame m_next - 1 composed, with that frame's disposal still pending.
    Buffer m_canvas;
    std::uint32_t m_next = 0;
    std::uint32_t m_lastRequest = UINT32_MAX;
    bool m_cursorValid = false;
    Disposal m_pending = Disposal::Keep;
    CanvasRect m_pendingRect;
    std::vector<std::uint32_t> m_saved; ///< the pixels a Restore frame covered (none when drawn as ids alone)
    bool m_replaying = false; ///< while a jump passes frames

    // Colour ids beside the working canvas, in step with it while m_idsValid.
    bool m_idsOn = false;
    bool m_checkpointsOn = true;
    bool m_idsValid = false;
    bool m_idsAlone = false; ///< drawIdsAlone()
    bool m_pixelsStale = false; ///< the canvas's pixels lag behind its ids (which are then valid)
    std::vector<std::uint16_t> m_ids;
    std::vector<std::uint16_t> m_savedIds; ///< the ids a Restore frame covered

    // Checkpoints: canvas before frame k*m_spacing, deflated; empty vector = not stored. Frame 0's is implicit.
    std::uint32_t m_spacing = 1;
    std::vector<std::vector<std::uint8_t>> m_checkpoints;
    std::size_t m_checkpointTotal = 0;
    libdeflate_compressor* m_compressor = nullptr;
    libdeflate_decompressor* m_decompressor = nullptr;
    Buffer m_runs; ///< a checkpoint run-length coded
    Buffer m_deflated; ///< and deflated

    // LRU cache of composed frames, in slots of one arena.
    std::size_t m_cacheCapacity = 0;
    Buffer m_arena;
    std::vector<std::uint32_t*> m_freeSlots;
    std::list<CacheEntry> m_lru; ///< most recent first
    std::unordered_map<std::uint32_t, std::list<CacheEntry>::iterator> m_cache;

    Stats m_stats;
    bool m_anyDecoded = false;
};

} // namespace fc
