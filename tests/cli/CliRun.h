// SPDX-License-Identifier: MIT
#pragma once

#include "cli/Cli.h"

#include <QString>
#include <QStringList>

#include <sstream>
#include <string>
#include <vector>

namespace fc::test {

/** What one in-process run of the command line gave. */
struct Run
{
    int status = -1;
    QString out;
    QString err;
};

/** Runs framecleave-cli's code in this process with `args` (no program name) and collects both streams. */
inline Run cli(const QStringList& args)
{
    std::vector<std::string> list;
    for (const QString& arg : args)
        list.push_back(arg.toStdString());
    std::ostringstream out;
    std::ostringstream err;
    Run run;
    run.status = fc::runCli(list, out, err);
    run.out = QString::fromStdString(out.str());
    run.err = QString::fromStdString(err.str());
    return run;
}

} // namespace fc::test
