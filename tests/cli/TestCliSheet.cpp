// SPDX-License-Identifier: MIT
#include "CliRun.h"
#include "imaging/TGPImage.h"
#include "support/GifBuilder.h"
#include "support/ReadPng.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using fc::test::cli;
using fc::test::composedFrames;
using fc::test::frameWith;
using fc::test::GifBuilder;
using fc::test::GifBytes;
using fc::test::GifFrame;
using fc::test::readJson;
using fc::test::Run;
using fc::test::solidFrame;

namespace {

// Checks the sheet command, which lays the chosen frames of a file out as cells of one PNG and
// describes them in a JSON file. sheetGif() supplies a small animation, and cellsAreTheFrames()
// reads both outputs back, uses the positions in the JSON to cut the cells out of the image and
// compares them with the frames composed from the source. The remaining slots cover sheets that
// are too large and command lines that are refused. Each slot works in a temporary folder of its
// own.
const std::vector<std::uint32_t> kColours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF};

/**
 * Five frames of 5x3 with clear pixels, patches and a repeat (frame 3 draws nothing new): delays 10, 20, 5, 30 and
 * 1 cs, played 100, 200, 50, 300 and 100 ms.
 */
GifBytes sheetGif()
{
    // Pixels 1, 5, 9 and 13 take index 5, the clear one; the others use colours 0 to 2.
    GifFrame first;
    first.width = 5;
    first.height = 3;
    for (int i = 0; i < 15; ++i)
        first.pixels.push_back(std::uint8_t(i % 4 == 1 ? 5 : i % 3));
    // The frames start at 0, 100, 300, 350 and 650 ms and the play ends at 750, which the --at and
    // --fps rows rely on. Frame 1 has disposal 2 and leaves a clear patch. Frame 3 paints one
    // pixel in the clear index, so the picture of frame 2 stays.
    return GifBuilder(5, 3)
        .globalPalette(kColours)
        .loop(0)
        .frame(frameWith(first, 10, 1, 5))
        .frame(frameWith(solidFrame(1, 1, 2, 2, 3), 20, 2))
        .frame(frameWith(solidFrame(0, 0, 2, 1, 4), 5, 1))
        .frame(frameWith(solidFrame(0, 0, 1, 1, 5), 30, 1, 5))
        .frame(frameWith(solidFrame(3, 0, 2, 3, 1), 1))
        .build();
}

} // namespace

