// SPDX-License-Identifier: MIT
#include "Sheet.h"

#include "encode/PngEncoder.h"
#include "fileio/AtomicFile.h"
#include "imaging/Limits.h"
#include "imaging/TGPImage.h"
#include "split/FrameTimes.h"
#include "split/OutputGuard.h"
#include "json/AnimationInfoJson.h"
#include "json/JsonValue.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace fc {

namespace {

// PNG's limit on either side (2^31 - 1).
constexpr std::uint64_t kPngMaxSide = 0x7FFFFFFF;

// Rounds up to whole MiB, so one byte over a limit still reads as more: 1048577 bytes give "2
// MiB", not "1 MiB".
std::string mib(std::uint64_t bytes)
{
    return std::to_string((bytes + (std::uint64_t{1} << 20) - 1) >> 20) + " MiB";
}

// Keeps the extension and splits at '/' alone: "in/a.gif" gives "a.gif", and a path without a
// slash comes back whole.
std::string fileName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::uint32_t squareColumns(std::uint32_t cells, std::uint32_t cellWidth, std::uint32_t cellHeight)
{
    // One rather than zero, so that a caller can divide by the result.
    if (cells == 0)
        return 1;
    // Tries column counts upwards and takes the first sheet at least as wide as high; padding is
    // not counted. Ten cells of 100 x 50: 1 column is 100 x 500, 2 are 200 x 250, 3 are 300 x 200,
    // so 3.
    for (std::uint32_t columns = 1; columns < cells; ++columns) {
        // Rounded up, so a partly filled last row counts as a row; 64 bits keep the products below
        // from wrapping.
        const std::uint64_t rows = (std::uint64_t(cells) + columns - 1) / columns;
        if (std::uint64_t(columns) * cellWidth >= rows * cellHeight)
            return columns;
    }
    // No smaller count was wide enough, as with tall narrow cells: everything goes in a single
    // row.
    return cells;
}

namespace {

using Shows = std::vector<std::pair<std::uint32_t, std::uint64_t>>;

/** Which frame each cell shows and for how long, in order: a tick each with --fps, else the frames chosen. */
Shows cellShows(const SheetOptions& options, const AnimationInfo& info, const FrameSelection& selection)
{
    Shows shows;
    if (!selection.ticks.empty()) {
        // Relies on ticks being filled only when fps is set; the optional is not tested here.
        const FrameRate& rate = *options.selection.fps;
        for (std::size_t k = 0; k < selection.ticks.size(); ++k) {
            using Wide = unsigned __int128;
            // Where tick k ends, in nanoseconds, counted from zero rather than from the tick
            // before, so truncation does not build up: at 30/1 the ends are 33333333, 66666666,
            // 100000000. The product is taken in 128 bits because it can outgrow 64 before the
            // division.
            const auto next = static_cast<std::uint64_t>(Wide(k + 1) * 1000000000u * rate.denominator / rate.numerator);
            // Both ends are converted to milliseconds before subtracting, so one tick's rounding
            // is made up in its neighbour instead of adding up over the play.
            shows.push_back({selection.ticks[k].frame, tickMs(next) - tickMs(selection.ticks[k].timeNs)});
        }
    } else {
        // A frame the info has no entry for gets 100 ms.
        for (const std::uint32_t index : selection.frames)
            shows.push_back({index, index < info.frames.size() ? playedDelayMs(info.frames[index]) : 100});
    }
    return shows;
}

/** The frames kept for the cells, composed, one after the other, with their indexes and delays. */
struct KeptCells
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // RGBA without gaps: cell n starts at n * cellBytes().
    std::vector<std::uint8_t> pixels;
    // Runs parallel to `delays`: entry n of both belongs to cell n, so they must grow together.
    std::vector<std::uint32_t> frames;
    // 64 bits wide because --unique adds the delays of merged frames; layOut caps them to 32.
    std::vector<std::uint64_t> delays;

