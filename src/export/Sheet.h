// SPDX-License-Identifier: MIT
#pragma once

#include "split/SplitOptions.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fc {

/** How a contact sheet lays out its cells, and which frames it shows (the selection options of split). */
struct SheetOptions
{
    std::uint32_t columns = 0; ///< 0: the fewest that keep the sheet about square
    std::uint32_t padding = 0; ///< pixels around and between the cells
    Rgba background{0, 0, 0, 0}; ///< of the padding and of empty cells
    SplitOptions selection; ///< frames, at, every, fps, unique; the rest is not read
};

/** One cell: frame `index` of the file at (x, y), on show for `delayMs` of the play. */
struct SheetCell
{
    std::uint32_t index = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t delayMs = 0;
};

struct SheetResult
{
    bool ok = false;
    std::string reason; ///< why not, in plain words
    std::string pngPath;
    std::string jsonPath;
    std::uint32_t columns = 0;
    std::uint32_t width = 0; ///< of the sheet
    std::uint32_t height = 0;
    std::uint32_t cellWidth = 0;
    std::uint32_t cellHeight = 0;
    std::vector<SheetCell> cells;
};

/** The fewest columns for which `cells` cells of cellWidth x cellHeight make a sheet at least as wide as high. */
std::uint32_t squareColumns(std::uint32_t cells, std::uint32_t cellWidth, std::uint32_t cellHeight);

/**
 * Writes outputDir + "/Sheet-<file name>.png", every chosen frame of `file` in a cell of its own, left to right
 * and top to bottom, and beside it "Sheet-<file name>.json", the cells' rectangles and delays. Cells hold the
 * composed pixels unchanged, so cutting one out gives the frame exactly. Each file is written atomically. Fails,
 * writing nothing, for an unreadable file, a selection that does not fit it, a frame that does not decode, a sheet
 * larger than PNG allows or than the memory limit, or an output that would replace `keep` (the run's inputs).
 */
SheetResult writeSheet(const std::string& file, const std::string& outputDir, const SheetOptions& options,
                       const std::vector<std::string>& keep, const std::function<bool()>& stopRequested = {});

} // namespace fc
