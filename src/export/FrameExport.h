// SPDX-License-Identifier: MIT
#pragma once

#include "imaging/Guid.h"
#include "imaging/Status.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TGPImage;

namespace fc {

/** One file that could not be written, and why. */
struct ExportFailure
{
    std::string fileName; ///< the name within its folder ("3.png", " 3 .png", or the name chosen for one frame)
    Failure reason; ///< e.g. WriteFailed with "Permission denied"; exportReport() words it
};

/** What an export did. Nothing is ever reported as saved that was not. */
struct ExportResult
{
    std::uint32_t filesWritten = 0;
    std::vector<ExportFailure> failures;

    bool succeeded() const
    {
        return failures.empty();
    }
};

/** A frame to write under a name of its own: a selected row of the frame list and its text. */
struct NamedFrame
{
    std::uint32_t index = 0; ///< frame, counted from 0
    std::string rowText; ///< the row's text as shown, e.g. " 3 "; the file is rowText + ".png"
};

/** `folder` + "/" + `name`, joined as they stand: a folder that already ends in "/" gives "//". */
std::string joinExportPath(const std::string& folder, const std::string& name);

/** The name Save All Frames gives frame `index` (0-based): the 1-based number, "3.png" for index 2. */
std::string numberedFrameName(std::uint32_t index);

/** Writes the active frame of `image`, whichever it is, as PNG under `file` (any name; the content is PNG). */
ExportResult saveActiveFrame(TGPImage& image, const Guid& encoder, const std::string& file);

/**
 * Selects each frame of `frames` in the given order and writes it as folder/rowText.png. `frameShown` runs after
 * each selection (the window repaints there). A frame that cannot be selected is not written under its name (it
 * would hold another frame) and is listed as failed; the loop goes on after every failure. Leaves the last frame
 * selected active.
 */
ExportResult saveNamedFrames(TGPImage& image, const Guid& encoder, const std::string& folder,
                             const std::vector<NamedFrame>& frames, const std::function<void()>& frameShown = {});

/**
 * Selects frames 0 to frameCount - 1 in ascending order and writes each as folder/<n>.png with n counted from 1.
 * Goes on after every failure; leaves the last frame active.
 */
ExportResult saveAllFrames(TGPImage& image, const Guid& encoder, const std::string& folder, std::uint32_t frameCount);

/** A file's failure as the box says it: "could not be written: Permission denied", "out of memory while saving". */
std::string exportFailureText(const Failure& failure);

/**
 * The text of the box that ends an export: "Save Successful", or "Some frames could not be saved:" followed by
 * one line per failed file, "<name>: <reason>". Past `maxListed` lines the rest are counted on one last line, so
 * the box stays on screen when a whole folder fails.
 */
std::string exportReport(const ExportResult& result, std::size_t maxListed = 20);

} // namespace fc
