// SPDX-License-Identifier: MIT
#include "Cli.h"

#include "BuildInfo.h"
#include "imaging/GifInfoJson.h"
#include "imaging/PathText.h"
#include "imaging/ReadStop.h"
#include "imaging/TGPImage.h"
#include "split/ForwardSplit.h"
#include "split/OutputGuard.h"
#include "split/SplitOptions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sys/ioctl.h>
#include <system_error>
#include <unistd.h>

namespace fc {

namespace {

constexpr const char* kProgram = "framecleave-cli";

std::atomic<bool> g_stopRequested{false};
std::atomic<int> g_stopSignal{SIGINT};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

bool stopRequested()
{
    return g_stopRequested.load();
}

/** The exit status of a run that a stop request ended: 128 + the signal, as a shell reports a killed program. */
int stoppedStatus()
{
    return 128 + g_stopSignal.load();
}

const char* const kUsage = "Usage: framecleave-cli split [-o DIR] [-j N] [-q] [SPLIT-OPTION...] FILE...\n"
                           "       framecleave-cli info [--json] FILE...\n"
                           "       framecleave-cli --help | --version\n";

const char* const kHelp
    = "Split animated GIF files into PNG frames.\n"
      "\n"
      "Commands:\n"
      "  split   write every frame of each FILE as DIR/Split-<name>/<index>.png, <index> counting from 0;\n"
      "          an existing folder is used as it is and frames of the same number are replaced\n"
      "  info    show each FILE's canvas size, frame count, loop count and, per frame, its delay (centiseconds,\n"
      "          as stored), disposal, rectangle and transparent colour\n"
      "\n"
      "Options of split:\n"
      "  -o, --output DIR  folder to split into, made when missing (default: the current folder)\n"
      "  -j, --jobs N      threads to compose and encode with (default: every available core)\n"
      "  -q, --quiet       no progress bar and no summary lines; errors and warnings are still shown\n"
      "      --name TEMPLATE   file name of each frame (default {index}.png, {index}.webp with --format webp):\n"
      "                    {index} counts from 0, {number} from 1, {index:4} gives 0007, {stem} is the GIF's\n"
      "                    name without its extension, {{ and }} are braces; it must number the frames unless\n"
      "                    --frames names one frame\n"
      "      --pad         pad {index} and {number} with zeros to the width of the file's largest one\n"
      "      --frames LIST only these frames, in ascending order: e.g. 0-9,20,-1 (ranges inclusive, negative\n"
      "                    counts from the end); a frame past the end fails that file\n"
      "      --manifest    also write frames.json into each folder: the file, canvas, loop count and, per frame\n"
      "                    written, its file, delay (delayCs as stored; delayMs as browsers play it: 0 and 1 cs\n"
      "                    as 100 ms), hold time, disposal, rectangle and transparent colour\n"
      "      --unique      leave out a frame whose pixels equal the previous written frame's; its delay is added\n"
      "                    to that frame's hold time (holdCs, holdMs, indexes) in frames.json\n"
      "      --background COLOR  composite every frame over #rrggbb or #rrggbbaa (opaque frames with #rrggbb)\n"
      "      --format FORMAT     png (default) or webp (lossless)\n"
      "\n"
      "Options of info:\n"
      "      --json        print a JSON manifest instead of text\n"
      "\n"
      "  -h, --help        show this help\n"
      "      --version     show the version\n"
      "\n"
      "A damaged file is salvaged: every frame that decodes is written, with a warning.\n"
      "Exit status: 0 when every file succeeded, 1 when some file failed, 2 for a usage error,\n"
      "130 when stopped by Ctrl-C, 143 by SIGTERM.\n";

struct UsageError
{
    std::string text;
};

int usageError(std::ostream& err, const std::string& text)
{
    err << kProgram << ": " << escapeControls(text) << "\n" << kUsage << "Try '" << kProgram << " --help' for more.\n";
    return 2;
}

/** Reads the value of an option given as "-o DIR", "-oDIR", "--output DIR" or "--output=DIR". */
std::optional<std::string> optionValue(const std::vector<std::string>& args, std::size_t& i,
                                       const std::string& shortName, const std::string& longName)
{
    const std::string& arg = args[i];
    auto next = [&]() -> std::string {
        if (i + 1 >= args.size())
            throw UsageError{"option '" + arg + "' needs a value"};
        return args[++i];
    };
    if ((!shortName.empty() && arg == shortName) || arg == longName)
        return next();
    if (!shortName.empty() && arg.size() > 2 && arg.compare(0, 2, shortName) == 0 && arg[1] != '-')
        return arg.substr(2);
    if (arg.compare(0, longName.size() + 1, longName + "=") == 0)
        return arg.substr(longName.size() + 1);
    return std::nullopt;
}

unsigned parseJobs(const std::string& text)
{
    unsigned long value = 0;
    std::size_t used = 0;
    try {
        if (!text.empty() && text[0] != '-' && text[0] != '+')
            value = std::stoul(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || value == 0 || value > 1024)
        throw UsageError{"'" + text + "' is not a thread count (1 to 1024)"};
    return static_cast<unsigned>(value);
}

bool isRegularFile(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

bool isTerminal(const std::ostream& err)
{
    return &err == &std::cerr && ::isatty(STDERR_FILENO) == 1;
}

/** A file or folder name as a message shows it: one line, no terminal controls. JSON keeps the exact bytes. */
std::string shown(const std::string& path)
{
    return escapeControls(path);
}

std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/** "0-4, 7, 9-12" */
std::string indexRanges(std::vector<std::uint32_t> indexes)
{
    std::sort(indexes.begin(), indexes.end());
    std::string text;
    for (std::size_t i = 0; i < indexes.size();) {
        std::size_t j = i;
        while (j + 1 < indexes.size() && indexes[j + 1] == indexes[j] + 1)
            ++j;
        text += (text.empty() ? "" : ", ") + std::to_string(indexes[i]);
        if (j > i)
            text += "-" + std::to_string(indexes[j]);
        i = j + 1;
    }
    return text;
}

/** One line on stderr, redrawn in place at most ten times a second. */
class ProgressBar
{
public:
    ProgressBar(std::ostream& err, bool enabled, std::size_t fileCount, std::uint64_t overallFrames)
        : m_err(err)
        , m_enabled(enabled)
        , m_fileCount(fileCount)
        , m_overallFrames(overallFrames)
    { }

    ~ProgressBar()
    {
        clear();
    }

    /** `counted`: the file's frames are in the overall total already; else they join it once known. */
    void startFile(std::size_t fileNumber, const std::string& path, bool counted)
    {
        m_counted = counted;
        m_fileNumber = fileNumber;
        m_name = shown(baseName(path));
        m_done = 0;
        m_total = 0;
        draw(true);
    }

    void update(std::uint32_t done, std::uint32_t total)
    {
        if (!m_counted && total > 0) {
            m_overallFrames += total;
            m_counted = true;
        }
        m_done = done;
        m_total = total;
        draw(done == total);
    }

    void finishFile()
    {
        m_overallDone += m_done;
        m_done = 0;
    }

    /** Removes the bar so that a message can be printed on a clean line. */
    void clear()
    {
        if (m_enabled && m_shown) {
            m_err << "\r\033[K" << std::flush;
            m_shown = false;
        }
    }

private:
    void draw(bool force)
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
        std::string right = m_total ? " " + std::to_string(m_done) + "/" + std::to_string(m_total) + " frames"
                                    : std::string(" reading");
        if (m_fileCount > 1)
            right += "  file " + std::to_string(m_fileNumber) + "/" + std::to_string(m_fileCount) + ", overall "
                + std::to_string(overall) + "/" + std::to_string(m_overallFrames);
        const std::size_t barWidth = 20;
        const std::size_t filled = m_total ? std::size_t(double(m_done) / m_total * barWidth) : 0;
        std::string bar = "[" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "]";
        std::string name = m_name;
        const std::size_t fixed = bar.size() + right.size() + 2;
        const std::size_t room = columns > fixed + 1 ? columns - fixed - 1 : 0;
        if (name.size() > room)
            name = room > 3 ? "..." + name.substr(name.size() - (room - 3)) : std::string();
        m_err << "\r\033[K" << name << (name.empty() ? "" : " ") << bar << right << std::flush;
        m_shown = true;
    }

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

/** Makes the output folder with its parents when missing; plain words on why it cannot be used, else empty. */
std::string prepareOutputFolder(const std::string& dir)
{
    if (std::string problem = pathLengthProblem(dir, "folder"); !problem.empty())
        return problem;
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec))
        return {};
    if (ec && ec != std::errc::no_such_file_or_directory)
        return "the output folder cannot be used: " + pathErrorText(ec.value(), dir, "folder");
    const auto status = std::filesystem::symlink_status(dir, ec);
    if (!ec && std::filesystem::exists(status))
        return "not a folder";
    std::filesystem::create_directories(dir, ec);
    if (std::error_code again; std::filesystem::is_directory(dir, again))
        return {};
    return "the output folder could not be created: "
        + (ec ? pathErrorText(ec.value(), dir, "folder") : std::string("unknown error"));
}

/** The value of a split option's TEXT, or a usage error naming the option. */
template <typename T> T parsedOption(const std::string& option, const std::optional<T>& value, const std::string& error)
{
    if (!value)
        throw UsageError{option + ": " + error};
    return *value;
}

int runSplit(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    std::string outputDir = ".";
    unsigned jobs = 0;
    bool quiet = false;
    SplitOptions options;
    std::string error;
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-q" || arg == "--quiet") {
            quiet = true;
        } else if (auto dir = optionValue(args, i, "-o", "--output")) {
            if (dir->empty())
                throw UsageError{"the output folder is empty"};
            outputDir = *dir;
        } else if (auto count = optionValue(args, i, "-j", "--jobs")) {
            jobs = parseJobs(*count);
        } else if (arg == "--pad") {
            options.pad = true;
        } else if (arg == "--manifest") {
            options.manifest = true;
        } else if (arg == "--unique") {
            options.unique = true;
        } else if (auto name = optionValue(args, i, "", "--name")) {
            options.name = parsedOption("--name", NameTemplate::parse(*name, error), error);
        } else if (auto list = optionValue(args, i, "", "--frames")) {
            options.frames = parsedOption("--frames", FrameList::parse(*list, error), error);
        } else if (auto colour = optionValue(args, i, "", "--background")) {
            options.background = parsedOption("--background", parseColour(*colour, error), error);
        } else if (auto format = optionValue(args, i, "", "--format")) {
            if (*format != "png" && *format != "webp")
                throw UsageError{"--format: '" + *format + "' is not a format (png or webp)"};
            options.format = *format == "webp" ? FrameFormat::Webp : FrameFormat::Png;
        } else {
            throw UsageError{"unknown option '" + arg + "' for split"};
        }
    }
    if (files.empty())
        throw UsageError{"split needs at least one FILE"};
    options.keep = files;
    if (options.name && !options.name->numbersFrames() && !(options.frames && options.frames->namesOneFrame()))
        throw UsageError{"--name: the name holds neither {index} nor {number}, so every frame would get the same "
                         "name (that is only allowed when --frames names one frame)"};

