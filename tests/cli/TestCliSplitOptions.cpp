// SPDX-License-Identifier: MIT
#include "CliRun.h"
#include "cli/Cli.h"
#include "imaging/TGPImage.h"
#include "support/GifBuilder.h"
#include "support/ReadPng.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <webp/decode.h>

#include <cstring>
#include <sstream>

using fc::test::frameWith;
using fc::test::GifBuilder;
using fc::test::GifBytes;
using fc::test::GifFrame;
using fc::test::solidFrame;

namespace {

const std::vector<std::uint32_t> kColours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF};

using fc::test::cli;
using fc::test::composedFrames;
using fc::test::readJson;
using fc::test::Run;

// Hidden files are included, so a leftover temporary file whose name begins with a dot breaks the
// comparison. The order is that of text: "11.png" comes before "2.png".
QStringList filesIn(const QString& folder)
{
    QStringList list = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    list.sort();
    return list;
}

/** Solid frames of colour k, `count` of them. */
GifBytes countingGif(int count)
{
    // The colours start again after six frames: frame 7 has colour 1, frame 10 colour 4 and frame
    // 11 colour 5.
    GifBuilder builder(4, 2);
    builder.globalPalette(kColours);
    for (int k = 0; k < count; ++k)
        builder.frame(frameWith(solidFrame(0, 0, 4, 2, std::uint8_t(k % 6)), 10));
    return builder.build();
}

/**
 * Held frames: 1 redraws 0, 2 paints 0's colour over a corner, 4 is a clear patch; 5 repeats 0 but not the frame
 * before it. Delays 10, 20, 5, 3, 0, 4 cs.
 */
GifBytes heldGif()
{
    // On screen, frames 0 to 2 are solid colour 0, frames 3 and 4 solid colour 1, and frame 5
    // colour 0 again. That makes three runs, which unique() expects as three files.
    return GifBuilder(4, 4)
        .globalPalette(kColours)
        .frame(frameWith(solidFrame(0, 0, 4, 4, 0), 10))
        .frame(frameWith(solidFrame(0, 0, 4, 4, 0), 20))
        .frame(frameWith(solidFrame(0, 0, 1, 1, 0), 5, 1))
        .frame(frameWith(solidFrame(0, 0, 4, 4, 1), 3))
        .frame(frameWith(solidFrame(2, 2, 2, 2, 5), 0, 1, 5))
        .frame(frameWith(solidFrame(0, 0, 4, 4, 0), 4))
        .build();
}

/** A frame with several colours and clear pixels, a disposed patch, then a full frame. */
GifBytes mixedGif()
{
    // Pixels 3, 10 and 17 are clear and the rest use colours 0 to 4. The patch of the second frame
    // has disposal 2, so compositing and not mere copying is put to the test.
    GifFrame first;
    first.width = 6;
    first.height = 4;
    for (int i = 0; i < 24; ++i)
        first.pixels.push_back(std::uint8_t(i % 7 == 3 ? 5 : i % 5));
    return GifBuilder(6, 4)
        .globalPalette(kColours)
        .loop(0)
        .frame(frameWith(first, 10, 1, 5))
        .frame(frameWith(solidFrame(1, 1, 2, 2, 2), 10, 2))
        .frame(frameWith(solidFrame(0, 0, 6, 4, 4), 10))
        .build();
}

// Returns 4 bytes a pixel in RGBA order and sets the size through the two references. An empty
// result stands for a file that cannot be opened or decoded, so callers compare the size or the
// content before they index it.
std::vector<std::uint8_t> decodeWebp(const QString& file, int& width, int& height)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = in.readAll();
    // The buffer belongs to libwebp. It is copied into a vector and released with WebPFree, not
    // with delete.
    std::uint8_t* pixels = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                          std::size_t(bytes.size()), &width, &height);
    if (!pixels)
        return {};
    std::vector<std::uint8_t> result(pixels, pixels + std::size_t(width) * height * 4);
    WebPFree(pixels);
    return result;
}

// A value that is not an array gives an empty list and an item that is not a number gives 0, so a
// wrong type in the JSON ends in a failed comparison and not a crash.
QList<int> ints(const QJsonValue& value)
{
    QList<int> list;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& item : array)
        list.append(item.toInt());
    return list;
}

