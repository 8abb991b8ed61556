// SPDX-License-Identifier: MIT
#pragma once

#include "ColourIds.h"
#include "FrameAhead.h"
#include "FrameSource.h"
#include "GifLzw.h"
#include "fileio/FileBytes.h"
#include "imaging/AnimationInfo.h"
#include "imaging/Limits.h"
#include "imaging/Status.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace fc {

/**
 * A GIF file held in memory, indexed once, whose frames are drawn on demand. Loading walks the block structure
 * only (no pixel decoding) and records every image block; every step of a draw is ours: LZW decoding (GifLzw),
 * palette lookup, clipping and transparency.
 */
class GifSource final : public FrameSource
{
public:
    /**
     * Parses `bytes` (the whole file) within `limits` (its file size is the caller's to check). UnknownFormat /
     * TooLarge with plain words in `error`; else the source.
     */
    static std::unique_ptr<GifSource> open(FileBytes bytes, Status& status, std::string& error,
                                           const ImageLimits& limits = {});

    const AnimationInfo& info() const override
    {
        return m_info;
    }
    CanvasRect area(std::uint32_t index) const override;
    Disposal disposal(std::uint32_t index) const override;
    void draw(std::uint32_t index, std::uint32_t* canvas, const DrawHints& hints) override;
    std::size_t keptBytes() const override
    {
        return m_keptTotal;
    }
    void trimKept(std::size_t bytes) override;
    void decodeAhead(bool on) override;
    const ColourIds* colourIds() const override
    {
        return &m_colourIds;
    }
    bool keepsIds(std::uint32_t index) override;
    ~GifSource() override;

private:
    // What one kept frame's entry costs beside its indexes (hash node, vector), counted against the budget.
    static constexpr std::size_t keptOverhead = 96;

    struct Record
    {
        std::size_t offset = 0; ///< image separator
        std::size_t paletteOffset = 0; ///< first byte of the colour table in use; 0: none
        std::uint16_t paletteEntries = 0;
        bool hasCodeSize = true; ///< false: the file ends before the LZW code size byte
        bool truncated = false; ///< the file ends inside this frame's pixel data
        bool damageNoted = false;
    };

    /** What the walk over the blocks carries from one block to the next. */
    struct Walk
    {
        std::size_t pos = 0; ///< the next block's first byte
        std::size_t globalPalette = 0;
        std::uint16_t globalEntries = 0;
        FrameInfo control; ///< from the latest control extension, for the next image
        std::int32_t loop = -1;
        bool trailer = false;
    };
    enum class Next { Go, Stop, Fail };
    struct Job;
    /** One thread's LZW state: the decoder, the frame's sub-blocks joined, its decoded rows. */
    struct Decoder
    {
        std::unique_ptr<GifLzw> lzw;
        std::vector<std::uint8_t> lzwData; ///< the frame's sub-blocks joined
        std::vector<std::uint8_t> indexes; ///< decoded rows of the frame, as many as fit the chunk
    };
    /** The frame's LZW sub-blocks as joined so far. */
    struct LzwFeed
    {
        std::size_t next = 0; ///< the next sub-block
        std::size_t size = 0; ///< bytes of m_lzwData in use
        bool ended = false;
    };

    GifSource(); // out of line: the decoder ahead is complete only where frames are drawn
    void noteDamage(std::uint32_t frame, const std::string& what);
    void endsInside(const std::string& where);
    std::string afterLastFrame() const;

    // Loading, one function per block.
    bool index(std::string& error, Status& status);
    bool readHeader(std::string& error, Status& status) const;
    bool readScreen(Walk& walk);
    bool readExtension(Walk& walk);
    static void readGraphicControl(FrameInfo& control, const std::uint8_t* data, std::size_t size);
    static void readApplication(int block, const std::uint8_t* data, std::size_t size, bool& loopBlock,
                                std::int32_t& loop);
    Next readImage(Walk& walk, std::string& error, Status& status);
    static FrameInfo readDescriptor(const std::uint8_t* at, FrameInfo control);
    bool readLocalPalette(Record& record, std::size_t& p) const;
    bool skipPixelData(Record& record, std::size_t& p, const std::string& cutPalette);
    bool settleCanvas(std::string& error, Status& status);

    // Drawing: palette table, rows, a damaged row.
    void paletteTable(const Record& record, std::uint32_t* lut) const;
    /** The ids of `lut`'s colours (the record's palette table); false when the dictionary has no room for them. */
    bool idTable(const Record& record, const std::uint32_t* lut, std::uint16_t* ids);
    bool startLzw(Decoder& decoder, const Job& job, const Record& record, LzwFeed& feed, bool quiet);
    void joinLzw(Decoder& decoder, LzwFeed& feed, std::size_t read) const;
    std::size_t decodeChunk(Decoder& decoder, LzwFeed& feed, std::size_t wanted) const;
    /** Quiet: a damaged frame only returns false (a helper thread's decode, which the drawing thread redoes). */
    bool decodeRows(Decoder& decoder, const Job& job, const Record& record, bool quiet = false);
    /** Fills a job's frame facts (not its canvas); false when the frame draws nothing. */
    bool prepareJob(Job& job, std::uint32_t index) const;
    /** On a helper thread: frame `index`'s visible indexes into `out`; false when damaged or drawing nothing. */
    bool decodeVisible(Decoder& decoder, std::uint32_t index, std::vector<std::uint8_t>& out);
    static void writeRow(const Job& job, const std::uint8_t* indexes, std::uint32_t y, std::uint32_t count);
    static void fillDown(const Job& job, std::uint32_t y, std::uint32_t rows);
    void recoverDamagedRow(const Job& job, const Record& record, const std::uint8_t* row, std::uint32_t y,
                           std::uint32_t decoded, std::size_t partial);

    FileBytes m_bytes;
    AnimationInfo m_info;
    std::vector<Record> m_records;
    DamageNotes m_damageNotes;
    ImageLimits m_limits;

    Decoder m_decoder; ///< the drawing thread's
    std::unique_ptr<FrameAhead> m_ahead; ///< while frames are decoded ahead

    // The visible palette indexes of frames decoded whole while replaying, within the room the compositor gives.
    std::unordered_map<std::uint32_t, std::unique_ptr<std::uint8_t[]>> m_kept;
    std::size_t m_keptTotal = 0;

    // Colour ids of the RGBA values drawn so far (0, transparent black, is never drawn), and the ids of the palette
    // last asked for (most frames share the global one).
    ColourIds m_colourIds;
    std::size_t m_idPaletteOffset = SIZE_MAX;
    std::uint16_t m_idPaletteEntries = 0;
    std::uint16_t m_idPalette[256] = {};

    /** Mapped bytes before `offset` leave memory once some megabytes lie behind (a forward pass reads on). */
    void forgetBefore(std::size_t offset);
    std::size_t m_forgetFrom = 0; ///< mapped bytes before it are forgotten
};

/** Opens a GIF as a frame source (see GifSource::open). */
std::unique_ptr<FrameSource> openGif(FileBytes bytes, Status& status, std::string& error,
                                     const ImageLimits& limits = {});

} // namespace fc
