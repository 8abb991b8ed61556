// SPDX-License-Identifier: MIT
#pragma once

#include "cli/Cli.h"
#include "imaging/TGPImage.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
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

/** The JSON object in `file`; empty when it cannot be read or is not JSON. */
inline QJsonObject readJson(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(in.readAll(), &error);
    return error.error == QJsonParseError::NoError ? document.object() : QJsonObject();
}

/** The composed pixels of every frame of `file`, as the engine sees them. */
inline std::vector<std::vector<std::uint8_t>> composedFrames(const QString& file)
{
    std::vector<std::vector<std::uint8_t>> frames;
    TGPImage image(file.toStdString());
    const std::uint32_t count = image.GetFrameCount(FrameDimensionTime);
    for (std::uint32_t i = 0; i < count; ++i) {
        image.SelectActiveFrame(FrameDimensionTime, i);
        const fc::FrameView frame = image.activeFrame();
        frames.emplace_back(frame.rgba, frame.rgba + std::size_t(frame.width) * frame.height * 4);
    }
    return frames;
}

} // namespace fc::test
