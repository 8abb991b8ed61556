// SPDX-License-Identifier: MIT
// The public GIF suites in ../shared/testdata/gif-conformance (see its README): pygif pixel-exact per frame,
// wuffs NIA checksums, peterdn frames. Our canvas follows Chromium: it starts transparent, disposal 2 clears to
// transparent, the canvas grows to hold the first frame, one frame per image block.
#include "imaging/TGPImage.h"
#include "support/GifSuites.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QTest>

#include <cstring>
#include <functional>

using namespace fc::test;

class TestGifConformance : public QObject
{
    Q_OBJECT

private slots:
    // A skip in initTestCase skips the whole class, the decode-ahead test included. The README
    // stands for the suites as a whole: where it is missing, the cases are taken to be absent.
    void initTestCase()
    {
        FC_REQUIRE_SHARED_TESTDATA();
        if (!QFile::exists(conformance("README.md")))
            QSKIP("../shared/testdata/gif-conformance is absent; conformance cases skipped");
    }

    void pygif()
    {
        const QString dir = conformance("pygif/test-suite");
        // Where Chromium's conventions, which we follow, differ from pygif's.
        const QHash<QString, QString> differ = {
            {"image-overlap-bg",
             "the first frame reaches past the screen: our canvas grows to hold it (Chromium), "
             "pygif clips it"},
            {"image-outside-bg",
             "the first frame lies outside the screen: our canvas grows to hold it (Chromium), "
             "pygif clips it"},
            {"no-data", "a file with no image gives 0 frames here (as wuffs), pygif expects 1 transparent frame"},
            {"max-codes", "LZW minimum code size 11: giflib refuses it, as Chromium does; pygif decodes it"},
        };
        // pygif folds images without a delay into the next displayed frame; we give one frame per image block.
        const QHash<QString, std::function<int(int)>> mapping = {
            {"images-combine", [](int) { return 3; }},
            {"images-overlap", [](int) { return 1; }},
            {"high-color", [](int) { return 3; }},
            {"dispose-restore-previous", [](int k) { return k + 1; }},
            {"animation-multi-image", [](int k) { return 2 * k; }},
            {"animation-multi-image-explicit-zero-delay", [](int k) { return 2 * k; }},
        };

        int passed = 0, listed = 0, noExpectation = 0;
        QStringList failures;
        // TESTS names one case per line; blank lines, such as the one after the last line break,
        // are passed over below.
        const QList<QByteArray> names = readAll(dir + "/TESTS").split('\n');
        for (const QByteArray& rawName : names) {
            const QString name = QString::fromUtf8(rawName).trimmed();
            if (name.isEmpty())
                continue;
            // A case's conf file is read as sections: "config" gives the input file, the canvas
            // size and the list of frames, and each listed frame has a section of its own naming
            // its pixel file.
            const auto conf = readConf(dir + "/" + name + ".conf");
            const auto config = conf.value("config");
            // Without SkipEmptyParts an empty list would split into one blank name and look like a
            // frame to compare.
            const QStringList expected = config.value("frames").split(',', Qt::SkipEmptyParts);
            const Decoded d = decodeAll(dir + "/" + config.value("input"));
            if (expected.isEmpty()) {
                // No pixels to compare: the file must load or be refused cleanly.
                ++noExpectation;
                continue;
            }
            // What "as listed" means depends on the case: no-data must give no frames, max-codes
            // must report damage, and the two image cases must give one frame on a canvas wider
            // than the file's screen. All of them must still load with status Ok, so a change in
            // our own conventions shows up here as a failure.
            if (differ.contains(name)) {
                // Still check that we do what the list says we do.
                const bool ours = d.status == fc::Status::Ok
                    && (name == "no-data"         ? d.frames.empty()
                            : name == "max-codes" ? !d.info.damage.empty()
                                                  : d.width > d.info.screenWidth && d.frames.size() == 1);
                if (ours)
                    ++listed;
                else
                    failures << name + ": not decoded as listed (" + differ.value(name) + ")";
                continue;
            }
            QString error;
            const std::uint32_t w = config.value("width").toUInt();
            const std::uint32_t h = config.value("height").toUInt();
            // Turns pygif's frame number into ours; a case without an entry keeps its number. For
            // animation-multi-image, where two image blocks make one displayed frame, pygif's
            // frame 2 is our frame 4.
            const auto map = mapping.value(name, [](int k) { return k; });
            // The checks run from the broadest to the narrowest and keep the first error, since
            // pixels mean little on a canvas of the wrong size. Mapped cases skip the frame count,
            // because theirs differs from pygif's on purpose.
            if (d.status != fc::Status::Ok)
                error = QString("load failed: %1").arg(fc::statusText(d.status));
            else if (d.width != w || d.height != h)
                error = QString("canvas %1x%2, expected %3x%4").arg(d.width).arg(d.height).arg(w).arg(h);
            else if (!mapping.contains(name) && d.frames.size() != std::size_t(expected.size()))
                error = QString("%1 frames, expected %2").arg(d.frames.size()).arg(expected.size());
            for (int k = 0; error.isEmpty() && k < expected.size(); ++k) {
                const int ours = map(k);
                // Mapped cases get here without a count check, so the index is tested before the
                // frame is used.
                if (ours >= int(d.frames.size())) {
                    error = QString("no frame %1").arg(ours);
                    break;
                }
                // The listed frame name leads to its section, and that section to the file with
                // the expected pixels. An empty answer from comparePixels means that they match.
                const QByteArray want = readAll(dir + "/" + conf.value(expected[k].trimmed()).value("pixels"));
                const QString diff = comparePixels(d.frames[std::size_t(ours)], want, w);
                if (!diff.isEmpty())
                    error = QString("frame %1: %2").arg(k).arg(diff);
            }
            if (error.isEmpty())
                ++passed;
            else
                failures << name + ": " + error;
        }
        qInfo("pygif: %d passed, %d listed as differing conventions, %d without pixel expectation (loaded without "
              "a crash), %d failed",
              passed, listed, noExpectation, int(failures.size()));
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
    }

