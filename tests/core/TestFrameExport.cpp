// SPDX-License-Identifier: MIT
#include "export/FrameExport.h"
#include "imaging/TGPImage.h"
#include "imaging/UnitCommon.h"
#include "support/GifBuilder.h"
#include "support/ReadPng.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using fc::test::GifBuilder;
using fc::test::readPng;
using fc::test::solidFrame;

namespace {

// Frame k is one solid colour of its own, so a written file tells which frame it holds.
const std::vector<std::uint32_t> kColours
    = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0x808080, 0xFFFFFF};

// Builds a 6x4 looping GIF whose frame k is filled with palette index k, so frameCount may be at
// most 8, the number of entries in kColours. Gives back the path inside dir, or an empty string
// when the file could not be saved.
QString writeFramesGif(const QTemporaryDir& dir, int frameCount)
{
    GifBuilder builder(6, 4);
    builder.globalPalette(kColours).loop(0);
    for (int k = 0; k < frameCount; ++k) {
        builder.frame(solidFrame(0, 0, 6, 4, static_cast<std::uint8_t>(k)));
    }
    const QString file = dir.filePath(QStringLiteral("frames-%1.gif").arg(frameCount));
    if (!builder.build().save(file.toStdString())) {
        return {};
    }
    return file;
}

/** Which frame a written PNG holds, by its colour; -1 when it is unreadable or matches none. */
int frameInFile(const QString& file)
{
    const fc::test::PngPixels png = readPng(file);
    if (!png.ok || png.width != 6 || png.height != 4) {
        return -1;
    }
    // The first pixel is the reference for the whole picture: a file that mixes the pixels of two
    // frames gives -1 rather than the frame it starts with.
    const std::uint32_t first = png.pixel(0, 0);
    for (std::uint32_t y = 0; y < png.height; ++y) {
        for (std::uint32_t x = 0; x < png.width; ++x) {
            if (png.pixel(x, y) != first) {
                return -1;
            }
        }
    }
    for (std::size_t k = 0; k < kColours.size(); ++k) {
        // The palette holds 0xRRGGBB while the PNG pixel carries alpha in its low byte, so the
        // colour is shifted up and made opaque: 0x00FF00 becomes 0x00FF00FF, which is frame 1. A
        // transparent or half-transparent pixel matches nothing.
        if (first == (kColours[k] << 8 | 0xFF)) {
            return static_cast<int>(k);
        }
    }
    return -1;
}

// The export calls take the encoder by its id, so the tests ask for PNG here once, whatever name
// the output file gets.
fc::Guid pngEncoder()
{
    fc::Guid clsid;
    UnitCommon::FindEncoderByMimeType(u"image/png", clsid);
    return clsid;
}

