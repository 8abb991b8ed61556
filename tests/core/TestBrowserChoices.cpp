// SPDX-License-Identifier: MIT
// Every row of the decoder's table of browser-compatible choices (imaging/GifBrowserChoices.h): its case exists
// and decodes as the row says, and where the row says so, as the case's suite expects.
#include "formats/GifBrowserChoices.h"
#include "support/GifSuites.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cstring>

using namespace fc::test;

namespace {

/** Empty when the frames match what the case's suite expects; else the first difference. */
QString suiteDifference(const QString& path, const Decoded& d)
{
    const QString wuffs = conformance("wuffs") + "/";
    const QString pygif = conformance("pygif/test-suite") + "/";
    const QString peterdn = conformance("peterdn-gif-test-suite/gifs") + "/";
    if (path.startsWith(wuffs)) {
        const QByteArray file = path.mid(wuffs.size()).toUtf8();
        // A usable line has three fields, with the checksum second and the file name third. Other
        // lines, and those for other files, are passed over.
        for (const QByteArray& line : readAll(wuffs + "test/nia-checksums-of-data.txt").split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() != 3 || parts[2] != file)
                continue;
            // Padded with zeros to 8 hex digits, so 1a2b becomes 00001a2b and can be compared as
            // text with the listed checksum.
            const QString got = QString("%1").arg(crc32(niaBytes(d)), 8, 16, QChar('0'));
            return got == QString::fromUtf8(parts[1]) ? QString() : "checksum " + got + ", wuffs has " + parts[1];
        }
        return "no wuffs checksum for " + QString::fromUtf8(file);
    }
    // A width of 0 marks a PNG file, whose size is known only after decoding; raw pixel files
    // carry the width from their .conf.
    std::vector<std::pair<QString, std::uint32_t>> expected; // raw RGBA or PNG file, width
    const QString name = QFileInfo(path).completeBaseName();
    if (path.startsWith(pygif)) {
        const ConfSections conf = readConf(pygif + name + ".conf");
        const std::uint32_t width = conf.value("config").value("width").toUInt();
        // Keeps the order in which the .conf lists its frames. Each name refers to a section whose
        // pixels entry is the file to compare with.
        for (const QString& frame : conf.value("config").value("frames").split(',', Qt::SkipEmptyParts))
            expected.emplace_back(pygif + conf.value(frame.trimmed()).value("pixels"), width);
    } else if (path.startsWith(peterdn)) {
        if (QFile::exists(peterdn + "frames/" + name + ".png"))
            expected.emplace_back(peterdn + "frames/" + name + ".png", 0);
        // Numbered frames begin at 0 and end at the first missing number.
        for (int k = 0; QFile::exists(peterdn + QString("frames/%1-%2.png").arg(name).arg(k)); ++k)
            expected.emplace_back(peterdn + QString("frames/%1-%2.png").arg(name).arg(k), 0);
    }
    // A case without expected frames counts as a difference; otherwise a wrong path or a missing
    // suite would pass unnoticed.
    if (expected.empty())
        return "the case's suite gives no expected frames";
    // Must come before the loop, which uses the same index for both lists.
    if (d.frames.size() != expected.size())
        return QString("%1 frames, the suite has %2").arg(d.frames.size()).arg(expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        QByteArray want = readAll(expected[k].first);
        std::uint32_t width = expected[k].second, height = 0;
        // For a PNG this replaces the file's bytes in want with decoded pixels and fills in the
        // width, so both kinds reach comparePixels in the same form.
        if (width == 0 && !decodePng(expected[k].first, want, width, height))
            return "cannot decode " + expected[k].first;
        if (const QString diff = comparePixels(d.frames[k], want, width); !diff.isEmpty())
            return QString("frame %1: %2").arg(k).arg(diff);
    }
    return {};
}

/** Empty when the probe holds; a fully transparent pixel matches any transparent one. */
QString probeDifference(const fc::ChoiceProbe& probe, const Decoded& d)
{
    // Keeps the pointer arithmetic below inside the frame. Negative frame numbers are not caught
    // here; rowDifference leaves those probes out.
    if (probe.frame >= int(d.frames.size()) || probe.x >= d.width || probe.y >= d.height)
        return QString("no pixel (%1,%2) of frame %3").arg(probe.x).arg(probe.y).arg(probe.frame);
    // Rows are stored one after another with 4 bytes per pixel: in a canvas 10 wide, pixel (3,2)
    // starts at byte (2 * 10 + 3) * 4 = 92.
    const auto* p = reinterpret_cast<const unsigned char*>(d.frames[std::size_t(probe.frame)].constData())
        + (std::size_t(probe.y) * d.width + probe.x) * 4;
    // Packs the bytes with red highest and alpha lowest, as the table writes them: opaque red is
    // ff0000ff.
    const std::uint32_t got = std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    if (got == probe.rgba || (p[3] == 0 && (probe.rgba & 0xFF) == 0))
        return {};
    return QString("frame %1 (%2,%3) is %4, expected %5")
        .arg(probe.frame)
        .arg(probe.x)
        .arg(probe.y)
        .arg(got, 8, 16, QChar('0'))
        .arg(probe.rgba, 8, 16, QChar('0'));
}