    void wuffs()
    {
        const QString dir = conformance("wuffs");
        int passed = 0;
        QStringList failures;
        const QList<QByteArray> lines = readAll(dir + "/test/nia-checksums-of-data.txt").split('\n');
        for (const QByteArray& line : lines) {
            // simplified() turns runs of blanks into single spaces, so a checksum line splits into
            // exactly three parts: the second is the checksum, the third the GIF's path. Other
            // lines are ignored.
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() != 3 || !parts[2].endsWith(".gif"))
                continue;
            const QString file = QString::fromUtf8(parts[2]);
            const Decoded d = decodeAll(dir + "/" + file);
            // Padded to eight hex digits to compare as text with the list: a checksum of 0x1a2b
            // becomes "00001a2b". One checksum stands for the whole file, so a mismatch does not
            // tell which frame is wrong; the frame count in the message is a first hint.
            const QString got = QString("%1").arg(crc32(niaBytes(d)), 8, 16, QChar('0'));
            // The status counts as well: a load that failed is not accepted, even with a matching
            // checksum.
            if (d.status == fc::Status::Ok && got == QString::fromUtf8(parts[1]))
                ++passed;
            else
                failures << QString("%1: crc %2, expected %3 (%4, %5 frames)")
                                .arg(file, got, QString::fromUtf8(parts[1]), fc::statusText(d.status))
                                .arg(d.frames.size());
        }
        qInfo("wuffs: %d of %d checksums match", passed, passed + int(failures.size()));
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
    }

    void peterdn()
    {
        const QString dir = conformance("peterdn-gif-test-suite/gifs");
        const QHash<QString, QString> differ = {
            {"animated_transparent_loop_frames_out_of_bounds",
             "the first frame lies outside the 100x100 screen: our canvas grows to 300x100 (Chromium), ImageMagick "
             "clips it"},
        };
        int passed = 0, listed = 0, frames = 0;
        QStringList failures;
        for (const QString& gif : QDir(dir).entryList({"*.gif"}, QDir::Files, QDir::Name)) {
            const QString name = gif.chopped(4);
            if (differ.contains(name)) {
                const Decoded d = decodeAll(dir + "/" + gif);
                // The listed difference is tested by its visible effect, the canvas grown to
                // 300x100; the pixels of this file are not compared.
                if (d.status == fc::Status::Ok && d.width == 300 && d.height == 100)
                    ++listed;
                else
                    failures << name + ": not decoded as listed (" + differ.value(name) + ")";
                continue;
            }
            QStringList expected;
            // The expected pictures are either one name.png or a series name-0.png, name-1.png and
            // so on. The series is read up to the first number that is missing, so a gap would
            // shorten it.
            if (QFile::exists(dir + "/frames/" + name + ".png"))
                expected << dir + "/frames/" + name + ".png";
            for (int k = 0; QFile::exists(dir + QString("/frames/%1-%2.png").arg(name).arg(k)); ++k)
                expected << dir + QString("/frames/%1-%2.png").arg(name).arg(k);
            const Decoded d = decodeAll(dir + "/" + gif);
            QString error;
            // The counts must agree before any picture is compared; that also keeps index k below
            // inside d.frames.
            if (d.status != fc::Status::Ok || d.frames.size() != std::size_t(expected.size()))
                error = QString("%1 frames (%2), expected %3")
                            .arg(d.frames.size())
                            .arg(fc::statusText(d.status))
                            .arg(expected.size());
            for (int k = 0; error.isEmpty() && k < expected.size(); ++k) {
                QByteArray want;
                std::uint32_t w = 0, h = 0;
                // decodePng fills in the pixels and their size. The size is compared first,
                // because the pixel comparison works with one width for both pictures.
                if (!decodePng(expected[k], want, w, h))
                    error = "cannot decode " + expected[k];
                else if (w != d.width || h != d.height)
                    error = QString("canvas %1x%2, expected %3x%4").arg(d.width).arg(d.height).arg(w).arg(h);
                else if (const QString diff = comparePixels(d.frames[std::size_t(k)], want, w); !diff.isEmpty())
                    error = QString("frame %1: %2").arg(k).arg(diff);
                else
                    ++frames;
            }
            if (error.isEmpty())
                ++passed;
            else
                failures << name + ": " + error;
        }
        qInfo("peterdn: %d files (%d frames) passed, %d listed as differing conventions, %d failed", passed, frames,
              listed, int(failures.size()));
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestGifConformance)
#include "TestGifConformance.moc"
