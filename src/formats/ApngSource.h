// SPDX-License-Identifier: MIT
#pragma once

#include "FrameAhead.h"
#include "FrameSource.h"
#include "fileio/FileBytes.h"
#include "imaging/Limits.h"
#include "imaging/Status.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct spng_ctx;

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
    static std::unique_ptr<ApngSource> open(FileBytes bytes, Status& status, std::string& error,
                                            const ImageLimits& limits = {});
    ~ApngSource() override;

    const AnimationInfo& info() const override
    {
        return m_info;
    }
    CanvasRect area(std::uint32_t index) const override;
    Disposal disposal(std::uint32_t index) const override;
    void draw(std::uint32_t index, std::uint32_t* canvas, const DrawHints& hints) override;
    void decodeAhead(bool on) override;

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

    // The chunk walk, one function per chunk type (acTL, fcTL, fdAT, IDAT).
    struct Walk;
    struct Chunk;
    enum class Step { Next, Stop, Fail }; ///< go on; end the walk (damage noted or IEND); fail the load

    ApngSource() = default;
    bool index(Status& status, std::string& error, const ImageLimits& limits);
    bool readHeader(Walk& walk, Status& status, std::string& error, const ImageLimits& limits);
    Step readChunk(Walk& walk, std::size_t& pos, Status& status, std::string& error, const ImageLimits& limits);
    void readIdat(Walk& walk, const Chunk& chunk);
    void readActl(Walk& walk, const Chunk& chunk);
    Step readSequenced(Walk& walk, const Chunk& chunk, const std::string& frameNow, Status& status, std::string& error,
                       const ImageLimits& limits);
    Step readFctl(Walk& walk, const Chunk& chunk, Status& status, std::string& error, const ImageLimits& limits);
    bool finishIndex(Walk& walk, Status& status, std::string& error, const ImageLimits& limits);
    void beginFrame(const CanvasRect& rect);
    void addData(const Chunk& chunk, bool sequenced);
    void noteDamage(std::uint32_t index, const std::string& what);
    /** Queues the frame's made-up header (IHDR at the frame's size, PLTE, tRNS) ahead of its data. */
    void startStream(const Record& r, std::uint32_t width, std::uint32_t height, Stream& stream) const;
    /** Decodes the frame's rows onto `canvas`; `rows` counts those drawn. Returns libspng's last code. */
    int decodeRows(spng_ctx* ctx, const Record& r, std::uint32_t* canvas, std::uint32_t& rows);
    /** Row `y` of the frame (RGBA) onto the canvas: copied, or blended over as the frame says. */
    void composeRow(const Record& r, std::uint32_t* canvas, std::uint32_t y, const std::uint8_t* rgba) const;
    /** Any thread: frame `index` decoded whole into `out` as RGBA rows; false when damaged (or too large). */
    bool decodeWhole(std::uint32_t index, std::vector<std::uint8_t>& out) const;

    FileBytes m_bytes;
    AnimationInfo m_info;
    std::vector<Record> m_records;
    DamageNotes m_damageNotes;
    std::uint8_t m_ihdr[13] = {};
    std::size_t m_plte = 0, m_plteSize = 0; ///< whole chunks, copied into every frame's stream
    std::size_t m_trns = 0, m_trnsSize = 0;
    std::vector<std::uint8_t> m_rows; ///< decoded rows, reused from frame to frame
    std::unique_ptr<FrameAhead> m_ahead; ///< while frames are decoded ahead
};

} // namespace fc