    std::size_t cellBytes() const
    {
        // Widened before multiplying, as the product of two 32-bit sides can exceed 32 bits.
        return std::size_t(width) * height * 4;
    }
};

/** Composes the cells' frames; --unique can only shrink their count, so the layout waits for them. */
bool composeCells(TGPImage& image, const Shows& shows, bool unique, const std::function<bool()>& stopRequested,
                  KeptCells& kept, std::string& reason)
{
    const std::size_t cellBytes = kept.cellBytes();
    const std::uint64_t limit = defaultImageLimits().maxMemoryBytes;
    // No 32-bit index equals -1, so the first show always selects its frame.
    std::int64_t selected = -1;
    for (const auto& [index, delay] : shows) {
        if (stopRequested && stopRequested()) {
            reason = "stopped";
            return false;
        }
        // With --fps, neighbouring ticks often show the same frame; it is then still active and
        // need not be composed again.
        if (index != selected) {
            if (image.SelectActiveFrame(FrameDimensionTime, index) != Status::Ok) {
                reason = "frame " + std::to_string(index) + " does not decode: " + image.errorText();
                return false;
            }
            selected = index;
        }
        const FrameView frame = image.activeFrame();
        // The comparison and the copy below read cellBytes from the frame, a length taken from the
        // canvas, so a smaller frame would be read past its end.
        if (frame.width != kept.width || frame.height != kept.height) {
            reason = "frame " + std::to_string(index) + " is not of the canvas's size";
            return false;
        }
        // Looked up afresh each round, since the insert below may move the buffer.
        const std::uint8_t* previous
            = kept.pixels.empty() ? nullptr : kept.pixels.data() + kept.pixels.size() - cellBytes;
        // Compares with the last kept cell alone: frames A A B A with 100 ms each become A B A
        // with 200, 100 and 100 ms.
        if (unique && previous && std::memcmp(previous, frame.rgba, cellBytes) == 0) {
            kept.delays.back() += delay;
            continue;
        }
        // The frames are held until laid out: bounded by the same limit as the sheet they make.
        if (std::uint64_t(kept.pixels.size()) + cellBytes > limit) {
            reason = "the sheet would need more than the memory limit (" + mib(limit) + ")";
            return false;
        }
        kept.pixels.insert(kept.pixels.end(), frame.rgba, frame.rgba + cellBytes);
        kept.frames.push_back(index);
        kept.delays.push_back(delay);
    }
    return true;
}

/** Lays the cells out into `sheet` (the result's geometry and cells), within PNG's side and the memory limit. */
bool layOut(const KeptCells& kept, const SheetOptions& options, SheetResult& result, std::vector<std::uint8_t>& sheet)
{
    const std::uint32_t cellWidth = kept.width;
    const std::uint32_t cellHeight = kept.height;
    const std::uint64_t padding = options.padding;
    const std::uint64_t limit = defaultImageLimits().maxMemoryBytes;
    const auto cells = static_cast<std::uint32_t>(kept.frames.size());
    // Needs at least one kept cell, or the division below is by zero. Asking for 8 columns with 3
    // cells gives 3, so no column stays empty.
    const std::uint32_t columns
        = std::min(cells, options.columns ? options.columns : squareColumns(cells, cellWidth, cellHeight));
    const std::uint32_t rows = (cells + columns - 1) / columns;
    // Padding runs along both outer edges as well as between cells: 3 columns of 100 with padding
    // 4 make 300 + 4 * 4 = 316.
    const std::uint64_t width = std::uint64_t(columns) * cellWidth + (std::uint64_t(columns) + 1) * padding;
    const std::uint64_t height = std::uint64_t(rows) * cellHeight + (std::uint64_t(rows) + 1) * padding;
    if (width > kPngMaxSide || height > kPngMaxSide) {
        result.reason = "the sheet (" + std::to_string(width) + " x " + std::to_string(height)
            + ") is larger than PNG allows (" + std::to_string(kPngMaxSide) + " on a side)";
        return false;
    }
    // The sheet, its frames and the encoder's rows (about the sheet's size again) are held at once.
    const std::uint64_t sheetBytes = width * height * 4;
    if (sheetBytes * 2 + kept.pixels.size() > limit) {
        result.reason = "the sheet (" + std::to_string(width) + " x " + std::to_string(height) + ") would need "
            + mib(sheetBytes * 2 + kept.pixels.size()) + ", more than the memory limit (" + mib(limit) + ")";
        return false;
    }
    result.columns = columns;
    // Lossless, as both sides were checked against PNG's limit above.
    result.width = static_cast<std::uint32_t>(width);
    result.height = static_cast<std::uint32_t>(height);
    result.cellWidth = cellWidth;
    result.cellHeight = cellHeight;

    sheet.assign(static_cast<std::size_t>(sheetBytes), 0);
    const std::uint8_t fill[4]
        = {options.background.r, options.background.g, options.background.b, options.background.a};
    // Paints the whole sheet first; what the cells do not cover afterwards is the padding and the
    // unused end of the last row.
    for (std::size_t p = 0; p < sheet.size(); p += 4)
        std::memcpy(&sheet[p], fill, 4);
    for (std::uint32_t n = 0; n < cells; ++n) {
        SheetCell cell;
        cell.index = kept.frames[n];
        // With 3 columns, padding 4 and cells of 100 x 50, cell 4 is column 1 of row 1: x = 4 +
        // 104 = 108, y = 4 + 54 = 58.
        cell.x = static_cast<std::uint32_t>(padding + std::uint64_t(n % columns) * (cellWidth + padding));
        cell.y = static_cast<std::uint32_t>(padding + std::uint64_t(n / columns) * (cellHeight + padding));
        // A merged delay too long for 32 bits is capped rather than wrapped to a short one.
        cell.delayMs = static_cast<std::uint32_t>(std::min<std::uint64_t>(kept.delays[n], 0xFFFFFFFFu));
        const std::uint8_t* source = kept.pixels.data() + std::size_t(n) * kept.cellBytes();
        // Row by row, because the sheet's rows are longer than a cell's. The pixels replace the
        // background without blending, so clear pixels stay clear.
        for (std::uint32_t y = 0; y < cellHeight; ++y)
            std::memcpy(&sheet[(std::size_t(cell.y + y) * width + cell.x) * 4], source + std::size_t(y) * cellWidth * 4,
                        std::size_t(cellWidth) * 4);
        result.cells.push_back(cell);
    }
    return true;
}

/** The sheet's PNG and JSON, each written atomically, never over an input. */
bool writeSheetFiles(const std::string& file, std::vector<std::uint8_t>& sheet, const std::vector<std::string>& keep,
                     SheetResult& result)
{
    // Both targets are checked before either is written, so a clash on the JSON does not leave a
    // new PNG behind. Files are compared by identity, not by the text of their paths.
    for (const std::string& target : {result.pngPath, result.jsonPath}) {
        const auto identity = fileIdentity(target, false);
        for (const std::string& input : keep)
            if (identity && identity == fileIdentity(input)) {
                result.reason = "the sheet would overwrite " + input + " (" + target + ")";
                return false;
            }
    }
    std::vector<std::uint8_t> png;
    std::string error;
    if (!encodePng(FrameView{result.width, result.height, sheet.data()}, png, error)) {
        result.reason = "the sheet could not be encoded: " + error;
        return false;
    }
    // Swapping with an empty vector gives the memory back, which clear() need not do; the caller's
    // sheet is empty from here on.
    std::vector<std::uint8_t>().swap(sheet);
    if (!writeFileAtomically(result.pngPath, png.data(), png.size(), error)) {
        result.reason = result.pngPath + " could not be written: " + error;
        return false;
    }
    JsonValue::Array cellRecords;
    for (const SheetCell& cell : result.cells)
        cellRecords.push_back(JsonValue::Object{{"index", cell.index},
                                                {"x", cell.x},
                                                {"y", cell.y},
                                                {"width", result.cellWidth},
                                                {"height", result.cellHeight},
                                                {"delayMs", cell.delayMs}});
    // The moved cell records are used up here; `file` is recorded as the caller passed it.
    const JsonValue document = JsonValue::Object{{"version", 1},
                                                 {"file", file},
                                                 {"columns", result.columns},
                                                 {"width", result.width},
                                                 {"height", result.height},
                                                 {"cells", std::move(cellRecords)}};
    if (!writeFileAtomically(
            result.jsonPath, [&](std::ostream& out) { document.writeTo(out, JsonLayout::Indented); }, error)) {
        result.reason = result.jsonPath + " could not be written: " + error;
        return false;
    }
    return true;
}

} // namespace

