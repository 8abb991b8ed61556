// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace fc {

/** The split's progress: one line on stderr, redrawn in place at most ten times a second. */
class ProgressBar
{
public:
    /** Draws nothing unless `enabled`; `overallFrames` is the frame total known up front, over `fileCount` files. */
    ProgressBar(std::ostream& err, bool enabled, std::size_t fileCount, std::uint64_t overallFrames);
    ~ProgressBar();

    /** `counted`: the file's frames are in the overall total already; else they join it once known. */
    void startFile(std::size_t fileNumber, const std::string& path, bool counted);
    void update(std::uint32_t done, std::uint32_t total);
    void finishFile();

    /** Removes the bar so that a message can be printed on a clean line. */
    void clear();

private:
    void draw(bool force);

    std::ostream& m_err;
    const bool m_enabled;
    const std::size_t m_fileCount;
    std::uint64_t m_overallFrames;
    bool m_counted = true;
    std::size_t m_fileNumber = 0;
    std::string m_name;
    std::uint32_t m_done = 0;
    std::uint32_t m_total = 0;
    std::uint64_t m_overallDone = 0;
    bool m_shown = false;
    std::chrono::steady_clock::time_point m_lastDraw;
};

} // namespace fc
