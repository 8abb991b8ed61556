// SPDX-License-Identifier: MIT
#include "Cli.h"

#include "BuildInfo.h"
#include "CliCommon.h"
#include "InfoCommand.h"
#include "JoinCommand.h"
#include "SheetCommand.h"
#include "SplitCommand.h"
#include "fileio/PathText.h"
#include "imaging/Limits.h"
#include "imaging/Status.h"

#include <algorithm>
#include <new>

namespace fc {

namespace {

// Takes a command line to one exit status. runCli() sets up the process-wide stop flag and image
// limits, answers help and version itself, and otherwise hands the arguments after the command
// word to one of four command functions, whose result it returns unchanged. Bad input travels as a
// thrown UsageError, both from here and from the commands, and ends in usageError(), which prints
// the short usage text to err. The long help goes to out, since there it is what the user asked
// for.
const char* const kUsage = "Usage: framecleave-cli split [-o DIR] [-j N] [-q] [SPLIT-OPTION...] FILE...\n"
                           "       framecleave-cli sheet [-o DIR] [-q] [SHEET-OPTION...] FILE...\n"
                           "       framecleave-cli join -o OUT [-q] [--delay MS] [--loop N] (DIR | FRAME.png...)\n"
                           "       framecleave-cli info [--json] [--limit NAME=VALUE] FILE...\n"
                           "       framecleave-cli --help | --version\n";

// One literal built from adjacent pieces, so every printed line needs its own \n, and a piece
// without one runs into the next. Nothing ties this text to the option parsers: a changed option,
// default or exit status has to be changed here as well. The last lines follow stoppedStatus(),
// which adds the signal to 128: SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143. The short
// usage is printed before this text, so it starts at the summary and not at the synopsis.
const char* const kHelp
    = "Split animated GIF, WebP, PNG (APNG), AVIF and JPEG XL files into PNG frames; the format is told by\n"
      "content.\n"
      "\n"
      "Commands:\n"
      "  split   write every frame of each FILE as DIR/Split-<name>/<index>.png, <index> counting from 0;\n"
      "          an existing folder is used as it is and frames of the same number are replaced; a folder\n"
      "          another run is writing into is refused, and an earlier frames.json there is removed before\n"
      "          the first frame is replaced\n"
      "  sheet   write each FILE's frames side by side as DIR/Sheet-<name>.png, with DIR/Sheet-<name>.json\n"
      "          giving each cell's frame, rectangle and delayMs; a cell cut out is its frame exactly\n"
      "  join    write frames as one animation to OUT, in the format of its extension: .png or .apng (APNG),\n"
      "          .webp (lossless) or .gif; the frames are a folder split --manifest wrote (its frames.json\n"
      "          gives files, delays and loop count) or PNG files in the order given\n"
      "  info    show each FILE's format, canvas size, frame count, loop count and, per frame, its delay (GIF:\n"
      "          centiseconds, as stored; the others: milliseconds), disposal, rectangle and transparent\n"
      "          colour (the others: whether it blends over the canvas or replaces its area; AVIF and JPEG XL\n"
      "          frames are whole pictures that replace the canvas); every frame is decoded as split decodes\n"
      "          it, so the damage shown is the damage split finds (up to 2^32 composed pixels; past that\n"
      "          only the structure and frame 1, and info says so)\n"
      "\n"
      "Options of split:\n"
      "  -o, --output DIR  folder to split into, made when missing (default: the current folder)\n"
      "  -j, --jobs N      threads to compose and encode with (default: every available core)\n"
      "  -q, --quiet       no progress bar and no summary lines; errors and warnings are still shown\n"
      "      --name TEMPLATE   file name of each frame (default {index}.png, {index}.webp with --format webp):\n"
      "                    {index} counts from 0, {number} from 1, {index:4} gives 0007, {stem} is the file's\n"
      "                    name without its extension, {{ and }} are braces; it must number the frames unless\n"
      "                    --frames names one frame\n"
      "      --pad         pad {index} and {number} with zeros to the width of the file's largest one\n"
      "      --frames LIST only these frames, in ascending order: e.g. 0-9,20,-1 (ranges inclusive, negative\n"
      "                    counts from the end); a frame past the end fails that file\n"
      "      --at TIMES    the frames on show at these times: 1.5, 1.5s or 1500ms, comma separated, as\n"
      "                    browsers play (a delay of 10 ms or less as 100 ms); each frame once; a time at\n"
      "                    or past the end fails that file\n"
      "      --every N     every Nth frame (0, N, 2N...), or every Nth of the --frames list\n"
      "      --fps RATE    one file per tick at RATE a second (25, 12.5, 30000/1001), tick k at k/RATE s,\n"
      "                    for every tick before the end: the frame on show, so a held frame repeats;\n"
      "                    files are numbered by tick ({index}, {number}, --pad count ticks) and\n"
      "                    frames.json gives each tick's timeMs and frame\n"
      "                    --frames, --at and --fps exclude each other; --every goes with --frames only;\n"
      "                    --unique not with --fps\n"
      "      --manifest    also write frames.json into each folder: the file, canvas, loop count and, per frame\n"
      "                    written, its file, delay (delayCs as stored; delayMs as browsers play it: 0 and 1 cs\n"
      "                    as 100 ms), hold time, disposal, rectangle and transparent colour\n"
      "      --unique      leave out a frame whose pixels equal the previous written frame's; its delay is added\n"
      "                    to that frame's hold time (holdCs, holdMs, indexes) in frames.json\n"
      "      --background COLOR  composite every frame over #rrggbb or #rrggbbaa (opaque frames with #rrggbb)\n"
      "      --format FORMAT     png (default) or webp (lossless)\n"
      "\n"
      "Options of sheet (and --frames, --at, --every, --fps, --unique as for split):\n"
      "  -o, --output DIR  folder to write into, made when missing (default: the current folder)\n"
      "      --columns N   cells a row (default: the fewest that make the sheet at least as wide as high)\n"
      "      --padding PX  pixels around and between the cells (default 0)\n"
      "      --background COLOR  of the padding, #rrggbb or #rrggbbaa (default: clear)\n"
      "                    a sheet over PNG's size or the memory limit fails that file\n"
      "\n"
      "Options of join:\n"
      "  -o, --output OUT  the animation to write (atomically; on any failure nothing is left there)\n"
      "      --delay MS    every frame's delay (default for PNG files: 100; with DIR it replaces frames.json's)\n"
      "      --loop N      plays, 0 for ever (default for PNG files: 0; with DIR as the source played)\n"
      "                    APNG and WebP are exact; GIF is exact for frames of alpha 0 or 255 and at most\n"
      "                    256 colours changed, others are quantized (libimagequant) and named in a warning\n"
      "\n"
      "Options of info:\n"
      "      --json        print a JSON manifest instead of text, written as it is made; stopped, it\n"
      "                    still lists the files done\n"
      "\n"
      "Options of every command:\n"
      "      --limit memory=SIZE  the most memory one file may take, its bytes included (default 1GiB; SIZE in\n"
      "                    bytes or with KiB, MiB, GiB, TiB): a file whose canvas, frames or size would need more\n"
      "                    fails with \"image too large\" before any of it is decoded\n"
      "      --limit pixels=N     the most pixels all frames of one file may compose to (default 2^34 =\n"
      "                    17179869184, some 8,000 frames of 1920x1080; N may end in K, M, G or T, powers of\n"
      "                    1000): bounds the time a small file of many frames on a large canvas can take\n"
      "\n"
      "  -h, --help        show this help\n"
      "      --version     show the version\n"
      "\n"
      "A damaged file is salvaged: every frame that decodes is written, with a warning. A file of which\n"
      "no frame decodes fails, and nothing of it is written.\n"
      "Exit status: 0 when every file succeeded, 1 when some file failed, 2 for a usage error,\n"
      "130 when stopped by Ctrl-C, 143 by SIGTERM.\n";

// Returns the status along with printing, so that the handler in runCli() can pass the result
// straight on. The value 2 keeps a mistyped command line apart from a file that failed, which
// gives 1, and scripts can tell the two by it.
int usageError(std::ostream& err, const std::string& text)
{
    // The text often quotes an argument just as it was typed, so control characters in it are
    // escaped before they reach a terminal. kUsage ends in a newline, which puts the hint on a
    // line of its own.
    err << kProgram << ": " << escapeControls(text) << "\n" << kUsage << "Try '" << kProgram << " --help' for more.\n";
    return 2;
}

} // namespace

// The order of the checks decides what wins: help, then version, then the commands, then the two
// kinds of unknown word. The state set up at the start is shared by the whole process, so runs
// must follow one another and not overlap. A stop request made before the call is not cleared
// here; a caller that runs several commands has to use clearCliStop() between them if an earlier
// stop should not end the next run.
int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    // Done before any command can open a file, so that a read which blocks from the start can
    // already be ended by a stop request.
    watchCliStopDuringReads();
    // Each run starts from the default limits; its --limit options raise or lower them.
    setDefaultImageLimits(ImageLimits{});
    // The commands run inside this block too, so a UsageError thrown deep in an option parser gets
    // the same output and status as one thrown here.
    try {
        // Must come first: args[0] and args.begin() + 1 below are valid only when there is at
        // least one argument.
        if (args.empty())
            throw UsageError{"no command given"};
        const std::string& command = args[0];
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        // Looks at every argument after the command, wherever it stands, so "split a.gif --help"
        // prints the help and never reaches runSplit(). The command word itself is not checked
        // first: an unknown command followed by --help also gets the help and status 0.
        const bool wantsHelp = std::find_if(rest.begin(), rest.end(),
                                            [](const std::string& arg) { return arg == "-h" || arg == "--help"; })
            != rest.end();
        if (command == "-h" || command == "--help" || command == "help" || wantsHelp) {
            out << kUsage << "\n" << kHelp;
            return 0;
        }
        // Unlike help, this is recognised only as the first word; "split --version" goes on to
        // runSplit() as an ordinary argument. Arguments that follow it are ignored, except for a
        // help option, which has already won above.
        if (command == "--version" || command == "-V") {
            out << kProgram << " " << FRAMECLEAVE_VERSION << "\n";
            return 0;
        }
        if (command == "split")
            return runSplit(rest, out, err);
        if (command == "info")
            return runInfo(rest, out, err);
        if (command == "sheet")
            return runSheet(rest, out, err);
        if (command == "join")
            return runJoin(rest, out, err);
        // Only the wording differs, as both throws end in status 2: "-x" is reported as an unknown
        // option, "splt" as an unknown command. The empty() test guards command[0], and an empty
        // argument falls through to be reported as the unknown command ''.
        if (!command.empty() && command[0] == '-')
            throw UsageError{"unknown option '" + command + "'"};
        throw UsageError{"unknown command '" + command + "'"};
    } catch (const UsageError& error) {
        // UsageError is a plain struct and does not derive from std::exception, so it needs this
        // handler of its own; a handler for standard exceptions would not catch it.
        return usageError(err, error.text);
    } catch (const std::bad_alloc&) {
        // Running out of memory is a failed run and not a wrong command line, hence status 1 and
        // no usage text. Exceptions of other types are not caught here and pass on to the caller.
        err << kProgram << ": " << statusText(Status::OutOfMemory) << "\n";
        return 1;
    }
}

} // namespace fc