SheetResult writeSheet(const std::string& file, const std::string& outputDir, const SheetOptions& options,
                       const std::vector<std::string>& keep, const std::function<bool()>& stopRequested)
{
    SheetResult result;
    // The input's extension stays in the name, so a.gif and a.webp get different sheets in one
    // folder.
    const std::string stem = outputDir + "/Sheet-" + fileName(file);
    result.pngPath = stem + ".png";
    result.jsonPath = stem + ".json";
    try {
        TGPImage image(file);
        const std::uint32_t frameCount = image.GetFrameCount(FrameDimensionTime);
        const AnimationInfo* info = image.info();
        if (frameCount == 0 || !info) {
            result.reason = image.errorText().empty() ? std::string("the file holds no frames") : image.errorText();
            return result;
        }
        FrameSelection selection;
        if (!selectFrames(options.selection, *info, frameCount, selection, result.reason))
            return result;
        KeptCells kept;
        // Must be set before composeCells, which sizes its buffer steps and checks each frame by
        // these sides.
        kept.width = info->canvasWidth;
        kept.height = info->canvasHeight;
        std::vector<std::uint8_t> sheet;
        // The order matters: merging repeats decides how many cells there are, and layOut derives
        // columns and size from that count. Each step leaves its own reason on failure.
        if (!composeCells(image, cellShows(options, *info, selection), options.selection.unique, stopRequested, kept,
                          result.reason)
            || !layOut(kept, options, result, sheet))
            return result;
        // The cells are copied into the sheet by now, so their pixels are released before the
        // encoder needs memory.
        std::vector<std::uint8_t>().swap(kept.pixels);
        result.ok = writeSheetFiles(file, sheet, keep, result);
    } catch (const std::bad_alloc&) {
        // Geometry and paths may already be filled in at this point, so `ok` is what tells a
        // caller whether they count.
        result.ok = false;
        result.reason = statusText(Status::OutOfMemory);
    }
    return result;
}

} // namespace fc