    if (const std::string problem = prepareOutputFolder(outputDir); !problem.empty()) {
        err << kProgram << ": " << shown(outputDir) << ": " << problem << "\n";
        return 1;
    }

    const bool showBar = !quiet && isTerminal(err);
    std::uint64_t overallFrames = 0;
    std::vector<bool> counted(files.size(), false);
    if (showBar && files.size() > 1) {
        // The overall total needs every file's frame count up front; indexing a GIF reads no pixels but frame 0's.
        for (std::size_t n = 0; n < files.size() && !stopRequested(); ++n) {
            // A pipe can be read only once: its frames join the total when its split starts.
            if (isRegularFile(files[n])) {
                const std::uint32_t count = TGPImage(files[n]).GetFrameCount(FrameDimensionTime);
                std::vector<std::uint32_t> chosen;
                std::string unused;
                overallFrames += !options.frames                     ? count
                    : options.frames->resolve(count, chosen, unused) ? chosen.size()
                                                                     : 0;
                counted[n] = true;
            }
        }
    }

    ForwardSplitter splitter(jobs);
    if (!splitter.threadNote().empty())
        err << kProgram << ": " << splitter.threadNote() << "\n";
    ProgressBar bar(err, showBar, files.size(), overallFrames);
    OutputGuard guard(files);
    bool failed = false;
    bool stopped = false;
    for (std::size_t n = 0; n < files.size() && !stopped; ++n) {
        const std::string& file = files[n];
        if (stopRequested()) {
            err << kProgram << ": stopped before " << shown(file) << "\n";
            stopped = true;
            break;
        }
        if (file.empty()) {
            err << kProgram << ": an empty file name\n";
            failed = true;
            continue;
        }
        const std::string folder = splitFolderFor(file, outputDir);
        if (const std::string refusal = guard.refusal(file, folder); !refusal.empty()) {
            err << kProgram << ": " << shown(file) << ": " << shown(refusal) << "\n";
            failed = true;
            continue;
        }
        bar.startFile(n + 1, file, counted[n]);
        const SplitResult result = splitter.split(
            file, outputDir, [&](std::uint32_t done, std::uint32_t total) { bar.update(done, total); },
            [] { return stopRequested(); }, options);
        bar.finishFile();
        bar.clear();
        if (result.outcome != SplitOutcome::Unreadable)
            guard.claim(file, folder);

        switch (result.outcome) {
        case SplitOutcome::Unreadable:
            err << kProgram << ": " << shown(file) << ": " << shown(result.reason) << "\n";
            if (stopRequested())
                stopped = true;
            else
                failed = true;
            continue;
        case SplitOutcome::Cancelled:
            err << kProgram << ": " << shown(file) << ": stopped after " << result.framesWritten << " of "
                << result.frameCount << " frames\n";
            stopped = true;
            break;
        case SplitOutcome::WriteErrors:
        case SplitOutcome::Complete:
            break;
        }
        if (!result.failedFrames.empty()) {
            // One line per distinct reason, in the order first seen.
            std::vector<std::pair<std::string, std::vector<std::uint32_t>>> byReason;
            for (const auto& failure : result.failedFrames) {
                // Composing and encoding say "out of memory" in their own words; one line will do for all.
                const std::string reason
                    = failure.reason.rfind("out of memory", 0) == 0 ? std::string("out of memory") : failure.reason;
                auto it = std::find_if(byReason.begin(), byReason.end(),
                                       [&](const auto& entry) { return entry.first == reason; });
                if (it == byReason.end())
                    byReason.push_back({reason, {failure.index}});
                else
                    it->second.push_back(failure.index);
            }
            for (const auto& [reason, indexes] : byReason)
                err << kProgram << ": " << shown(file) << ": " << indexes.size() << " of " << result.frameCount
                    << (result.frameCount == 1 ? " frame" : " frames") << " not written (" << indexRanges(indexes)
                    << "): " << shown(reason) << "\n";
            failed = true;
        }
        if (!result.manifestError.empty()) {
            err << kProgram << ": " << shown(file) << ": frames.json not written: " << shown(result.manifestError)
                << "\n";
            failed = true;
        }
        if (!result.damage.empty())
            err << kProgram << ": warning: " << shown(file) << ": damaged file, every frame that decodes was written ("
                << shown(result.damage) << ")\n";
        if (!quiet && result.outcome == SplitOutcome::Complete)
            out << shown(file) << ": " << result.framesWritten << (result.framesWritten == 1 ? " frame" : " frames")
                << " written to " << shown(result.outputFolder) << "\n";
    }
    out.flush();
    if (stopped)
        return stoppedStatus();
    return failed ? 1 : 0;
}

