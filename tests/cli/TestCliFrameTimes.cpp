// SPDX-License-Identifier: MIT
#include "CliRun.h"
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

using fc::test::cli;
using fc::test::GifBuilder;
using fc::test::GifBytes;
using fc::test::readJson;
using fc::test::Run;
using fc::test::solidFrame;

namespace {

// Runs split on a GIF with a known timeline and checks which frames --at, --every and --fps pick,
// how the files are named and what the manifest records. A slot saves the GIF from timedGif() into
// its own temporary folder, passes it to cli(), then judges the exit status, the error text and
// the output folder. Frame k is painted in palette colour k, so the "name:colour" strings of
// filesAndColours() tell which source frame a file came from, whatever its name. The slots share
// the palette and the helpers but no state, so their order does not matter.
const std::vector<std::uint32_t> kColours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF};

/**
 * Frame k in colour k, delays 50, 25, 2, 1 and 30 cs: played 500, 250, 20, 100 (1 cs plays as 100 ms) and 300 ms,
 * so the frames start at 0, 500, 750, 770 and 870 ms and the play lasts 1170 ms.
 */
GifBytes timedGif()
{
    // The 4 x 2 size comes back in the solidFrame() calls and in filesAndColours(), so the places
    // must change together.
    GifBuilder builder(4, 2);
    builder.globalPalette(kColours).loop(0);
    // The expected files, ticks and error texts below are worked out from these delays. Changing
    // one moves the start of the frames after it and the end at 1170 ms.
    const int delays[] = {50, 25, 2, 1, 30};
    for (int k = 0; k < 5; ++k) {
        auto frame = solidFrame(0, 0, 4, 2, std::uint8_t(k));
        frame.delayCs = delays[k];
        builder.frame(frame);
    }
    return builder.build();
}

