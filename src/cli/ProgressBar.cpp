// SPDX-License-Identifier: MIT
#include "ProgressBar.h"

#include "CliCommon.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace fc {

namespace {

// Shows progress by erasing one terminal line and writing it again. startFile resets the per-file
// counts, update refreshes them, and finishFile moves them into the overall count, so it has to
// run before the next startFile or those frames drop out of the total.
std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

ProgressBar::ProgressBar(std::ostream& err, bool enabled, std::size_t fileCount, std::uint64_t overallFrames)
    : m_err(err)
    , m_enabled(enabled)
    , m_fileCount(fileCount)
    , m_overallFrames(overallFrames)
{ }

ProgressBar::~ProgressBar()
{
    clear();
}

void ProgressBar::startFile(std::size_t fileNumber, const std::string& path, bool counted)
{
    m_counted = counted;
    m_fileNumber = fileNumber;
    m_name = shown(baseName(path));
    m_done = 0;
    m_total = 0;
    draw(true);
}

void ProgressBar::update(std::uint32_t done, std::uint32_t total)
{
    // A file not counted beforehand adds its frames once, at the first update with a known total;
    // m_counted stops later updates from adding them again.
    if (!m_counted && total > 0) {
        m_overallFrames += total;
        m_counted = true;
    }
    m_done = done;
    m_total = total;
    // Forced at the end, so the full bar appears even within 100 ms of the last drawing.
    draw(done == total);
}

void ProgressBar::finishFile()
{
    // draw shows m_overallDone + m_done, so m_done must be zeroed here or the file would count
    // twice.
    m_overallDone += m_done;
    m_done = 0;
}

void ProgressBar::clear()
{
    if (m_enabled && m_shown) {
        m_err << "\r\033[K" << std::flush;
        m_shown = false;
    }
}

void ProgressBar::draw(bool force)
{
    if (!m_enabled)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && m_shown && now - m_lastDraw < std::chrono::milliseconds(100))
        return;
    m_lastDraw = now;

    std::size_t columns = 80;
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20)
        columns = size.ws_col;
    const std::uint64_t overall = m_overallDone + m_done;
    std::string right
        = m_total ? " " + std::to_string(m_done) + "/" + std::to_string(m_total) + " frames" : std::string(" reading");
    if (m_fileCount > 1)
        right += "  file " + std::to_string(m_fileNumber) + "/" + std::to_string(m_fileCount) + ", overall "
            + std::to_string(overall) + "/" + std::to_string(m_overallFrames);
    const std::size_t barWidth = 20;
    // Rounds down: 5 of 8 frames give 12.5, so 12 marks.
    const std::size_t filled = m_total ? std::size_t(double(m_done) / m_total * barWidth) : 0;
    std::string bar = "[" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "]";
    std::string name = m_name;
    const std::size_t fixed = bar.size() + right.size() + 2;
    // Leaves spare columns, since a wrapped line could not be erased by "\r". With 80 columns and
    // " 5/10 frames", fixed is 22 + 12 + 2 = 36 and room is 43.
    const std::size_t room = columns > fixed + 1 ? columns - fixed - 1 : 0;
    // Keeps the end of a long name: 50 characters in a room of 43 become "..." and the last 40.
    if (name.size() > room)
        name = room > 3 ? "..." + name.substr(name.size() - (room - 3)) : std::string();
    m_err << "\r\033[K" << name << (name.empty() ? "" : " ") << bar << right << std::flush;
    m_shown = true;
}

} // namespace fc
