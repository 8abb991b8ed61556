// SPDX-License-Identifier: MIT
#pragma once

#include "imaging/Limits.h"

#include <QString>
#include <QStringList>

namespace fc {

/** What the window program's command line asks for. */
struct WindowArguments
{
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    /** Run: the file arguments in the order given, as typed. */
    QStringList files;
    /** Error: what is wrong, in plain words. */
    QString error;
    /** What every load takes: the defaults, changed by "--limit NAME=VALUE" (as framecleave-cli's). */
    ImageLimits limits;
};

/**
 * Reads the arguments after the program name. "--help"/"-h" and "--version" win wherever they stand; "--limit
 * NAME=VALUE" (or "--limit=NAME=VALUE") sets a limit; any other argument starting with "-" is an unknown option; after
 * "--" every argument is a file. Qt's own options must be taken out first (QApplication does so), except that help and
 * version are looked for before a display is needed.
 */
WindowArguments parseWindowArguments(const QStringList& arguments);

/** The usage text printed by --help. */
QString windowUsage();

/** The version line printed by --version. */
QString windowVersion();

/** Outcome of resolving file arguments against the working directory. */
struct ResolvedFiles
{
    QStringList rows; ///< absolute paths of existing files (links to files count), in the order given
    QStringList missing; ///< absolute paths that name nothing or a folder
};

/** Each argument made absolute against `workingDir` (not canonicalised: links and ".." stay as typed). */
ResolvedFiles resolveFileArguments(const QStringList& files, const QString& workingDir);

} // namespace fc