// Row slots pair with their _data slots by name, and a QFETCH name must match the column it reads.
class TestCliSheet : public QObject
{
    Q_OBJECT

private slots:
    // Every cell cut out of the sheet is its frame, byte for byte; the JSON gives the layout and the delays.
    void cellsAreTheFrames_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QList<int>>("indexes");
        QTest::addColumn<QList<int>>("delays");
        QTest::addColumn<int>("columns");
        QTest::addColumn<quint32>("padColour"); // 0xRRGGBBAA of the padding
        // 5 cells of 5x3: 1 column is 5x15, 2 columns make 10x9, the first at least as wide as high.
        QTest::newRow("defaults") << QStringList{} << QList<int>{0, 1, 2, 3, 4} << QList<int>{100, 200, 50, 300, 100}
                                  << 2 << 0u;
        // The colour has an alpha of 0x78 and is expected in the padding alone: the cells are
        // still compared with the plain frames, so their clear pixels must stay clear and not take
        // the background.
        QTest::newRow("padding, background, columns")
            << QStringList{"--padding", "2", "--background", "#12345678", "--columns", "2"} << QList<int>{0, 1, 2, 3, 4}
            << QList<int>{100, 200, 50, 300, 100} << 2 << 0x12345678u;
        QTest::newRow("one column") << QStringList{"--columns=1", "--padding=1"} << QList<int>{0, 1, 2, 3, 4}
                                    << QList<int>{100, 200, 50, 300, 100} << 1 << 0u;
        // Nine columns for two frames are cut down to the two that are used.
        QTest::newRow("more columns than frames")
            << QStringList{"--columns", "9", "--frames", "1,3"} << QList<int>{1, 3} << QList<int>{200, 300} << 2 << 0u;
        // Frame 3 repeats frame 2, so cell 2 holds 50 + 300 = 350 ms and index 3 has no cell.
        QTest::newRow("unique adds the repeat's delay")
            << QStringList{"--unique"} << QList<int>{0, 1, 2, 4} << QList<int>{100, 200, 350, 100} << 2 << 0u;
        // 340, 100 and 50 ms fall in frames 2, 1 and 0. The cells come in frame order, not in the
        // order of the times given.
        QTest::newRow("at") << QStringList{"--at", "0.34,0.1,0.05"} << QList<int>{0, 1, 2} << QList<int>{100, 200, 50}
                            << 2 << 0u;
        // Ticks at 0, 250 and 500 ms; the play ends at 750.
        QTest::newRow("fps") << QStringList{"--fps", "4", "--padding", "1"} << QList<int>{0, 1, 3}
                             << QList<int>{250, 250, 250} << 2 << 0u;
        // The frames left out by the step do not pass their time on: the delays stay 100, 50 and
        // 100.
        QTest::newRow("every") << QStringList{"--every", "2"} << QList<int>{0, 2, 4} << QList<int>{100, 50, 100} << 2
                               << 0u;
    }

    void cellsAreTheFrames()
    {
        QFETCH(QStringList, options);
        QFETCH(QList<int>, indexes);
        QFETCH(QList<int>, delays);
        QFETCH(int, columns);
        QFETCH(quint32, padColour);
        QTemporaryDir dir;
        const QString file = dir.filePath("s.gif");
        QVERIFY(sheetGif().save(file.toStdString()));
        // Both outputs take the full input name, ending included: Sheet-s.gif.png and
        // Sheet-s.gif.json.
        const Run run = cli(QStringList{"sheet", "-q", "-o", dir.filePath("out")} + options + QStringList{file});
        QVERIFY2(run.status == 0, qPrintable(run.err));

        const QJsonObject json = readJson(dir.filePath("out/Sheet-s.gif.json"));
        const fc::test::PngPixels sheet = fc::test::readPng(dir.filePath("out/Sheet-s.gif.png"));
        QVERIFY2(sheet.ok, qPrintable(sheet.error));
        QCOMPARE(json["version"].toInt(), 1);
        QCOMPARE(json["file"].toString(), file);
        QCOMPARE(json["columns"].toInt(), columns);
        // The JSON has to agree with the real size of the image, so neither can be wrong alone.
        QCOMPARE(json["width"].toInt(), int(sheet.width));
        QCOMPARE(json["height"].toInt(), int(sheet.height));
        const QJsonArray cells = json["cells"].toArray();
        // Checked before the loop, which reads the expected lists with the cell's number.
        QCOMPARE(cells.size(), indexes.size());
        // The reference pictures of the whole animation, indexed by source frame, hence
        // frames[indexes[n]] below and not frames[n].
        const auto frames = composedFrames(file);
        // One flag a pixel. What no cell has marked by the end must be padding.
        std::vector<bool> inCell(std::size_t(sheet.width) * sheet.height, false);
        for (int n = 0; n < cells.size(); ++n) {
            const QJsonObject cell = cells[n].toObject();
            QCOMPARE(cell["index"].toInt(), indexes[n]);
            QCOMPARE(cell["delayMs"].toInt(), delays[n]);
            QCOMPARE(cell["width"].toInt(), 5);
            QCOMPARE(cell["height"].toInt(), 3);
            // The position is read from the JSON and not calculated here, so the test does not
            // repeat the layout rule but checks the description against the image.
            const int x = cell["x"].toInt();
            const int y = cell["y"].toInt();
            // Left to right, then top to bottom.
            if (n % columns != 0) {
                // Within a row x grows and y stays; the block below asks the same of the cell one
                // row up, with x and y exchanged.
                QVERIFY(x > cells[n - 1].toObject()["x"].toInt());
                QCOMPARE(y, cells[n - 1].toObject()["y"].toInt());
            }
            if (n >= columns) {
                QCOMPARE(x, cells[n - columns].toObject()["x"].toInt());
                QVERIFY(y > cells[n - columns].toObject()["y"].toInt());
            }
            for (int row = 0; row < 3; ++row) {
                // Row `row` of the cell starts (y + row) * width + x pixels into the sheet, at 4
                // bytes a pixel, while the frame's own rows are 5 pixels long. The cast comes
                // first so that the product is formed in size_t.
                const auto* got = sheet.rgba.data() + (std::size_t(y + row) * sheet.width + x) * 4;
                const auto* want = frames[std::size_t(indexes[n])].data() + std::size_t(row) * 5 * 4;
                QVERIFY2(std::memcmp(got, want, 5 * 4) == 0, qPrintable(QString("cell %1 row %2").arg(n).arg(row)));
                for (int col = 0; col < 5; ++col)
                    inCell[std::size_t(y + row) * sheet.width + x + col] = true;
            }
        }
        // This also covers places that stay empty: five cells in two columns leave the sixth one
        // free, and it must have the padding colour too.
        for (std::uint32_t y = 0; y < sheet.height; ++y)
            for (std::uint32_t x = 0; x < sheet.width; ++x)
                if (!inCell[std::size_t(y) * sheet.width + x])
                    QCOMPARE(sheet.pixel(x, y), padColour);
    }

    // A sheet over PNG's side limit or the memory limit fails that file with the reason; the next goes on.
    void limits_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("smallWritten");
        // Four or five cells put at least two on one side, with three paddings around them:
        // 2999999997 pixels, over the 2147483647 that PNG can state. That holds for both input
        // files, so the small one is not written either.
        QTest::newRow("png side") << QStringList{"--padding", "999999999"} << "is larger than PNG allows" << false;
        // 2 x 2 cells of 700 x 700 with 1000 around each.
        QTest::newRow("memory") << QStringList{"--limit", "memory=100MiB", "--padding", "1000"}
                                << "(4400 x 4400) would need 156 MiB, more than the memory limit (100 MiB)" << true;
    }

    void limits()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, reason);
        QFETCH(bool, smallWritten);
        QTemporaryDir dir;
        // In the memory row each side is 2 x 700 + 3 x 1000 = 4400, the padding between two cells
        // being shared. The pixels alone take about 74 MiB, so the 156 MiB in the message count
        // more than the finished sheet.
        GifBuilder big(700, 700);
        big.globalPalette(kColours);
        for (int k = 0; k < 4; ++k)
            big.frame(solidFrame(0, 0, 700, 700, std::uint8_t(k)));
        QVERIFY(big.build().save(dir.filePath("big.gif").toStdString()));
        QVERIFY(sheetGif().save(dir.filePath("small.gif").toStdString()));
        // big.gif goes first, so a sheet for small.gif proves that the failure did not end the
        // run.
        const Run run = cli(QStringList{"sheet", "-o", dir.path()} + options
                            + QStringList{dir.filePath("big.gif"), dir.filePath("small.gif")});
        // One failed file makes the status 1 even when the other succeeded.
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(dir.filePath("big.gif") + ": the sheet ("), qPrintable(run.err));
        QVERIFY2(run.err.contains(reason), qPrintable(run.err));
        // Neither half of the output may appear: a JSON file without its image would describe
        // nothing.
        QVERIFY(!QFileInfo::exists(dir.filePath("Sheet-big.gif.png")));
        QVERIFY(!QFileInfo::exists(dir.filePath("Sheet-big.gif.json")));
        QCOMPARE(QFileInfo::exists(dir.filePath("Sheet-small.gif.png")), smallWritten);
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("message");
        QTest::newRow("no columns") << QStringList{"--columns", "0"} << "--columns: '0' is not a number of 1 or more";
        // The = form ties the value to its option although it begins with a dash.
        QTest::newRow("negative padding") << QStringList{"--padding=-1"} << "--padding: '-1' is not a number";
        QTest::newRow("colour") << QStringList{"--background", "red"} << "--background: 'red' is not a colour";
        // sheet refuses the same contradictory frame selections as split.
        QTest::newRow("selection") << QStringList{"--fps", "2", "--frames", "1"} << "--fps and --frames both";
        // The template is valid for split; the option itself is what sheet does not know.
        QTest::newRow("split's option") << QStringList{"--name", "{index}.png"} << "unknown option '--name' for sheet";
    }

    void usageErrors()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(sheetGif().save(dir.filePath("s.gif").toStdString()));
        // "out" is not created by the test, so finding it afterwards would mean that the refused
        // command had already begun to write.
        const Run run
            = cli(QStringList{"sheet", "-o", dir.filePath("out")} + options + QStringList{dir.filePath("s.gif")});
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QVERIFY(!QFileInfo::exists(dir.filePath("out")));
    }
};

// Runs without a GUI, on a QCoreApplication. The include that follows brings in the meta-object
// code of the class above.
QTEST_GUILESS_MAIN(TestCliSheet)
#include "TestCliSheet.moc"
