// SPDX-License-Identifier: MIT
#include "InfoCommand.h"

#include "BuildInfo.h"
#include "CliCommon.h"
#include "imaging/GifInfoJson.h"
#include "imaging/Limits.h"
#include "imaging/TGPImage.h"

#include <cstdio>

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

void infoText(std::ostream& out, const std::string& file, const GifInfo& info)
{
    out << shown(file) << "\n";
    out << "  format:     " << info.format << "\n";
    out << "  canvas:     " << info.canvasWidth << "x" << info.canvasHeight;
    if (info.screenWidth != info.canvasWidth || info.screenHeight != info.canvasHeight)
        out << " (logical screen " << info.screenWidth << "x" << info.screenHeight << ")";
    out << "\n  frames:     " << info.frames.size() << "\n";
    out << "  loop count: " << loopText(info.loopCount) << "\n";
    if (!info.damage.empty())
        out << "  damage:     " << info.damage << "\n";
    // GIF stores centiseconds and a transparent index; the other formats give milliseconds and a blend.
    const bool gif = info.format == "GIF";
    out << (gif ? "  frame  delay(cs)  disposal         rectangle            transparent\n"
                : "  frame  delay(ms)  disposal         rectangle            blend\n");
    char line[160];
    for (std::size_t i = 0; i < info.frames.size(); ++i) {
        const GifFrameInfo& frame = info.frames[i];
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
    JsonValue::Array manifest;
    for (std::size_t n = 0; n < files.size(); ++n) {
        const std::string& file = files[n];
        if (stopRequested()) {
            err << kProgram << ": stopped before " << shown(file) << "\n";
            return stoppedStatus();
        }
        // Indexed only: the records need no frame composed, and a huge canvas costs nothing here.
        TGPImage image(file, defaultImageLimits(), TGPImage::LoadMode::IndexOnly);
        const GifInfo* info = image.info();
        if (!info) {
            if (stopRequested()) {
                err << kProgram << ": " << shown(file) << ": " << image.errorText() << "\n";
                return stoppedStatus();
            }
            if (file.empty())
                err << kProgram << ": " << image.errorText() << "\n";
            else
                err << kProgram << ": " << shown(file) << ": " << shown(image.errorText()) << "\n";
            failed = true;
            if (json)
                manifest.push_back(JsonValue::Object{{"file", file}, {"error", image.errorText()}});
            continue;
        }
        if (!info->damage.empty())
            err << kProgram << ": warning: " << shown(file) << ": damaged file (" << shown(info->damage) << ")\n";
        if (json) {
            manifest.push_back(gifInfoJson(file, *info));
        } else {
            if (n > 0)
                out << "\n";
            infoText(out, file, *info);
        }
    }
    if (json) {
        const JsonValue document = JsonValue::Object{
            {"program", kProgram}, {"version", FRAMECLEAVE_VERSION}, {"files", std::move(manifest)}};
        out << document.toJson(JsonLayout::Indented);
    }
    out.flush();
    return failed ? 1 : 0;
}

} // namespace fc
