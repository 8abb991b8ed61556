// SPDX-License-Identifier: MIT
#include "InfoCommand.h"

#include "BuildInfo.h"
#include "CliCommon.h"
#include "formats/FrameSource.h"
#include "imaging/TGPImage.h"
#include "split/SplitGif.h"
#include "json/AnimationInfoJson.h"

#include <cstdio>
#include <memory>

namespace fc {

namespace {

std::string loopText(std::int32_t loopCount)
{
    if (loopCount < 0)
        return "none (plays once)";
    if (loopCount == 0)
        return "0 (forever)";
    return std::to_string(loopCount);
}

/**
 * Pixels info composes to check a file's frames, all frames together. Past it (a bomb of huge frames) the frames
 * are left to split and info says it checked the structure only: composing 200 frames of 16000 x 16000 takes
 * minutes.
 */
constexpr std::uint64_t kCheckedPixels = std::uint64_t(1) << 32;

/** What info decoded of a file, and why a split of it would fail (empty: it would not). */
struct Check
{
    bool everyFrame = true;
    std::string failure;
};

void infoText(std::ostream& out, const std::string& file, const AnimationInfo& info, const Check& check)
{
    out << shown(file) << "\n";
    out << "  format:     " << info.format << "\n";
    out << "  canvas:     " << info.canvasWidth << "x" << info.canvasHeight;
    if (info.screenWidth != info.canvasWidth || info.screenHeight != info.canvasHeight)
        out << " (logical screen " << info.screenWidth << "x" << info.screenHeight << ")";
    out << "\n  frames:     " << info.frames.size() << "\n";
    out << "  loop count: " << loopText(info.loopCount) << "\n";
    out << "  checked:    " << (check.everyFrame ? "every frame decoded" : "the structure and frame 1 only") << "\n";
    if (!info.damage.empty())
        out << "  damage:     " << info.damage << "\n";
    // GIF stores centiseconds and a transparent index; the other formats give milliseconds and a blend.
    const bool gif = info.format == "GIF";
    out << (gif ? "  frame  delay(cs)  disposal         rectangle            transparent\n"
                : "  frame  delay(ms)  disposal         rectangle            blend\n");
    char line[160];
    for (std::size_t i = 0; i < info.frames.size(); ++i) {
        const FrameInfo& frame = info.frames[i];
        const std::string disposal = std::to_string(frame.disposal) + " " + disposalName(frame.disposal);
        const std::string rect = std::to_string(frame.width) + "x" + std::to_string(frame.height) + "+"
            + std::to_string(frame.left) + "+" + std::to_string(frame.top);
        const std::string last = !gif    ? std::string(frame.blend ? "over" : "replace")
            : frame.transparentIndex < 0 ? std::string("-")
                                         : std::to_string(frame.transparentIndex);
        std::snprintf(line, sizeof line, "  %5zu  %9u  %-15s  %-19s  %s\n", i,
                      gif ? unsigned(frame.delayCs) : unsigned(frame.delayMs), disposal.c_str(), rect.c_str(),
                      last.c_str());
        out << line;
    }
}

/**
 * Composes every frame, as a split does, so the damage found is what a split would find, unless that exceeds
 * kCheckedPixels. Stops early on a stop request.
 */
Check decodeEveryFrame(TGPImage& image, const AnimationInfo& info)
{
    Check check;
    const std::uint32_t count = image.GetFrameCount(FrameDimensionTime);
    // Frame 1 is composed by the load already.
    if (count > 1 && std::uint64_t(count) * info.canvasWidth * info.canvasHeight > kCheckedPixels) {
        check.everyFrame = false;
        return check;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (stopRequested())
            return check;
        if (image.SelectActiveFrame(FrameDimensionTime, i) != Status::Ok) {
            check.failure = frameName(i) + " cannot be composed: " + image.errorText();
            return check;
        }
    }
    if (count > 0 && !image.anyFrameDecoded())
        check.failure = Failure{Status::NothingDecodes, image.damage()}.text();
    return check;
}

} // namespace

int runInfo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    bool json = false;
    bool optionsEnded = false;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-")
            files.push_back(arg);
        else if (arg == "--")
            optionsEnded = true;
        else if (arg == "--json")
            json = true;
        else if (arg == "--limit" && i + 1 < args.size())
            applyLimitOption(args[++i]);
        else if (arg.rfind("--limit=", 0) == 0)
            applyLimitOption(arg.substr(8));
        else if (arg == "--limit")
            throw UsageError{"option '--limit' needs a value"};
        else
            throw UsageError{"unknown option '" + arg + "' for info"};
    }
    if (files.empty())
        throw UsageError{"info needs at least one FILE"};

    bool failed = false;
    bool stopped = false;
    // One file at a time: its record is written (streamed, with its frames) before the next file is read.
    std::unique_ptr<TGPImage> image;
    std::size_t next = 0;
    const auto describeNext = [&](JsonValue* record) {
        if (next >= files.size())
            return false;
        const std::string& file = files[next];
        if (stopRequested()) {
            err << kProgram << ": stopped before " << shown(file) << "\n";
            stopped = true;
            return false;
        }
        image.reset();
        image = std::make_unique<TGPImage>(file);
        const AnimationInfo* info = image->info();
        const Check check = info ? decodeEveryFrame(*image, *info) : Check();
        if (!info || stopRequested()) {
            if (stopRequested()) {
                // Not done: left out, as a stopped split leaves no half-written file.
                err << kProgram << ": " << shown(file) << ": " << (info ? "stopped" : image->errorText()) << "\n";
                stopped = true;
                return false;
            }
            if (file.empty())
                err << kProgram << ": " << image->errorText() << "\n";
            else
                err << kProgram << ": " << shown(file) << ": " << shown(image->errorText()) << "\n";
            failed = true;
            if (record)
                *record = JsonValue::Object{{"file", file}, {"error", image->errorText()}};
        } else {
            // The same words as split's: a file split would refuse fails here too, and is still described.
            if (!check.failure.empty()) {
                err << kProgram << ": " << shown(file) << ": " << shown(check.failure) << "\n";
                failed = true;
            } else if (!info->damage.empty()) {
                err << kProgram << ": warning: " << shown(file) << ": damaged file (" << shown(info->damage) << ")\n";
            }
            if (!check.everyFrame)
                err << kProgram << ": note: " << shown(file) << ": frames 2 to " << info->frames.size()
                    << " not decoded (too many pixels to compose); only split can tell their damage\n";
            if (record) {
                *record = animationInfoJson(file, *info);
            } else {
                if (next > 0)
                    out << "\n";
                infoText(out, file, *info, check);
            }
        }
        ++next;
        return true;
    };

    if (json) {
        // Stopped, the files done so far still make a whole document.
        const JsonValue document = JsonValue::Object{
            {"files", JsonValue::streamed([&](JsonValue& record) { return describeNext(&record); })},
            {"program", kProgram},
            {"version", FRAMECLEAVE_VERSION}};
        document.writeTo(out, JsonLayout::Indented);
    } else {
        while (describeNext(nullptr) && out) { }
    }
    out.flush();
    if (stopped)
        return stoppedStatus();
    return failed ? 1 : 0;
}

} // namespace fc
