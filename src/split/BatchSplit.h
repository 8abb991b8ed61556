// SPDX-License-Identifier: MIT
#pragma once

#include "split/SplitGif.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fc {

/**
 * What a front end gives the batch loop. The list is read through these hooks afresh in every pass, because the
 * pump lets the user change the selection (or add rows) between passes.
 */
struct BatchHooks
{
    /** The number of rows; read once, before the first pass. */
    std::function<int()> rowCount;
    /** The path of row `row` when that row still exists and is selected right now; nullopt otherwise. */
    std::function<std::optional<std::string>(int row)> selectedPath;
    /** The stop request, tested at the head of every row pass (and once more after the last). */
    std::function<bool()> cancelRequested;
    /** Hands control to the front end's event loop at the head of every row pass. */
    std::function<void()> pump;
    /** The file progress line (batchProgressText() or missingFileText()). */
    std::function<void(const std::string&)> fileProgress;
    /** Splits one existing file. */
    std::function<SplitResult(const std::string& path)> splitFile;
    /**
     * The folder the file's frames go to. When given, a file that a frame of its own would overwrite (a GIF
     * named "3.png" inside its own output folder) is refused with that reason instead of being split.
     */
    std::function<std::string(const std::string& path)> outputFolder;
};

/** One file that did not split fully, with the reason in plain words ("does not exist", "not a GIF, WebP, PNG, AVIF or
 * JPEG XL image"...). */
struct BatchProblem
{
    std::string path;
    std::string reason;
};

struct BatchResult
{
    bool cancelled = false;
    int filesSplit = 0; ///< files handed to splitFile
    std::vector<BatchProblem> problems;
};

/** A regular file, or a link to one, exists at `path`. A directory counts as missing. */
bool batchFileExists(const std::string& path);

/** "Split Progress:" n "/" total, three blanks, the path. */
std::string batchProgressText(int fileNumber, int total, const std::string& path);
/** The path followed by " does not exist". */
std::string missingFileText(const std::string& path);

/**
 * Plain words on what kept one file from splitting fully: unreadable, damaged, frames that could not be written.
 * Empty when every frame was written, or when the split only stopped because a stop was requested.
 */
std::string splitProblem(const SplitResult& result);

/**
 * Visits every row up to the row count taken at the start: stop test, pump, then the split of the row's file when
 * the row is selected at that moment. `total` is the number of selected rows, shown in every progress text. A
 * stop request seen after the last row's pass still makes the batch a cancelled one.
 */
BatchResult runBatchSplit(int total, const BatchHooks& hooks);

/**
 * The final message: "Split Successfully" when every selected file split fully; else "Split finished with
 * problems:" and one "path: reason" line per file, the first `maxListed` of them and then "(and N more)", so the
 * box stays on the screen. A cancelled batch reads "Split Cancel", followed by a blank line and those lines when
 * there were problems before the stop.
 */
std::string batchSummary(const BatchResult& result, std::size_t maxListed = 10);

} // namespace fc
