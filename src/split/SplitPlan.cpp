// SPDX-License-Identifier: MIT
#include "SplitPlan.h"

#include "BuildInfo.h"
#include "compose/CompositeOver.h"
#include "encode/WebpEncoder.h"
#include "fileio/AtomicFile.h"
#include "fileio/PathText.h"
#include "imaging/EncoderRegistry.h"
#include "split/OutputGuard.h"
#include "json/AnimationInfoJson.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <sstream>
#include <unordered_set>

namespace fc {

namespace {

/** Why `name` cannot be a frame's file name; empty when it can. */
std::string unusableName(const std::string& name, bool withManifest)
{
    if (name.empty())
        return "the name of a frame would be empty";
    // NameTemplate::parse() sees only the template, so dots that come from the stem are caught
    // here: "{stem}" for "...gif" gives "..".
    if (name == "." || name == "..")
        return "the name of a frame would be '" + name + "', which is no file in the folder";
    if (name.find('/') != std::string::npos)
        return "the name of a frame would hold a '/' (" + name + ")";
    if (name.size() > kMaxNameBytes)
        return "the name of a frame would be longer than " + std::to_string(kMaxNameBytes) + " bytes";
    if (withManifest && name == kManifestName)
        return std::string("a frame would be named ") + kManifestName + ", the manifest's name";
    return {};
}

} // namespace

// m_background is filled only when a background is set; prepare() tests the same option before
// reading it.
SplitPlan::SplitPlan(const SplitOptions& options)
    : m_options(options)
{
    if (options.background) {
        m_background[0] = options.background->r;
        m_background[1] = options.background->g;
        m_background[2] = options.background->b;
        m_background[3] = options.background->a;
    }
}

// Sets up the plan for one file in a fixed order: selected frames, canvas limit, names, then files
// that may not be replaced. The first problem found ends it with a status and a reason. The other
// methods read what it leaves, so it comes before them, and again for each further file.
bool SplitPlan::prepareFile(const std::string& imagePath, const std::string& folder, std::uint32_t frameCount,
                            const AnimationInfo& info, Failure& failure)
{
    std::string reason;
    const auto fail = [&](Status kind) {
        failure = Failure{kind, reason};
        return false;
    };
    const SplitOptions& options = m_options;
    m_imagePath = imagePath;
    m_folder = folder;
    m_info = info;
    m_frameCount = frameCount;
    // What an earlier file left would otherwise mix into the names and frames.json. With m_kept
    // empty, admit() also has nothing to compare the first frame with.
    m_kept.clear();
    m_previous.clear();
    m_frames.clear();
    m_ticks.clear();
    m_tickFiles.clear();
    m_tickRanges.clear();
    {
        FrameSelection selection;
        if (!selectFrames(options, info, frameCount, selection, reason))
            return fail(Status::InvalidParameter);
        m_frames = std::move(selection.frames);
        m_ticks = std::move(selection.ticks);
    }
    if (options.format == FrameFormat::Webp && (info.canvasWidth > kWebpMaxSide || info.canvasHeight > kWebpMaxSide)) {
        reason = "the canvas (" + std::to_string(info.canvasWidth) + " x " + std::to_string(info.canvasHeight)
            + ") is larger than WebP allows (" + std::to_string(kWebpMaxSide) + " x " + std::to_string(kWebpMaxSide)
            + ")";
        return fail(Status::TooLarge);
    }

    NameTemplate name;
    if (options.name) {
        name = *options.name;
    } else if (options.format == FrameFormat::Webp) {
        std::string unused;
        name = *NameTemplate::parse("{index}.webp", unused);
    }
    const std::string stem = imageStem(imagePath);
    // Indexed by the frame's number in the file, not by its place in m_frames; frames not selected
    // keep an empty name.
    m_names.assign(frameCount, std::string());
    std::unordered_set<std::string> seen;
    const auto nameFor = [&](std::uint32_t number, std::uint32_t count, std::string& file) -> bool {
        file = name.expand(number, count, stem, options.pad);
        const std::string problem = unusableName(file, options.manifest);
        if (!problem.empty()) {
            reason = "--name: " + problem;
            return false;
        }
        // A template without {index} or {number} passes for one file and fails at the second:
        // "{stem}.png" gives both the same name.
        if (!seen.insert(file).second) {
            reason = "--name: two frames would both be named " + file;
            return false;
        }
        return true;
    };
    if (!m_ticks.empty()) {
        // Files count ticks, not frames: a held frame is written under each tick it is on show.
        const auto tickCount = static_cast<std::uint32_t>(m_ticks.size());
        m_tickFiles.resize(tickCount);
        m_tickRanges.assign(frameCount, {0, 0});
        for (std::uint32_t k = 0; k < tickCount; ++k) {
            if (!nameFor(k, tickCount, m_tickFiles[k]))
                return fail(Status::BadPath);
            // A range is half open, and an end of 0 means no tick yet. Ticks showing frames 0, 0,
            // 2 give frame 0 the range 0 to 2 and frame 2 the range 2 to 3, and leave frame 1 at 0
            // to 0. paths() takes everything between the ends, so a frame's ticks have to follow
            // one another.
            auto& range = m_tickRanges[m_ticks[k].frame];
            if (range.second == 0)
                range.first = k;
            range.second = k + 1;
        }
        // A frame held over several ticks goes by the file of its first tick wherever one name is
        // asked for, as in path().
        for (const std::uint32_t index : m_frames)
            m_names[index] = m_tickFiles[m_tickRanges[index].first];
    } else {
        for (const std::uint32_t index : m_frames)
            if (!nameFor(index, frameCount, m_names[index]))
                return fail(Status::BadPath);
    }
    if (reason = overwriteProblem(); !reason.empty())
        return fail(Status::BadPath);
    return true;
}

std::string SplitPlan::overwriteProblem() const
{
    // Nothing can be replaced in a folder that is not there yet.
    if (!fileIdentity(m_folder))
        return {};
    const std::vector<KeptFile> kept = keptFiles(m_imagePath, m_options.keep);
    // A name the template made is what replaces the file.
    const std::string blame = m_options.name ? "--name: " : "";
    for (const std::uint32_t index : m_frames) {
        // paths() rather than path(), since a frame may be written under several ticks and each of
        // those files could replace a kept one.
        for (const std::string& target : paths(index))
            if (std::string problem = fc::overwriteProblem("frame " + std::to_string(index), target, kept);
                !problem.empty())
                return blame + problem;
    }
    if (m_options.manifest)
        return fc::overwriteProblem(kManifestName, m_folder + "/" + kManifestName, kept);
    return {};
}

const std::vector<std::uint32_t>& SplitPlan::frames() const
{
    return m_frames;
}

std::string SplitPlan::path(std::uint32_t index) const
{
    return m_folder + "/" + m_names[index];
}

std::vector<std::string> SplitPlan::paths(std::uint32_t index) const
{
    if (m_ticks.empty())
        return {path(index)};
    std::vector<std::string> files;
    const auto [first, end] = m_tickRanges[index];
    for (std::uint32_t k = first; k < end; ++k)
        files.push_back(m_folder + "/" + m_tickFiles[k]);
    return files;
}

bool SplitPlan::admit(std::uint32_t index, const FrameView& frame)
{
    if (m_options.unique) {
        const std::size_t bytes = std::size_t(frame.width) * frame.height * 4;
        const std::uint8_t* rgba = frame.rgba;
        if (!rgba) {
            m_pixels.resize(bytes);
            frame.writeRgba(m_pixels.data());
            rgba = m_pixels.data();
        }
        if (!m_kept.empty() && frame.width == m_previousWidth && frame.height == m_previousHeight
            && std::memcmp(rgba, m_previous.data(), m_previous.size()) == 0) {
            m_kept.back().stands.push_back(index);
            return false;
        }
        // Pixels made from ids here are taken over, not copied.
        if (frame.rgba)
            m_previous.assign(rgba, rgba + bytes);
        else
            m_previous.swap(m_pixels);
        m_previousWidth = frame.width;
        m_previousHeight = frame.height;
    }
    // Only frames.json and --unique read what was admitted.
    if (m_options.manifest || m_options.unique)
        m_kept.push_back(Kept{index, {index}});
    return true;
}

FrameView SplitPlan::prepare(const FrameView& frame, std::uint8_t* writable, std::vector<std::uint8_t>& scratch) const
{
    // The PNG encoder reads a frame of ids alone as it is; WebP and the background need its RGBA.
    if (!m_options.background && (frame.rgba || m_options.format == FrameFormat::Png))
        return frame;
    const std::size_t pixels = std::size_t(frame.width) * frame.height;
    std::uint8_t* out = writable;
    if (!out) {
        scratch.resize(pixels * 4);
        out = scratch.data();
    }
    if (frame.rgba) {
        compositeOver(frame.rgba, pixels, m_background, out);
    } else if (!m_options.background) {
        frame.writeRgba(out);
    } else {
        // Each colour composited once, not each pixel. Two may come out alike, so the ids go.
        std::vector<std::uint32_t> over(frame.colourCount);
        compositeOver(reinterpret_cast<const std::uint8_t*>(frame.colours), over.size(), m_background,
                      reinterpret_cast<std::uint8_t*>(over.data()));
        FrameView composited = frame;
        composited.colours = over.data();
        composited.writeRgba(out);
    }
    return FrameView{frame.width, frame.height, out};
}

bool SplitPlan::encode(const FrameView& frame, std::vector<std::uint8_t>& out, std::string& error) const
{
    // Both are installed encoders, so the lookup cannot fail.
    const ImageCodecInfo* encoder = findEncoder(m_options.format == FrameFormat::Webp ? u"image/webp" : u"image/png");
    return encoder->Encode(frame, out, error);
}

bool SplitPlan::wantsManifest() const
{
    return m_options.manifest;
}

// Sets the document's fields, then lets writeTo() pull the frame records one by one. The record
// functions capture locals by reference, so the writing has to happen before this returns. Frames
// listed in `failed` get no record.
void SplitPlan::writeManifestTo(std::ostream& out, const std::vector<SplitFrameFailure>& failed,
                                const std::string& damage) const
{
    std::unordered_set<std::uint32_t> failedIndexes;
    for (const auto& failure : failed)
        failedIndexes.insert(failure.index);

    // The damage is what the whole split found, not what was known when the plan was made.
    JsonValue document = animationInfoJson(m_imagePath, m_info);
    document["damage"] = damage.empty() ? JsonValue() : JsonValue(damage);
    document["version"] = 1;
    document["program"] = FRAMECLEAVE_CLI_NAME;
    document["programVersion"] = FRAMECLEAVE_VERSION;
    document["format"] = m_options.format == FrameFormat::Webp ? "webp" : "png";
    // The frames' format replaces the file's under "format"; join reads the loop count by the file's.
    document["sourceFormat"] = m_info.format;
    document["background"] = m_options.background ? JsonValue(colourText(*m_options.background)) : JsonValue();
    document["unique"] = m_options.unique;
    document["fps"] = m_options.fps ? JsonValue(m_options.fps->text) : JsonValue();
    if (!m_ticks.empty()) {
        // One record a tick: its time, the frame on show, and the time until the next tick as its delay.
        document["frames"] = JsonValue::streamed([&, k = std::size_t(0)](JsonValue& record) mutable {
            // `k` lives in the function object and carries the position from call to call; the
            // loop passes over failed frames until it has a record, and false ends the list.
            while (k < m_ticks.size()) {
                const Tick& tick = m_ticks[k];
                const std::size_t number = k++;
                if (failedIndexes.count(tick.frame))
                    continue;
                // The next tick is looked up by number, so a failed one still bounds this delay.
                // Subtracting two millisecond times makes consecutive delays add up to the whole
                // span. The last tick has no successor in the list and uses nextTickNs().
                const std::uint64_t next
                    = number + 1 < m_ticks.size() ? tickMs(m_ticks[number + 1].timeNs) : tickMs(nextTickNs(number));
                record = JsonValue::Object{{"tick", number},
                                           {"timeMs", tickMs(tick.timeNs)},
                                           {"index", tick.frame},
                                           {"file", m_tickFiles[number]},
                                           {"delayMs", next - tickMs(tick.timeNs)}};
                return true;
            }
            return false;
        });
        document.writeTo(out, JsonLayout::Indented);
        return;
    }
    // One record at a time: a manifest of a million frames is never held whole.
    document["frames"] = JsonValue::streamed([&, k = std::size_t(0)](JsonValue& record) mutable {
        while (k < m_kept.size()) {
            const Kept& kept = m_kept[k++];
            if (failedIndexes.count(kept.index) || kept.index >= m_info.frames.size())
                continue;
            record = frameInfoJson(kept.index, m_info.frames[kept.index]);
            record["file"] = m_names[kept.index];
            record["delayMs"] = playedDelayMs(m_info.frames[kept.index]);
            // The hold adds up the frames this file stands for, itself included. If frames 4, 5
            // and 6 look alike and each has a delay of 10 cs, the record of frame 4 gets a holdCs
            // of 30 and lists all three.
            std::uint64_t holdCs = 0;
            std::uint64_t holdMs = 0;
            JsonValue::Array stands;
            for (const std::uint32_t index : kept.stands) {
                const FrameInfo none;
                const FrameInfo& frame = index < m_info.frames.size() ? m_info.frames[index] : none;
                holdCs += delayCentiseconds(frame);
                holdMs += playedDelayMs(frame);
                stands.push_back(index);
            }
            record["holdCs"] = holdCs;
            record["holdMs"] = holdMs;
            record["indexes"] = std::move(stands);
            return true;
        }
        return false;
    });
    document.writeTo(out, JsonLayout::Indented);
}

// Gives the time of the tick after `tick`, worked out from the rate in one step so that no error
// builds up. At 30000/1001 the tick after 0 is at 33366666 ns, the fraction dropped.
std::uint64_t SplitPlan::nextTickNs(std::size_t tick) const
{
    using Wide = unsigned __int128;
    // The product is formed before the division and can pass 64 bits for large ticks or
    // denominators, hence the wide type.
    return static_cast<std::uint64_t>(Wide(tick + 1) * 1000000000u * m_options.fps->denominator
                                      / m_options.fps->numerator);
}

std::string SplitPlan::manifestText(const std::vector<SplitFrameFailure>& failed, const std::string& damage) const
{
    std::ostringstream out;
    writeManifestTo(out, failed, damage);
    return std::move(out).str();
}

bool SplitPlan::writeManifest(const std::vector<SplitFrameFailure>& failed, const std::string& damage,
                              std::string& error) const
{
    // The records are produced while the file is written, so the manifest is not first built as
    // one string as in manifestText().
    return writeFileAtomically(
        m_folder + "/" + kManifestName, [&](std::ostream& out) { writeManifestTo(out, failed, damage); }, error);
}

} // namespace fc