/** Empty when decoding the row's case shows what the row says. */
QString rowDifference(const fc::BrowserChoice& row, const QString& path)
{
    // The checks run from coarse to fine and the first difference is returned. Fields that hold
    // their "not stated" value are skipped, so a row is tested just on what it claims.
    const Decoded d = decodeAll(path);
    if (d.status != fc::Status::Ok)
        return QString("load failed: %1").arg(fc::statusText(d.status));
    if (row.frames >= 0 && d.frames.size() != std::size_t(row.frames))
        return QString("%1 frames, expected %2").arg(d.frames.size()).arg(row.frames);
    // A canvas width of 0 switches off the check of both sides.
    if (row.canvasWidth && (d.width != row.canvasWidth || d.height != row.canvasHeight))
        return QString("canvas %1x%2, expected %3x%4")
            .arg(d.width)
            .arg(d.height)
            .arg(row.canvasWidth)
            .arg(row.canvasHeight);
    // -2 means the row says nothing about looping; other values, -1 included, are compared.
    if (row.loopCount != -2 && d.info.loopCount != row.loopCount)
        return QString("loop count %1, expected %2").arg(d.info.loopCount).arg(row.loopCount);
    // Three cases: a null pointer skips the check, an empty string demands that no damage was
    // reported, and other text has to occur somewhere in the report.
    if (row.damage) {
        const QString damage = QString::fromStdString(d.info.damage);
        if (*row.damage ? !damage.contains(row.damage) : !damage.isEmpty())
            return QString("damage \"%1\", expected %2")
                .arg(damage, *row.damage ? QString("\"%1\"").arg(row.damage) : QString("none"));
    }
    for (const fc::ChoiceProbe& probe : row.probes)
        if (probe.frame >= 0)
            if (const QString diff = probeDifference(probe, d); !diff.isEmpty())
                return diff;
    return row.suiteAgrees ? suiteDifference(path, d) : QString();
}

} // namespace

class TestBrowserChoices : public QObject
{
    Q_OBJECT

private slots:
    // Goes through the whole table in one test and collects the differences, so a single run names
    // every failing row instead of ending at the first.
    void everyChoiceShowsInItsCase()
    {
        const bool shared = hasSharedTestData();
        QStringList failures, skipped;
        int checked = 0;
        for (const fc::BrowserChoice& row : fc::gifBrowserChoices) {
            const QString name = QString::fromUtf8(row.testCase);
            QString path;
            if (name.startsWith("shared:")) {
                if (!shared) {
                    // Absent shared data is a matter of the setup, so the row is skipped and
                    // reported below. A file missing from a folder that should have it is a
                    // failure.
                    skipped << name;
                    continue;
                }
                // Cuts off the 7 characters of "shared:"; the branch below cuts the 5 of "data:".
                path = sharedTestData() + "/" + name.mid(7);
            } else if (name.startsWith("data:")) {
                path = testData(name.mid(5));
            } else {
                failures << QString("%1: the case \"%2\" is neither shared: nor data:").arg(row.what, name);
                continue;
            }
            if (!QFile::exists(path)) {
                failures << QString("%1: the case %2 is missing").arg(row.what, path);
                continue;
            }
            if (const QString diff = rowDifference(row, path); !diff.isEmpty())
                failures << QString("%1 (%2): %3").arg(row.what, name, diff);
            // Counts the rows whose case was found and compared, whether or not they matched.
            ++checked;
        }
        if (!skipped.isEmpty())
            qInfo("../shared/testdata is absent beside the project root; %d rows skipped: %s", int(skipped.size()),
                  qPrintable(skipped.join(", ")));
        // Printed before the final check, since a failing QVERIFY2 returns and the counts would be
        // lost.
        qInfo("%d rows checked, %d failed", checked, int(failures.size()));
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestBrowserChoices)
#include "TestBrowserChoices.moc"