std::string loopText(std::int32_t loopCount)
{
    if (loopCount < 0)
        return "none (plays once)";
    if (loopCount == 0)
        return "0 (forever)";
    return std::to_string(loopCount);
}

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

void infoText(std::ostream& out, const std::string& file, const GifInfo& info)
{
    out << shown(file) << "\n";
    out << "  canvas:     " << info.canvasWidth << "x" << info.canvasHeight;
    if (info.screenWidth != info.canvasWidth || info.screenHeight != info.canvasHeight)
        out << " (logical screen " << info.screenWidth << "x" << info.screenHeight << ")";
    out << "\n  frames:     " << info.frames.size() << "\n";
    out << "  loop count: " << loopText(info.loopCount) << "\n";
    if (!info.damage.empty())
        out << "  damage:     " << info.damage << "\n";
    out << "  frame  delay(cs)  disposal         rectangle            transparent\n";
    char line[160];
    for (std::size_t i = 0; i < info.frames.size(); ++i) {
        const GifFrameInfo& frame = info.frames[i];
        const std::string disposal = std::to_string(frame.disposal) + " " + disposalName(frame.disposal);
        const std::string rect = std::to_string(frame.width) + "x" + std::to_string(frame.height) + "+"
            + std::to_string(frame.left) + "+" + std::to_string(frame.top);
        const std::string transparent
            = frame.transparentIndex < 0 ? std::string("-") : std::to_string(frame.transparentIndex);
        std::snprintf(line, sizeof line, "  %5zu  %9u  %-15s  %-19s  %s\n", i, unsigned(frame.delayCs),
                      disposal.c_str(), rect.c_str(), transparent.c_str());
        out << line;
    }
}