/** "name:colour" for every file of `folder` but frames.json, sorted by name. */
QStringList filesAndColours(const QString& folder)
{
    // A folder that does not exist gives an empty list here, so a split that wrote nothing shows
    // up as a plain mismatch. Names sort as text, "10.png" before "2.png", and expected lists must
    // follow that order.
    QStringList list;
    QStringList names = QDir(folder).entryList(QDir::Files);
    names.sort();
    for (const QString& name : names)
        if (name != "frames.json")
            list << name + ":" + QString::number(fc::test::solidColourIndex(folder + "/" + name, 4, 2, kColours));
    return list;
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name and a _data ending; the
// others run once.
class TestCliFrameTimes : public QObject
{
    Q_OBJECT

private slots:
    // Which frames each selection writes, under which names.
    void selection_data()
    {
        // The names here must match the QFETCH names in selection(), and the << values of a row
        // must follow this column order and these types.
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("files");
        // 0 and 499 ms both lie in frame 0, which covers 0 up to but not including 500; 500 ms is
        // already frame 1.
        QTest::newRow("at: a frame hit twice is written once")
            << QStringList{"--at", "0,0.499,500ms"} << QStringList{"0.png:0", "1.png:1"};
        // Frame 3 covers 770 to 869 ms, so the first two times are its last and first millisecond;
        // 1169 is the last of frame 4. Had the 2 cs frame been stretched to 100 ms, 770 would
        // still be frame 2.
        QTest::newRow("at: the ends of a frame, unsorted")
            << QStringList{"--at=0.869s, 770ms,1.169"} << QStringList{"3.png:3", "4.png:4"};
        QTest::newRow("at: 2 cs plays as 20 ms") << QStringList{"--at", "0.75,0.769"} << QStringList{"2.png:2"};
        // 800 ms falls in frame 3. A template without a number is accepted here because a single
        // file is written.
        QTest::newRow("at: one time needs no number")
            << QStringList{"--at", "0.8", "--name", "{stem}.png"} << QStringList{"t.png:3"};
        QTest::newRow("every") << QStringList{"--every", "2"} << QStringList{"0.png:0", "2.png:2", "4.png:4"};
        // The step counts positions in the chosen list 1, 2, 3, 4 and keeps the first and third,
        // not the frames with an even index.
        QTest::newRow("every thins the frame list")
            << QStringList{"--frames", "1-4", "--every=2"} << QStringList{"1.png:1", "3.png:3"};
        // No frame looks like the one before it, so --unique has nothing to drop from 0 and 3.
        QTest::newRow("every with unique keeps its frames")
            << QStringList{"--every", "3", "--unique"} << QStringList{"0.png:0", "3.png:3"};
        // Ticks at 0, 250, 500, 750 and 1000 ms; 1250 is past the end.
        QTest::newRow("fps: a held frame repeats")
            << QStringList{"--fps", "4"} << QStringList{"0.png:0", "1.png:0", "2.png:1", "3.png:2", "4.png:4"};
        // Ticks at 0, 300, 600 and 900 ms.
        QTest::newRow("fps as a fraction, names by tick")
            << QStringList{"--fps", "10/3", "--name", "{stem}-{number}.png"}
            << QStringList{"t-1.png:0", "t-2.png:0", "t-3.png:1", "t-4.png:4"};
        // Ticks every 117.6 ms: the tenth at 1058.8 ms, the eleventh past the end.
        QTest::newRow("fps with decimals, padded to the last tick")
            << QStringList{"--fps", "8.5", "--pad", "--name", "{number}.png"}
            << QStringList{"01.png:0", "02.png:0", "03.png:0", "04.png:0", "05.png:0",
                           "06.png:1", "07.png:1", "08.png:3", "09.png:4", "10.png:4"};
    }

    // Compares the whole folder listing, so a file too many fails as well as one too few or one
    // with the wrong picture.
    void selection()
    {
        QFETCH(QStringList, options);
        QFETCH(QStringList, files);
        QTemporaryDir dir;
        QVERIFY(timedGif().save(dir.filePath("t.gif").toStdString()));
        const Run run
            = cli(QStringList{"split", "-q", "-o", dir.path()} + options + QStringList{dir.filePath("t.gif")});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        QCOMPARE(filesAndColours(dir.filePath("Split-t.gif")), files);
    }

    // frames.json of a constant-rate split: one record a tick with its time and source frame.
    void fpsManifest()
    {
        QTemporaryDir dir;
        QVERIFY(timedGif().save(dir.filePath("t.gif").toStdString()));
        // 30000/9000 is 10/3 frames a second, a tick each 300 ms. Ticks 0, 300, 600 and 900 fit;
        // 1200 lies past the end at 1170.
        QCOMPARE(
            cli({"split", "-q", "-o", dir.path(), "--fps", "30000/9000", "--manifest", dir.filePath("t.gif")}).status,
            0);
        const QJsonObject manifest = readJson(dir.filePath("Split-t.gif/frames.json"));
        // The rate is recorded as typed, not reduced to 10/3.
        QCOMPARE(manifest["fps"].toString(), QString("30000/9000"));
        const QJsonArray records = manifest["frames"].toArray();
        QCOMPARE(records.size(), 4);
        // 0 and 300 ms show frame 0, 600 shows frame 1 and 900 shows frame 4. Frames 2 and 3 run
        // from 750 to 870, between two ticks, and get no record.
        const int frames[] = {0, 0, 1, 4};
        for (int k = 0; k < 4; ++k) {
            const QJsonObject record = records[k].toObject();
            QCOMPARE(record["tick"].toInt(), k);
            QCOMPARE(record["timeMs"].toInt(), 300 * k);
            QCOMPARE(record["index"].toInt(), frames[k]);
            // The delay is the length of a tick, not the source frame's. The last tick keeps its
            // full 300 ms although the play ends 270 ms after it starts.
            QCOMPARE(record["delayMs"].toInt(), 300);
            QCOMPARE(record["file"].toString(), QString::number(k) + ".png");
        }
    }

    // A time at or past the end fails that file alone, naming the time; nothing of it is written.
    void timePastTheEnd()
    {
        QTemporaryDir dir;
        QVERIFY(timedGif().save(dir.filePath("t.gif").toStdString()));
        // One frame of 2000 ms: 200 and 1170 ms both lie inside it, so the same options that fail
        // t.gif give a single file here.
        QVERIFY(GifBuilder(4, 2)
                    .globalPalette(kColours)
                    .frame([] {
                        auto frame = solidFrame(0, 0, 4, 2, 5);
                        frame.delayCs = 200;
                        return frame;
                    }())
                    .build()
                    .save(dir.filePath("long.gif").toStdString()));
        // The failing file comes first, so the output of the second shows that the run went on.
        const Run run
            = cli({"split", "-o", dir.path(), "--at", "0.2,1170ms", dir.filePath("t.gif"), dir.filePath("long.gif")});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(dir.filePath("t.gif")
                                  + ": --at: the time 1170ms is at or past the end (the "
                                    "animation lasts 1.17 s)"),
                 qPrintable(run.err));
        // 0.2 s is a valid time in t.gif, yet not even its folder exists: one bad time stops the
        // file before its first frame is written.
        QVERIFY(!QFileInfo::exists(dir.filePath("Split-t.gif")));
        QCOMPARE(filesAndColours(dir.filePath("Split-long.gif")), QStringList{"0.png:5"});
    }

    // Combinations without a meaning and values that do not parse are usage errors; nothing is written.
    void usageErrors_data()
    {
        // The message is a fragment that has to occur somewhere in the error output.
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("message");
        QTest::newRow("at and frames") << QStringList{"--at", "1", "--frames", "0"} << "--at and --frames both";
        QTest::newRow("fps and frames") << QStringList{"--fps", "2", "--frames", "0"} << "--fps and --frames both";
        QTest::newRow("fps and at") << QStringList{"--fps", "2", "--at", "0"} << "--fps and --at both";
        QTest::newRow("every and at") << QStringList{"--every", "2", "--at", "0"} << "--every thins";
        QTest::newRow("every and fps") << QStringList{"--every", "2", "--fps", "2"} << "--every and --fps both";
        QTest::newRow("unique and fps") << QStringList{"--unique", "--fps", "2"} << "--unique would leave out";
        QTest::newRow("fps names one file") << QStringList{"--fps", "2", "--name", "a.png"} << "--name: the name holds";
        QTest::newRow("two times, one name") << QStringList{"--at", "0,1", "--name", "a.png"} << "--name: the name";
        QTest::newRow("every 0") << QStringList{"--every", "0"} << "--every: '0' is not a frame step";
        // "-1" stands as a word of its own and must still be read as the value of --at, not as
        // another option.
        QTest::newRow("negative time") << QStringList{"--at", "-1"} << "--at: '-1' is not a time";
        QTest::newRow("time in hours") << QStringList{"--at", "1h"} << "--at: '1h' is not a time";
        QTest::newRow("empty time") << QStringList{"--at", "1,"} << "--at: '1,' has an empty item";
        // 0 is a readable rate refused for its value, while 1/0 on the next row is refused as no
        // rate at all, hence the two texts.
        QTest::newRow("rate 0") << QStringList{"--fps", "0"} << "--fps: the rate '0' is not above 0";
        QTest::newRow("rate over 0") << QStringList{"--fps", "1/0"} << "--fps: '1/0' is not a rate";
        QTest::newRow("rate of words") << QStringList{"--fps=pal"} << "--fps: 'pal' is not a rate";
    }

    void usageErrors()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(timedGif().save(dir.filePath("t.gif").toStdString()));
        // The output folder does not exist beforehand, so its absence afterwards proves that
        // nothing was created.
        const Run run
            = cli(QStringList{"split", "-o", dir.filePath("out")} + options + QStringList{dir.filePath("t.gif")});
        // Status 2 marks a command line that is refused; a file that fails during the run gives 1,
        // as in timePastTheEnd().
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QVERIFY(!QFileInfo::exists(dir.filePath("out")));
    }
};

// Makes a main() with QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCliFrameTimes)
#include "TestCliFrameTimes.moc"
