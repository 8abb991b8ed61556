// SPDX-License-Identifier: MIT
// Readers for the public GIF suites in ../shared/testdata/gif-conformance (see its README): pygif's .conf files
// and raw frames, wuffs' NIA checksums, peterdn's PNG frames.
#pragma once

#include "imaging/AnimationInfo.h"
#include "imaging/Status.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <cstdint>
#include <vector>

namespace fc::test {

/** ../shared/testdata/gif-conformance, or a path under it. */
QString conformance(const QString& sub = {});

QByteArray readAll(const QString& path);

/** Every composed frame of the file, in order, copied out of the image. */
struct Decoded
{
    fc::Status status = fc::Status::Ok;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<QByteArray> frames;
    fc::AnimationInfo info;
};

Decoded decodeAll(const QString& path);

/** Empty when equal; two pixels that are both fully transparent match whatever their colour. */
QString comparePixels(const QByteArray& got, const QByteArray& expected, std::uint32_t width);

using ConfSections = QMap<QString, QMap<QString, QString>>;
/** A minimal INI reader for the pygif .conf files. */
ConfSections readConf(const QString& path);

std::uint32_t crc32(const QByteArray& data);

/** wuffs' NIA serialisation (bn4: BGRA, non-premultiplied) of our frames, delays and loop count. */
QByteArray niaBytes(const Decoded& d);

/** RGBA8 pixels of a PNG, decoded with libspng. */
bool decodePng(const QString& path, QByteArray& rgba, std::uint32_t& width, std::uint32_t& height);

} // namespace fc::test
