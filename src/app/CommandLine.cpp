// SPDX-License-Identifier: MIT
#include "CommandLine.h"

#include "BuildInfo.h"

#include <QDir>
#include <QFileInfo>

namespace fc {

// Sorts the window program's arguments into options and file names, then checks those names
// against the disk. Parsing makes one pass and leaves names as typed, so a file that does not
// exist is no parse error. resolveFileArguments makes the names absolute and splits them into rows
// and missing, keeping the given order in both.
WindowArguments parseWindowArguments(const QStringList& arguments)
{
    WindowArguments result;
    bool optionsEnded = false;
    // Keeps the first error only. The loop goes on after a failure, so a later --help or --version
    // can still replace the error.
    auto fail = [&result](const QString& text) {
        if (result.action != WindowArguments::Action::Error) {
            result.action = WindowArguments::Action::Error;
            result.error = text;
        }
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const bool limitNext = argument == QLatin1String("--limit");
        if (!optionsEnded && (limitNext || argument.startsWith(QLatin1String("--limit=")))) {
            if (limitNext && i + 1 >= arguments.size()) {
                fail(QStringLiteral("option '--limit' needs a value"));
                continue;
            }
            // The separate form consumes the next argument whatever it looks like, and ++i keeps
            // it from being read again as a file. The joined form drops the 8 characters of
            // "--limit=", so "--limit=memory=2GiB" yields "memory=2GiB".
            const QString value = limitNext ? arguments[++i] : argument.mid(8);
            std::string error;
            if (!parseLimit(value.toStdString(), result.limits, error))
                fail(QStringLiteral("--limit: ") + QString::fromStdString(error));
        } else if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (!optionsEnded && (argument == QLatin1String("--help") || argument == QLatin1String("-h"))) {
            // Overwrites an earlier Error and returns at once, so nothing after it is checked.
            // Behind "--" the same text is a file name.
            result.action = WindowArguments::Action::Help;
            return result;
        } else if (!optionsEnded && argument == QLatin1String("--version")) {
            result.action = WindowArguments::Action::Version;
            // A lone "-" fails the size test and is taken as a file name, as is an empty argument.
            return result;
        } else if (!optionsEnded && argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            fail(QStringLiteral("unknown option '%1'").arg(argument));
        } else {
            result.files.append(argument);
        }
    }
    return result;
}

QString windowUsage()
{
    return QStringLiteral("Usage: framecleave [OPTION]... [FILE]...\n"
                          "Split animated GIF, WebP, PNG (APNG), AVIF and JPEG XL files into PNG frames, in a window.\n"
                          "\n"
                          "Each FILE is added to the file list, in the order given, as if chosen with Open;\n"
                          "nothing is split or shown until you act. Names that do not exist are reported\n"
                          "on the window's progress line and not added.\n"
                          "\n"
                          "      --limit memory=SIZE  the most memory one file may take (default 1GiB)\n"
                          "      --limit pixels=N     the most pixels one file's frames may compose to\n"
                          "                           (default 17179869184); see framecleave-cli --help\n"
                          "  -h, --help     show this help and exit\n"
                          "      --version  show the version and exit\n"
                          "      --         treat every later argument as a file name\n"
                          "\n"
                          "For scripts and servers without a display, use framecleave-cli.\n");
}

QString windowVersion()
{
    return QStringLiteral("framecleave " FRAMECLEAVE_VERSION "\n");
}

// Duplicates are kept, one entry for each argument.
ResolvedFiles resolveFileArguments(const QStringList& files, const QString& workingDir)
{
    ResolvedFiles result;
    const QDir base(workingDir);
    for (const QString& file : files) {
        // QDir::absoluteFilePath keeps "..", "." and links as typed; the list shows what the user named.
        const QString path = file.isEmpty() ? QString() : base.absoluteFilePath(file);
        if (!path.isEmpty() && QFileInfo(path).isFile()) {
            result.rows.append(path);
        } else {
            // An empty name is kept apart because absoluteFilePath would turn it into the working
            // directory, and the report would then name a folder the user never typed.
            result.missing.append(path.isEmpty() ? QStringLiteral("\"\" (an empty file name)") : path);
        }
    }
    return result;
}

} // namespace fc