int runInfo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    bool json = false;
    bool optionsEnded = false;
    std::vector<std::string> files;
    for (const auto& arg : args) {
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-")
            files.push_back(arg);
        else if (arg == "--")
            optionsEnded = true;
        else if (arg == "--json")
            json = true;
        else
            throw UsageError{"unknown option '" + arg + "' for info"};
    }
    if (files.empty())
        throw UsageError{"info needs at least one FILE"};

    bool failed = false;
    QJsonArray manifest;
    for (std::size_t n = 0; n < files.size(); ++n) {
        const std::string& file = files[n];
        if (stopRequested()) {
            err << kProgram << ": stopped before " << shown(file) << "\n";
            return stoppedStatus();
        }
        TGPImage image(file);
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
                manifest.append(QJsonObject{{"file", qs(file)}, {"error", qs(image.errorText())}});
            continue;
        }
        if (!info->damage.empty())
            err << kProgram << ": warning: " << shown(file) << ": damaged file (" << shown(info->damage) << ")\n";
        if (json) {
            manifest.append(gifInfoJson(file, *info));
        } else {
            if (n > 0)
                out << "\n";
            infoText(out, file, *info);
        }
    }
    if (json) {
        const QJsonObject document{{"program", kProgram}, {"version", FRAMECLEAVE_VERSION}, {"files", manifest}};
        out << QJsonDocument(document).toJson(QJsonDocument::Indented).toStdString();
    }
    out.flush();
    return failed ? 1 : 0;
}

} // namespace