/** The project's root, two levels above tests/data. */
QString projectFile(const QString& name)
{
    // QStringLiteral takes a string literal, so the build has to define FC_TEST_DATA with its
    // quotes.
    return QStringLiteral(FC_TEST_DATA) + "/../../" + name;
}

} // namespace

// Failure has two levels in these tests: status 2 for a command line that is refused as a whole,
// status 1 when a single file fails and the others go on.
class TestCliSplitOptions : public QObject
{
    Q_OBJECT

private slots:
    // Bad option values stop the run before anything is written, naming the option.
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("message");
        // The = form is what allows an empty value to be passed as part of one word.
        QTest::newRow("empty name") << QStringList{"--name="} << "--name: the name is empty";
        QTest::newRow("name with a folder") << QStringList{"--name", "../{index}.png"} << "--name: '../{index}.png'";
        // The templates accepted in this class use {stem}, {index} and {number}.
        QTest::newRow("unknown placeholder") << QStringList{"--name", "{frame}.png"} << "--name: unknown placeholder";
        // All three frames of the test file would get the name x.png.
        QTest::newRow("name numbers nothing") << QStringList{"--name", "x.png"} << "--name: the name holds neither";
        // {stem} is the same for both frames. With one frame the template is allowed, as
        // namesAndPadding() shows.
        QTest::newRow("same name for two frames")
            << QStringList{"--name", "{stem}.png", "--frames", "0,1"} << "--name: the name holds neither";
        QTest::newRow("empty frame list") << QStringList{"--frames", ""} << "--frames: '' has an empty item";
        QTest::newRow("frame list of words") << QStringList{"--frames=odd"} << "--frames: 'odd' is neither";
        // Frame 5 is not in the three-frame file either, but the order of the range is wrong for
        // any file and so makes a usage error.
        QTest::newRow("backwards range") << QStringList{"--frames", "5-2"}
                                         << "--frames: the range '5-2' runs backwards";
        // The forms used with success below have six or eight digits.
        QTest::newRow("colour") << QStringList{"--background", "#12"} << "--background: '#12' is not a colour";
        QTest::newRow("colour name") << QStringList{"--background=white"} << "--background: 'white' is not a colour";
        QTest::newRow("format") << QStringList{"--format", "gif"} << "--format: 'gif' is not a format";
    }

    void usageErrors()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(countingGif(3).save(dir.filePath("a.gif").toStdString()));
        const Run run
            = cli(QStringList{"split", "-o", dir.filePath("out")} + options + QStringList{dir.filePath("a.gif")});
        // A refused command says nothing on standard output and creates no folder, so the three
        // checks below belong together.
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QVERIFY(run.out.isEmpty());
        QVERIFY(!QFileInfo::exists(dir.filePath("out")));
    }

    // Names that sort, from the template and --pad; the defaults stay <index>.png.
    void namesAndPadding()
    {
        QTemporaryDir dir;
        QVERIFY(countingGif(11).save(dir.filePath("walk.gif").toStdString()));
        const QString folder = dir.filePath("Split-walk.gif");
        // The last index is 10, so --pad fills to two digits: 00 to 10. Text order and frame order
        // are then the same, and first() and last() are the first and last frame.
        QCOMPARE(cli({"split", "-q", "-o", dir.path(), "--pad", dir.filePath("walk.gif")}).status, 0);
        QCOMPARE(filesIn(folder).first(), QString("00.png"));
        QCOMPARE(filesIn(folder).last(), QString("10.png"));
        QCOMPARE(filesIn(folder).size(), 11);

        // The folder has to go between runs: files under the old names would stay beside the new
        // ones and spoil the listing.
        QVERIFY(QDir(folder).removeRecursively());
        // {number} counts from 1 and :3 fills it to three digits, so index 10 becomes 011.
        QCOMPARE(
            cli({"split", "-q", "-o", dir.path(), "--name", "{stem}-{number:3}.png", dir.filePath("walk.gif")}).status,
            0);
        QCOMPARE(filesIn(folder).first(), QString("walk-001.png"));
        QCOMPARE(filesIn(folder).last(), QString("walk-011.png"));
        // File 011 is index 10, and 10 % 6 is colour 4.
        QCOMPARE(fc::test::solidColourIndex(folder + "/walk-011.png", 4, 2, kColours), 4);

        // One frame may go without a number.
        QVERIFY(QDir(folder).removeRecursively());
        QCOMPARE(
            cli({"split", "-q", "-o", dir.path(), "--name", "{stem}.png", "--frames", "-1", dir.filePath("walk.gif")})
                .status,
            0);
        // -1 counts from the end and picks index 10, the same picture as walk-011.png above.
        QCOMPARE(filesIn(folder), QStringList{"walk.png"});
        QCOMPARE(fc::test::solidColourIndex(folder + "/walk.png", 4, 2, kColours), 4);
    }

    void frameSelection()
    {
        QTemporaryDir dir;
        QVERIFY(countingGif(12).save(dir.filePath("a.gif").toStdString()));
        QVERIFY(countingGif(3).save(dir.filePath("short.gif").toStdString()));
        // For the file of 12 frames the list means 11, 0 to 2, 7 and 1 again: five frames, with 1
        // written once. The order in the list does not matter. short.gif comes first to show that
        // its failure does not stop a.gif.
        const Run run = cli(
            {"split", "-o", dir.path(), "--frames", "-1,0-2,7,1", dir.filePath("short.gif"), dir.filePath("a.gif")});
        QCOMPARE(run.status, 1);
        // The short file fails on its own and nothing is written for it; the other goes on.
        QVERIFY2(run.err.contains(dir.filePath("short.gif")
                                  + ": --frames: frame 7 is past the end (the file has 3 "
                                    "frames, 0-2)"),
                 qPrintable(run.err));
        QVERIFY(!QFileInfo::exists(dir.filePath("Split-short.gif")));
        // "11.png" stands before "2.png" because filesIn() sorts as text.
        QCOMPARE(filesIn(dir.filePath("Split-a.gif")), (QStringList{"0.png", "1.png", "11.png", "2.png", "7.png"}));
        // 11 % 6 is 5, and 7 % 6 on the next line is 1; the colours prove that the names belong to
        // the right frames.
        QCOMPARE(fc::test::solidColourIndex(dir.filePath("Split-a.gif/11.png"), 4, 2, kColours), 5);
        QCOMPARE(fc::test::solidColourIndex(dir.filePath("Split-a.gif/7.png"), 4, 2, kColours), 1);
        // The summary goes to standard output and is there because -q is not given.
        QVERIFY(run.out.contains("5 frames written to"));
    }

    // Names that expand to something unusable fail that file only, before anything is written.
    void unusableNamesFailTheFile()
    {
        QTemporaryDir dir;
        // The stem of "...gif" is "..", which as a file name would mean the parent folder.
        QVERIFY(countingGif(2).save(dir.filePath("...gif").toStdString()));
        QVERIFY(countingGif(2).save(dir.filePath("b.gif").toStdString()));
        // "{stem}" holds no number, which is allowed as --frames picks one frame. The trouble is
        // seen only once the name is expanded for a particular file, so it costs that file and not
        // the whole command.
        Run run = cli({"split", "-o", dir.path(), "--name", "{stem}", "--frames", "0", dir.filePath("...gif"),
                       dir.filePath("b.gif")});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(dir.filePath("...gif") + ": --name: the name of a frame would be '..'"),
                 qPrintable(run.err));
        QVERIFY(!QFileInfo::exists(dir.filePath("Split-...gif")));
        // The template is the whole file name: no ending is added, so the PNG is called just "b".
        QCOMPARE(filesIn(dir.filePath("Split-b.gif")), QStringList{"b"});

        // One frame, so a fixed name passes the command line check; what fails is that --manifest
        // needs the same name for itself.
        run = cli(
            {"split", "-o", dir.path(), "--manifest", "--name", "frames.json", "--frames", "1", dir.filePath("b.gif")});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains("the manifest's name"), qPrintable(run.err));

        // Three hundred letters and an index are over the 255 bytes that the message gives as the
        // limit.
        run = cli({"split", "-o", dir.path(), "--name", QString(300, 'x') + "{index}", dir.filePath("b.gif")});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains("longer than 255 bytes"), qPrintable(run.err));
    }

    // A chosen name never replaces an input lying in the output folder: that file fails, the input stays whole.
    void namesNeverReplaceInputs_data()
    {
        // `victim` is the input that must survive. In the messages, %1 stands for its full path.
        QTest::addColumn<QString>("victim"); // relative to the temporary folder
        QTest::addColumn<QString>("splitFirst"); // empty: the victim itself is split
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("message");
        // With -o on the temporary folder, the frames of x.gif go to Split-x.gif, where the input
        // itself lies, and {stem}.gif is its own name.
        QTest::newRow("the GIF itself") << "Split-x.gif/x.gif"
                                        << "" << QStringList{"--name", "{stem}.gif", "--frames", "0"}
                                        << "frame 0 would overwrite the file itself (%1)";
        // a.gif is split into the folder that holds the second input, 1.gif, and the name of its
        // frame 1 is that very file.
        QTest::newRow("another input") << "Split-a.gif/1.gif"
                                       << "a.gif" << QStringList{"--name", "{index}.gif"}
                                       << "frame 1 would overwrite %1 (%1)";
        // The input is a GIF that is merely called frames.json. The frames would do no harm here;
        // the manifest would land on it.
        QTest::newRow("frames.json") << "Split-frames.json/frames.json"
                                     << "" << QStringList{"--manifest"}
                                     << "frames.json would overwrite the file itself (%1)";
    }
    void namesNeverReplaceInputs()
    {
        QFETCH(QString, victim);
        QFETCH(QString, splitFirst);
        QFETCH(QStringList, options);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const GifBytes gif = countingGif(3);
        // The victim lies in what will be the output folder, so that folder must exist before the
        // run.
        QVERIFY(QDir(dir.path()).mkpath(QFileInfo(victim).path()));
        QVERIFY(gif.save(dir.filePath(victim).toStdString()));
        QStringList inputs{dir.filePath(victim)};
        if (!splitFirst.isEmpty()) {
            QVERIFY(gif.save(dir.filePath(splitFirst).toStdString()));
            // The file whose split collides goes first, because the message is expected to begin
            // with inputs.first().
            inputs.prepend(dir.filePath(splitFirst));
        }
        const QString folder
            = splitFirst.isEmpty() ? QFileInfo(dir.filePath(victim)).path() : dir.filePath("Split-" + splitFirst);
        // The listing taken before the run is compared with the one after it, so even frame 0,
        // whose name is free in the second row, must not be written.
        const QStringList before = filesIn(folder);
        const Run run = cli(QStringList{"split", "-q", "-o", dir.path()} + options + inputs);
        QCOMPARE(run.status, 1);
        // "--name: " is expected in the rows where the template causes the collision, but not in
        // the row with --manifest. arg() puts the path in both places where %1 stands.
        QVERIFY2(run.err.contains(inputs.first() + ": " + (options.contains("--manifest") ? "" : "--name: ")
                                  + message.arg(dir.filePath(victim))),
                 qPrintable(run.err));
        QCOMPARE(filesIn(folder), before);
        QFile in(dir.filePath(victim));
        QVERIFY(in.open(QIODevice::ReadOnly));
        // The bytes are compared in full, since a file of the right name could still have been
        // truncated or rewritten.
        QCOMPARE(in.readAll(),
                 QByteArray(reinterpret_cast<const char*>(gif.bytes.data()), qsizetype(gif.bytes.size())));
    }

    // frames.json for known delays and disposals, read back with Qt's reader.
    void manifest()
    {
        QTemporaryDir dir;
        // The fourth frame is left out by --frames 0-2 below. It shows that frameCount counts the
        // frames of the file, 4, while the records cover the chosen 3.
        const GifBytes gif = GifBuilder(4, 4)
                                 .globalPalette(kColours)
                                 .loop(2)
                                 .frame(frameWith(solidFrame(0, 0, 4, 4, 0), 0, 1))
                                 .frame(frameWith(solidFrame(1, 1, 2, 2, 1), 1, 2, 5))
                                 .frame(frameWith(solidFrame(0, 2, 2, 2, 2), 2, 3))
                                 .frame(frameWith(solidFrame(0, 0, 4, 4, 3), 7, 0))
                                 .build();
        QVERIFY(gif.save(dir.filePath("m.gif").toStdString()));
        const Run run = cli({"split", "-q", "-o", dir.path(), "--manifest", "--frames", "0-2", "--name", "f{index}.png",
                             dir.filePath("m.gif")});
        QCOMPARE(run.status, 0);
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
        const QString folder = dir.filePath("Split-m.gif");
        // Written under a temporary name and renamed, like the frames: nothing else is left.
        QCOMPARE(filesIn(folder), (QStringList{"f0.png", "f1.png", "f2.png", "frames.json"}));

        const QJsonObject manifest = readJson(folder + "/frames.json");
        QCOMPARE(manifest["version"].toInt(), 1);
        QCOMPARE(manifest["file"].toString(), dir.filePath("m.gif"));
        QCOMPARE(manifest["canvas"]["width"].toInt(), 4);
        QCOMPARE(manifest["canvas"]["height"].toInt(), 4);
        QCOMPARE(manifest["loopCount"].toInt(), 2);
        QCOMPARE(manifest["frameCount"].toInt(), 4);
        QCOMPARE(manifest["format"].toString(), QString("png"));
        // Without --background the key is there and holds null.
        QVERIFY(manifest["background"].isNull());
        const QJsonArray frames = manifest["frames"].toArray();
        QCOMPARE(frames.size(), 3);
        const QList<int> delayCs{0, 1, 2};
        const QList<int> delayMs{100, 100, 20}; // 0 and 1 cs play as 100 ms in browsers
        for (int i = 0; i < 3; ++i) {
            const QJsonObject frame = frames[i].toObject();
            QCOMPARE(frame["index"].toInt(), i);
            QCOMPARE(frame["file"].toString(), QString("f%1.png").arg(i));
            QCOMPARE(frame["delayCs"].toInt(), delayCs[i]);
            QCOMPARE(frame["delayMs"].toInt(), delayMs[i]);
            // Without --unique a frame holds nothing but its own time, so hold and delay are equal
            // and `indexes` has one entry.
            QCOMPARE(frame["holdCs"].toInt(), delayCs[i]);
            QCOMPARE(frame["holdMs"].toInt(), delayMs[i]);
            QCOMPARE(ints(frame["indexes"]), QList<int>{i});
            // The three frames were built with disposals 1, 2 and 3, in that order.
            QCOMPARE(frame["disposal"].toInt(), i + 1);
        }
        const QJsonObject patch = frames[1].toObject();
        QCOMPARE(patch["disposalName"].toString(), QString("background"));
        QCOMPARE(patch["left"].toInt(), 1);
        QCOMPARE(patch["top"].toInt(), 1);
        QCOMPARE(patch["width"].toInt(), 2);
        QCOMPARE(patch["height"].toInt(), 2);
        QCOMPARE(patch["transparentIndex"].toInt(), 5);
        // Null and not 0 for a frame without a clear index, because 0 is a palette index like the
        // others.
        QVERIFY(frames.at(0)["transparentIndex"].isNull());
        QCOMPARE(frames.at(2)["top"].toInt(), 2);

        // The same frame records as info --json: one format.
        const Run info = cli({"info", "--json", dir.filePath("m.gif")});
        // The loop goes through the keys of info's record, so the manifest may have more of them,
        // such as `file`, but must agree on each one that info prints.
        const QJsonObject infoFrame = QJsonDocument::fromJson(info.out.toUtf8())["files"][0]["frames"][1].toObject();
        for (auto it = infoFrame.begin(); it != infoFrame.end(); ++it)
            QCOMPARE(patch[it.key()], it.value());
    }

    // Held frames are left out; the frame they repeat holds their time.
    void unique()
    {
        QTemporaryDir dir;
        QVERIFY(heldGif().save(dir.filePath("h.gif").toStdString()));
        const QString folder = dir.filePath("Split-h.gif");
        // No -q here, as the summary line is checked for the number of frames written.
        Run run = cli({"split", "-o", dir.path(), "--unique", "--manifest", dir.filePath("h.gif")});
        QCOMPARE(run.status, 0);
        QVERIFY2(run.out.contains("3 frames written"), qPrintable(run.out));
        QCOMPARE(filesIn(folder), (QStringList{"0.png", "3.png", "5.png", "frames.json"}));
        QCOMPARE(fc::test::solidColourIndex(folder + "/3.png", 4, 4, kColours), 1);
        QCOMPARE(fc::test::solidColourIndex(folder + "/5.png", 4, 4, kColours), 0);
        QJsonArray frames = readJson(folder + "/frames.json")["frames"].toArray();
        QCOMPARE(frames.size(), 3);
        QCOMPARE(ints(frames.at(0)["indexes"]), (QList<int>{0, 1, 2}));
        // 10 + 20 + 5 cs for frames 0 to 2. delayCs stays 10, the frame's own, so both numbers can
        // be read from one record.
        QCOMPARE(frames.at(0)["holdCs"].toInt(), 35);
        QCOMPARE(frames.at(0)["holdMs"].toInt(), 350);
        QCOMPARE(frames.at(0)["delayCs"].toInt(), 10);
        QCOMPARE(ints(frames.at(1)["indexes"]), (QList<int>{3, 4}));
        // Raw and played time part here: 3 + 0 cs is 3, but in milliseconds the frame of 0 cs
        // counts as 100.
        QCOMPARE(frames.at(1)["holdCs"].toInt(), 3);
        QCOMPARE(frames.at(1)["holdMs"].toInt(), 130); // 30 + a 0 cs frame played as 100
        // Frame 5 looks like frame 0, yet it follows frame 4, which looks different, so it is
        // written again with its own 4 cs.
        QCOMPARE(ints(frames.at(2)["indexes"]), QList<int>{5});
        QCOMPARE(frames.at(2)["holdCs"].toInt(), 4);

        // With a frame list, only the listed frames are compared and held.
        QVERIFY(QDir(folder).removeRecursively());
        run = cli(
            {"split", "-q", "-o", dir.path(), "--unique", "--manifest", "--frames", "0,2-3,5", dir.filePath("h.gif")});
        QCOMPARE(run.status, 0);
        QCOMPARE(filesIn(folder), (QStringList{"0.png", "3.png", "5.png", "frames.json"}));
        frames = readJson(folder + "/frames.json")["frames"].toArray();
        // Frame 1 is not in the list, so its 20 cs are missing from the hold: 10 + 5 = 15. Frame 4
        // is not listed either, which leaves frame 3 alone.
        QCOMPARE(ints(frames.at(0)["indexes"]), (QList<int>{0, 2}));
        QCOMPARE(frames.at(0)["holdCs"].toInt(), 15);
        QCOMPARE(ints(frames.at(1)["indexes"]), QList<int>{3});
    }

    void background()
    {
        QTemporaryDir dir;
        // Frame 0 paints the middle four pixels and leaves the border clear. Its disposal of 2
        // clears the middle again before frame 1 paints a single corner pixel.
        const GifBytes gif = GifBuilder(4, 4)
                                 .globalPalette(kColours)
                                 .frame(frameWith(solidFrame(1, 1, 2, 2, 1), 10, 2))
                                 .frame(frameWith(solidFrame(0, 0, 1, 1, 3), 10))
                                 .build();
        QVERIFY(gif.save(dir.filePath("t.gif").toStdString()));
        const QString folder = dir.filePath("Split-t.gif");
        QCOMPARE(cli({"split", "-q", "-o", dir.path(), "--background", "#0000FF", dir.filePath("t.gif")}).status, 0);
        fc::test::PngPixels png = fc::test::readPng(folder + "/0.png");
        QVERIFY2(png.ok, qPrintable(png.error));
        // (0, 0) and (3, 3) are clear in the GIF and take the blue, while (1, 1) keeps the green
        // that was painted.
        QCOMPARE(png.pixel(0, 0), 0x0000FFFFu);
        QCOMPARE(png.pixel(1, 1), 0x00FF00FFu);
        QCOMPARE(png.pixel(3, 3), 0x0000FFFFu);
        png = fc::test::readPng(folder + "/1.png"); // the patch disposed to clear, then the new corner
        QCOMPARE(png.pixel(0, 0), 0xFFFF00FFu);
        QCOMPARE(png.pixel(1, 1), 0x0000FFFFu);
        // Opaque and of few colours: an indexed PNG without a transparency chunk.
        QFile file(folder + "/0.png");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Byte 25 is the colour type: 8 bytes of signature, 8 of chunk length and type, 4 each of
        // width and height, then the bit depth at 24. Type 3 is a palette image.
        QCOMPARE(int(bytes[25]), 3);
        QVERIFY(!bytes.contains("tRNS"));

        // Eight digits carry an alpha, here 0x80, and clear pixels take it as it is; painted
        // pixels stay opaque. The folder is not emptied first, so this also relies on 0.png being
        // replaced.
        QCOMPARE(cli({"split", "-q", "-o", dir.path(), "--background=#ff000080", dir.filePath("t.gif")}).status, 0);
        png = fc::test::readPng(folder + "/0.png");
        QCOMPARE(png.pixel(0, 0), 0xFF000080u);
        QCOMPARE(png.pixel(2, 2), 0x00FF00FFu);
    }

    // Lossless WebP: libwebp decodes every frame back to the composed pixels, clear ones included.
    void webp()
    {
        QTemporaryDir dir;
        QVERIFY(mixedGif().save(dir.filePath("w.gif").toStdString()));
        const QString folder = dir.filePath("Split-w.gif");
        QCOMPARE(cli({"split", "-q", "-j", "2", "-o", dir.path(), "--format", "webp", dir.filePath("w.gif")}).status,
                 0);
        QCOMPARE(filesIn(folder), (QStringList{"0.webp", "1.webp", "2.webp"}));
        const auto composed = composedFrames(dir.filePath("w.gif"));
        QCOMPARE(composed.size(), std::size_t(3));
        // Guards the comparison itself: if the sample had no clear pixels, the loop would pass
        // without having tested them.
        bool sawClear = false;
        for (int i = 0; i < 3; ++i) {
            int width = 0;
            int height = 0;
            const auto decoded = decodeWebp(folder + QString("/%1.webp").arg(i), width, height);
            QCOMPARE(width, 6);
            QCOMPARE(height, 4);
            QVERIFY2(decoded == composed[std::size_t(i)], qPrintable(QString("frame %1").arg(i)));
            // Starts at 3 and steps by 4, so it reads the alpha bytes.
            for (std::size_t p = 3; p < decoded.size(); p += 4)
                sawClear = sawClear || decoded[p] == 0;
        }
        QVERIFY(sawClear);

        // Over a background, under a name of the user's.
        QCOMPARE(cli({"split", "-q", "-o", dir.path(), "--format", "webp", "--background", "#202020", "--name",
                      "{index}.img", dir.filePath("w.gif")})
                     .status,
                 0);
        int width = 0;
        int height = 0;
        // The name ends in .img and still decodes as WebP: the format comes from --format and not
        // from the name.
        const auto decoded = decodeWebp(folder + "/0.img", width, height);
        // decodeWebp() returns an empty vector on failure; the size check catches that before the
        // loop compares pixels.
        QCOMPARE(decoded.size(), composed[0].size());
        for (std::size_t p = 0; p < decoded.size(); p += 4) {
            // Clear pixels must have become the grey 0x20 and the others must have kept their red
            // value, while alpha is 255 throughout because the background is opaque.
            const bool clear = composed[0][p + 3] == 0;
            QCOMPARE(decoded[p], clear ? std::uint8_t(0x20) : composed[0][p]);
            QCOMPARE(decoded[p + 3], std::uint8_t(255));
        }
    }

    void webpRefusesHugeCanvas()
    {
        QTemporaryDir dir;
        // WebP allows 16383 pixels a side, so 17000 is too wide. The frame is a single pixel,
        // which keeps the GIF tiny since the canvas size alone counts.
        QVERIFY(GifBuilder(17000, 2)
                    .globalPalette(kColours)
                    .frame(solidFrame(0, 0, 1, 1, 0))
                    .build()
                    .save(dir.filePath("wide.gif").toStdString()));
        const Run run = cli({"split", "-o", dir.path(), "--format", "webp", dir.filePath("wide.gif")});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains("wide.gif: the canvas (17000 x 2) is larger than WebP allows"), qPrintable(run.err));
        // The canvas is judged before the output folder is made.
        QVERIFY(!QFileInfo::exists(dir.filePath("Split-wide.gif")));
    }

    // Every option --help names is in the man page and the README.
    void helpManPageAndReadmeAgree()
    {
        const Run help = cli({"--help"});
        QStringList options;
        // The lookbehind refuses a match after a word character or a dash, so a double dash inside
        // a longer word is not taken for an option.
        const QRegularExpression option("(?<![\\w-])--[a-z][a-z-]*");
        for (auto it = option.globalMatch(help.out); it.hasNext();)
            options.append(it.next().captured());
        options.removeDuplicates();
        // These two checks keep the loop below from passing on an empty list, should the help text
        // or the pattern change.
        QVERIFY(options.contains("--background"));
        QVERIFY(options.contains("--manifest"));
        for (const QString& name : {QString("man/framecleave-cli.1"), QString("README.md")}) {
            QFile file(projectFile(name));
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            // A man page writes a dash as \-, which is turned back into a plain dash so that one
            // search serves both files.
            const QString text = QString::fromUtf8(file.readAll()).replace("\\-", "-");
            for (const QString& wanted : options)
                QVERIFY2(text.contains(wanted), qPrintable(name + " lacks " + wanted));
        }
    }

    // The completion offers the subcommands, the split options and the formats, with plain bash.
    void bashCompletion()
    {
        if (QStandardPaths::findExecutable("bash").isEmpty())
            QSKIP("bash is not installed");
        // Plays the part of the shell: it loads the script, sets the words as if `line` had been
        // typed with the cursor in the last one, calls the completion function and prints the
        // candidates one a line. `line` is pasted in as shell text, so '' makes an empty last
        // word.
        auto complete = [](const QString& line) {
            QProcess bash;
            // Both values go into one arg() call, which fills %1 and %2 in a single pass; a
            // percent sign in the path is then not taken for a marker.
            const QString script = QString("source '%1'; COMP_WORDS=(%2); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                                           "_framecleave_cli; printf '%s\\n' \"${COMPREPLY[@]}\"")
                                       .arg(projectFile("packaging/bash-completion/framecleave-cli"), line);
            bash.start("bash", {"--norc", "-c", script});
            bash.waitForFinished(10000);
            // With no candidates printf still prints one empty line, and SkipEmptyParts turns that
            // into an empty list.
            return QString::fromUtf8(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        };
        // Lists given in full, like this one, also fix the order of the candidates; a new
        // subcommand or option has to be added here.
        QCOMPARE(complete("framecleave-cli ''"),
                 (QStringList{"split", "info", "sheet", "join", "--help", "--version"}));
        // For split and sheet the listed options must be among the candidates, and others may be
        // there as well.
        const QStringList split = complete("framecleave-cli split --");
        for (const char* wanted : {"--name", "--pad", "--frames", "--manifest", "--unique", "--background", "--format",
                                   "--at", "--every", "--fps"})
            QVERIFY2(split.contains(wanted), qPrintable(split.join(' ')));
        const QStringList sheet = complete("framecleave-cli sheet --");
        for (const char* wanted : {"--columns", "--padding", "--background", "--frames", "--at", "--every", "--fps"})
            QVERIFY2(sheet.contains(wanted), qPrintable(sheet.join(' ')));
        QCOMPARE(complete("framecleave-cli join --"),
                 (QStringList{"--output", "--quiet", "--delay", "--loop", "--limit", "--help"}));
        QCOMPARE(complete("framecleave-cli split --format ''"), (QStringList{"png", "webp"}));
        QCOMPARE(complete("framecleave-cli info --"), (QStringList{"--json", "--limit", "--help"}));
        // The candidates end in "=", as a number has to follow.
        QCOMPARE(complete("framecleave-cli info --limit ''"), (QStringList{"memory=", "pixels="}));

        // Files: the three formats read, by their usual names in any case, and folders to walk into.
        QTemporaryDir dir;
        // Empty files are enough, since the completion goes by the name. d.txt is the one that
        // must not be offered.
        for (const char* name : {"a.gif", "b.WEBP", "c.png", "d.txt", "e.GIF"}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir(dir.path()).mkdir("sub"));
        // The quotes keep the path one word even when the temporary folder has a space in its
        // name.
        QStringList files = complete("framecleave-cli split '" + dir.path() + "/'");
        // The candidates carry the whole path. fileName() of a path that ends in a slash is empty,
        // so "sub" must be offered without one.
        for (QString& file : files)
            file = QFileInfo(file).fileName();
        files.sort();
        QCOMPARE(files, (QStringList{"a.gif", "b.WEBP", "c.png", "e.GIF", "sub"}));
    }
};

// Starts the tests on a QCoreApplication, without a display. The class lives in this .cpp file, so
// its moc output is included below.
QTEST_GUILESS_MAIN(TestCliSplitOptions)
#include "TestCliSplitOptions.moc"
