// SPDX-License-Identifier: MIT
#include "GifInfoJson.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QString>

namespace fc {

// Turns a parsed GIF's description into JSON: gifInfoJson builds the file-level object and calls
// gifFrameJson for each frame, which names the disposal through disposalName. Values the parser
// marks as absent become JSON null. The playedDelayMs overloads stand apart from this path; the
// JSON carries the stored delay in centiseconds, not the played one.
const char* disposalName(std::uint8_t disposal)
{
    switch (disposal) {
    case 0:
        return "unspecified";
    case 1:
        return "none";
    case 2:
        return "background";
    case 3:
        return "previous";
    default:
        return "reserved";
    }
}

std::uint32_t playedDelayMs(std::uint16_t delayCs)
{
    // A stored 0 or 1 plays as 100 ms, while 2 plays as 20 ms.
    return delayCs <= 1 ? 100 : std::uint32_t(delayCs) * 10;
}

std::uint32_t playedDelayMs(const GifFrameInfo& frame)
{
    // The same threshold in milliseconds: 10 is one centisecond.
    return frame.delayMs <= 10 ? 100 : frame.delayMs;
}

QJsonObject gifFrameJson(std::size_t index, const GifFrameInfo& frame)
{
    // QJsonValue has no constructor for unsigned types, so the casts to qint64 settle which one is
    // used.
    return QJsonObject{
        {"index", qint64(index)},
        {"delayCs", frame.delayCs},
        {"disposal", frame.disposal},
        {"disposalName", disposalName(frame.disposal)},
        {"left", frame.left},
        {"top", frame.top},
        {"width", qint64(frame.width)},
        {"height", qint64(frame.height)},
        {"transparentIndex",
         frame.transparentIndex < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(frame.transparentIndex)},
        {"interlaced", frame.interlaced},
        {"localPalette", frame.hasLocalPalette},
    };
}

QJsonObject gifInfoJson(const std::string& file, const GifInfo& info)
{
    QJsonObject object;
    object["file"] = QString::fromStdString(file);
    object["canvas"] = QJsonObject{{"width", qint64(info.canvasWidth)}, {"height", qint64(info.canvasHeight)}};
    object["screen"] = QJsonObject{{"width", qint64(info.screenWidth)}, {"height", qint64(info.screenHeight)}};
    object["frameCount"] = qint64(info.frames.size());
    // Negative means the file gave no loop count; 0 is a real value and stays a number.
    object["loopCount"] = info.loopCount < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(info.loopCount);
    object["damage"]
        = info.damage.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(QString::fromStdString(info.damage));
    QJsonArray frames;
    // Indexes count from 0 here, whereas the damage text numbers frames from 1.
    for (std::size_t i = 0; i < info.frames.size(); ++i)
        frames.append(gifFrameJson(i, info.frames[i]));
    object["frames"] = frames;
    return object;
}

} // namespace fc