void requestCliStop()
{
    requestCliStop(SIGINT);
}

void requestCliStop(int signal)
{
    g_stopSignal = signal;
    g_stopRequested = true;
}

void clearCliStop()
{
    g_stopRequested = false;
    g_stopSignal = SIGINT;
}

int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    setReadStopFlag(&g_stopRequested);
    try {
        if (args.empty())
            throw UsageError{"no command given"};
        const std::string& command = args[0];
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        const bool wantsHelp = std::find_if(rest.begin(), rest.end(),
                                            [](const std::string& arg) { return arg == "-h" || arg == "--help"; })
            != rest.end();
        if (command == "-h" || command == "--help" || command == "help" || wantsHelp) {
            out << kUsage << "\n" << kHelp;
            return 0;
        }
        if (command == "--version" || command == "-V") {
            out << kProgram << " " << FRAMECLEAVE_VERSION << "\n";
            return 0;
        }
        if (command == "split")
            return runSplit(rest, out, err);
        if (command == "info")
            return runInfo(rest, out, err);
        if (!command.empty() && command[0] == '-')
            throw UsageError{"unknown option '" + command + "'"};
        throw UsageError{"unknown command '" + command + "'"};
    } catch (const UsageError& error) {
        return usageError(err, error.text);
    } catch (const std::bad_alloc&) {
        err << kProgram << ": out of memory\n";
        return 1;
    }
}

} // namespace fc