QStringList filesIn(const QString& folder)
{
    // Hidden files are listed too, so a stray dot file left behind by an export makes the
    // comparison fail. Sorting by name gives the tests a fixed order to compare against.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

// The tests that write files each work in a temporary folder of their own, so they do not depend
// on each other or on their order. They read the written files back instead of relying on the
// ExportResult alone.
class TestFrameExport : public QObject
{
    Q_OBJECT

private slots:
    void testNames()
    {
        // Frame indexes count from 0 and file names from 1.
        QCOMPARE(fc::numberedFrameName(0), std::string("1.png"));
        QCOMPARE(fc::numberedFrameName(2), std::string("3.png"));
        // The largest 32-bit index: adding 1 in 32 bits would wrap round and give "0.png", so the
        // sum has to be made in a wider type.
        QCOMPARE(fc::numberedFrameName(0xFFFFFFFFu), std::string("4294967296.png"));
        QCOMPARE(fc::joinExportPath("/tmp/out", " 3 .png"), std::string("/tmp/out/ 3 .png"));
        // Joined as they stand: a root or a folder given with its separator yields "//", which Linux accepts.
        QCOMPARE(fc::joinExportPath("/", "1.png"), std::string("//1.png"));
    }

    void testSaveAllFrames_data()
    {
        QTest::addColumn<int>("frameCount");
        QTest::newRow("one frame") << 1;
        QTest::newRow("five frames") << 5;
    }

    void testSaveAllFrames()
    {
        QFETCH(int, frameCount);
        QTemporaryDir dir;
        const QString gif = writeFramesGif(dir, frameCount);
        QVERIFY(!gif.isEmpty());
        TGPImage image(gif.toStdString());
        QCOMPARE(image.GetFrameCount(FrameDimensionTime), std::uint32_t(frameCount));
        const QString out = dir.filePath("out");
        QVERIFY(QDir().mkdir(out));

        const fc::ExportResult result
            = fc::saveAllFrames(image, pngEncoder(), out.toStdString(), static_cast<std::uint32_t>(frameCount));

        QVERIFY(result.succeeded());
        QCOMPARE(result.filesWritten, std::uint32_t(frameCount));
        QStringList expected;
        for (int n = 1; n <= frameCount; ++n) {
            expected << QStringLiteral("%1.png").arg(n);
        }
        // filesIn sorts names as text, so the expected list must too. The order of numbers would
        // differ from ten frames on, where "10.png" comes before "2.png".
        expected.sort();
        QCOMPARE(filesIn(out), expected);
        for (int n = 1; n <= frameCount; ++n) {
            // Checks content as well as names: file n must hold frame n - 1, so an export that
            // wrote one frame under each name would fail here.
            QCOMPARE(frameInFile(out + QStringLiteral("/%1.png").arg(n)), n - 1);
        }
        // Exporting moves the image's active frame along, and it stays on the last one written:
        // index 4 after five frames.
        QCOMPARE(image.activeFrameIndex(), std::uint32_t(frameCount - 1));
        QCOMPARE(fc::exportReport(result), std::string("Save Successful"));
    }

    // Each row pairs a frame index counted from 0 with the text its file is named after. The
    // spaces round the number belong to that text and must survive into the file name, as in " 2
    // .png".
    void testSaveNamedFrames()
    {
        QTemporaryDir dir;
        TGPImage image(writeFramesGif(dir, 5).toStdString());
        const QString out = dir.filePath("out");
        QVERIFY(QDir().mkdir(out));
        // Filled by the callback with the frame that is active at each call. The final {1, 3}
        // shows that it runs once per row, after that row's frame was selected.
        std::vector<std::uint32_t> shown;

        // Rows 2 and 4 of the frame list, counted from 1.
        const fc::ExportResult result
            = fc::saveNamedFrames(image, pngEncoder(), out.toStdString(), {{1, " 2 "}, {3, " 4 "}},
                                  [&] { shown.push_back(image.activeFrameIndex()); });

        QVERIFY(result.succeeded());
        QCOMPARE(result.filesWritten, 2u);
        QCOMPARE(filesIn(out), (QStringList{" 2 .png", " 4 .png"}));
        QCOMPARE(frameInFile(out + "/ 2 .png"), 1);
        QCOMPARE(frameInFile(out + "/ 4 .png"), 3);
        QCOMPARE(shown, (std::vector<std::uint32_t>{1, 3}));
        QCOMPARE(image.activeFrameIndex(), 3u);
    }

    void testSaveActiveFrameWritesTheFrameOnShow()
    {
        QTemporaryDir dir;
        TGPImage image(writeFramesGif(dir, 5).toStdString());
        QCOMPARE(image.SelectActiveFrame(FrameDimensionTime, 2), fc::Status::Ok);
        // Any name the user typed: the content is PNG all the same.
        const QString file = dir.filePath("picked.gif");

        const fc::ExportResult result = fc::saveActiveFrame(image, pngEncoder(), file.toStdString());

        QVERIFY(result.succeeded());
        QCOMPARE(frameInFile(file), 2);
        // Saving a single frame leaves the selection where it was.
        QCOMPARE(image.activeFrameIndex(), 2u);

        // 256 letters are one byte over the longest file name allowed. The failure comes back in
        // the result, with a text that explains the limit.
        const fc::ExportResult tooLong
            = fc::saveActiveFrame(image, pngEncoder(), dir.filePath(QString(256, 'n')).toStdString());
        QCOMPARE(tooLong.failures.size(), std::size_t(1));
        QCOMPARE(fc::exportFailureText(tooLong.failures[0].reason),
                 "could not be written: the file name would be longer than 255 bytes");
    }

    void testExistingFilesAreReplaced()
    {
        QTemporaryDir dir;
        TGPImage image(writeFramesGif(dir, 2).toStdString());
        const QString out = dir.filePath("out");
        QVERIFY(QDir().mkdir(out));
        // Leftover content under a name the export is about to use; only if it is replaced can
        // 2.png be read as frame 1 below.
        QFile stale(out + "/2.png");
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("not a png");
        stale.close();

        // The folder is passed with a slash at its end, which covers the joined path with "//" on
        // a real write.
        QVERIFY(fc::saveAllFrames(image, pngEncoder(), out.toStdString() + "/", 2).succeeded());

        QCOMPARE(filesIn(out), (QStringList{"1.png", "2.png"}));
        QCOMPARE(frameInFile(out + "/2.png"), 1);
    }

    // Each row gives the folder to export into and a piece of text that the reason for each failed
    // file must contain.
    void testFailuresAreListed_data()
    {
        QTest::addColumn<QString>("folderName");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder vanished") << "gone"
                                         << "No such file or directory";
        QTest::newRow("a file stands where the folder was") << "plain-file"
                                                            << "Not a directory";
        QTest::newRow("read-only folder") << "read-only"
                                          << "Permission denied";
        QTest::newRow("folder name over 255 bytes")
            << QString(300, 'f') << "a folder name in the path is longer than 255 bytes";
        QTest::newRow("folder through a link loop") << "loop"
                                                    << "Too many levels of symbolic links";
    }

    void testFailuresAreListed()
    {
        QFETCH(QString, folderName);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        TGPImage image(writeFramesGif(dir, 3).toStdString());
        const QString folder = dir.filePath(folderName);
        if (folderName == "plain-file") {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (folderName == "read-only") {
            // Root may write to a folder without write permission, so the expected failure would
            // not occur.
            if (::geteuid() == 0) {
                QSKIP("running as root: permissions do not stop writes");
            }
            QVERIFY(QDir().mkdir(folder));
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        } else if (folderName == "loop") {
            // Two links that point at each other: loop leads to loop2 and loop2 back to loop. The
            // targets are relative, so they resolve inside the temporary folder.
            QVERIFY(QFile::link("loop2", folder));
            QVERIFY(QFile::link("loop", dir.filePath("loop2")));
        }

        const fc::ExportResult result = fc::saveAllFrames(image, pngEncoder(), folder.toStdString(), 3);

        QCOMPARE(result.filesWritten, 0u);
        // One failure for each of the three frames: the export goes on after the first file fails
        // instead of giving up.
        QCOMPARE(result.failures.size(), std::size_t(3));
        const std::string report = fc::exportReport(result);
        const QStringList lines = QString::fromStdString(report).split('\n');
        // A heading and one line per failure, so lines[n] below belongs to file n.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QStringLiteral("Some frames could not be saved:"));
        for (int n = 1; n <= 3; ++n) {
            QVERIFY2(lines[n].startsWith(QStringLiteral("%1.png: ").arg(n)), qPrintable(lines[n]));
            QVERIFY2(lines[n].contains(reason), qPrintable(lines[n]));
        }
        if (folderName == "read-only") {
            // The owner gets write permission back before the temporary folder is cleaned up. The
            // empty listing then shows that the failed writes left nothing behind.
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QCOMPARE(filesIn(folder), QStringList());
        }
    }

    // The GIF has frames 0 to 2, so index 7 selects nothing. The valid row before it must still be
    // written, and the bad one must be reported under its full file name.
    void testUnselectableFrameIsNotWrittenUnderItsName()
    {
        QTemporaryDir dir;
        TGPImage image(writeFramesGif(dir, 3).toStdString());
        const QString out = dir.filePath("out");
        QVERIFY(QDir().mkdir(out));

        // A row that names no frame must not receive another frame's pixels.
        const fc::ExportResult result
            = fc::saveNamedFrames(image, pngEncoder(), out.toStdString(), {{1, " 2 "}, {7, " 8 "}});

        QCOMPARE(result.filesWritten, 1u);
        QCOMPARE(result.failures.size(), std::size_t(1));
        QCOMPARE(result.failures[0].fileName, std::string(" 8 .png"));
        QVERIFY(result.failures[0].reason.failed());
        QCOMPARE(filesIn(out), QStringList{" 2 .png"});
    }

    void testImageWithoutPicture()
    {
        QTemporaryDir dir;
        TGPImage empty;
        // With zero frames there is nothing to write and nothing to fail, so the result counts as
        // a success. Saving the active frame of the same image is a failure, because a picture was
        // asked for.
        QVERIFY(fc::saveAllFrames(empty, pngEncoder(), dir.path().toStdString(), 0).succeeded());

        const fc::ExportResult single = fc::saveActiveFrame(empty, pngEncoder(), dir.filePath("x.png").toStdString());
        QCOMPARE(single.failures.size(), std::size_t(1));
        // The failure carries the bare file name, without its folder.
        QCOMPARE(single.failures[0].fileName, std::string("x.png"));
        QCOMPARE(filesIn(dir.path()), QStringList());
    }

    // The result is filled by hand, so no disk has to run full. Of 25 failures the report lists
    // 20: the heading, 20 lines and the closing count make 22 lines.
    void testReportStaysOnScreen()
    {
        fc::ExportResult result;
        for (int n = 1; n <= 25; ++n) {
            result.failures.push_back(
                {std::to_string(n) + ".png", fc::Failure(fc::Status::WriteFailed, "No space left on device")});
        }
        const QStringList lines = QString::fromStdString(fc::exportReport(result)).split('\n');
        QCOMPARE(lines.size(), 22);
        QCOMPARE(lines[1], QStringLiteral("1.png: could not be written: No space left on device"));
        QCOMPARE(lines[20], QStringLiteral("20.png: could not be written: No space left on device"));
        QCOMPARE(lines[21], QStringLiteral("(and 5 more)"));
    }
};

// Runs without a GUI application object, so the test needs no display.
QTEST_GUILESS_MAIN(TestFrameExport)
#include "TestFrameExport.moc"
