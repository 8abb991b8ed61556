// SPDX-License-Identifier: MIT
#include "CliRun.h"
#include "encode/PngEncoder.h"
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
using fc::test::frameWith;
using fc::test::GifBuilder;
using fc::test::GifBytes;
using fc::test::GifFrame;
using fc::test::readJson;
using fc::test::Run;
using fc::test::solidFrame;

namespace {

// Checks join by going through real files: input frames are made, joined into a GIF, APNG or WebP,
// and the result is split again so that pixels, delays and loop counts can be compared with what
// went in. Input is either the folder of a split with --manifest or a list of PNG files made by
// richFrame() and savePng(). The failure slots check the other side: the exit status, the message,
// and that an output file which existed before keeps its bytes. Each slot that writes files works
// in its own temporary folder.
const std::vector<std::uint32_t> kColours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF};

/**
 * Clear pixels, a patch cleared after it is shown (its pixels go clear in the next frame), a repeat (frame 3 draws
 * what is there), delays of 0 and 1 cs (played as 100 ms) and a loop count of 2.
 */
GifBytes sourceGif()
{
    // Pixels 3, 10 and 17 get index 5, the clear one. i % 5 stays within 0 to 4, so no other pixel
    // becomes clear by accident.
    GifFrame first;
    first.width = 6;
    first.height = 4;
    for (int i = 0; i < 24; ++i)
        first.pixels.push_back(std::uint8_t(i % 7 == 3 ? 5 : i % 5));
    // The numbers after the frame in frameWith() are the delay in cs, the disposal and the clear
    // index. Frame 1 has disposal 2, so its 3 x 2 patch is clear again in frame 2. Frame 3 paints
    // colour 3 on a pixel where frame 2 already put colour 3, which makes it a repeat that join
    // must not drop.
    return GifBuilder(6, 4)
        .globalPalette(kColours)
        .loop(2)
        .frame(frameWith(first, 0, 1, 5))
        .frame(frameWith(solidFrame(1, 1, 3, 2, 2), 1, 2))
        .frame(frameWith(solidFrame(4, 0, 2, 2, 3), 7, 1))
        .frame(frameWith(solidFrame(4, 0, 1, 1, 3), 12, 1))
        .frame(frameWith(solidFrame(0, 0, 6, 4, 4), 500))
        .build();
}

/** A frame of many colours and partial alpha, `seed` varying it. */
std::vector<std::uint8_t> richFrame(int seed)
{
    // Four bytes a pixel for 32 x 24 pixels, the size that pngFiles() passes to savePng().
    std::vector<std::uint8_t> rgba(32 * 24 * 4);
    for (std::size_t p = 0; p < 32 * 24; ++p) {
        // The casts wrap at 256. Two pixels share a red value when they are 256 or 512 apart, and
        // then their green differs by about 85 or 170, so the 768 pixels have 768 different
        // colours, too many for a GIF palette. The seed shifts red and green; blue and alpha stay
        // the same.
        rgba[p * 4] = std::uint8_t(p * 7 + seed);
        rgba[p * 4 + 1] = std::uint8_t(p / 3 + seed * 5);
        rgba[p * 4 + 2] = std::uint8_t(p * 13);
        // Pixel 0 is clear, pixel 1 half transparent, pixels 2 to 4 opaque, and so on. The value
        // 128 matters for the GIF rows, as a GIF pixel is either clear or opaque.
        rgba[p * 4 + 3] = std::uint8_t(p % 5 == 0 ? 0 : p % 5 == 1 ? 128 : 255);
    }
    return rgba;
}

// `rgba` must hold width * height * 4 bytes, because the view handed to the encoder carries no
// length. False stands for a failed encoding, a file that does not open, or a short write; an
// existing file is replaced.
bool savePng(const QString& file, std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba)
{
    std::vector<std::uint8_t> png;
    std::string error;
    if (!fc::encodePng(fc::FrameView{width, height, rgba.data()}, png, error))
        return false;
    QFile out(file);
    return out.open(QIODevice::WriteOnly)
        && out.write(reinterpret_cast<const char*>(png.data()), qint64(png.size())) == qint64(png.size());
}

// A file that cannot be opened gives an empty array. failures() compares with a text that is not
// empty, so such a file cannot pass as unchanged.
QByteArray bytesOf(const QString& file)
{
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

} // namespace

// The split runs that prepare or read back files are checked for status 0 first, so a failure
// there is not mistaken for one of join.
class TestCliJoin : public QObject
{
    Q_OBJECT

private slots:
    // split --manifest, join, split again: the same frames, delays and plays, in every format.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("delayKey"); // what the second split must give back
        QTest::addColumn<int>("loopCount"); // the second split's (the source GIF's is 2: three plays)
        QTest::addColumn<QStringList>("selection");
        // GIF to GIF compares the raw delays, so 0 and 1 cs must come back as 0 and 1, not as the
        // 100 ms they play.
        QTest::newRow("gif") << "a.gif"
                             << "delayCs" << 2 << QStringList();
        // Here the played time is compared, and the loop count of 2 has to come back as 3 plays.
        QTest::newRow("apng") << "a.png"
                              << "durationMs" << 3 << QStringList();
        // The ending .apng selects the same format as .png.
        QTest::newRow("apng named so") << "a.apng"
                                       << "durationMs" << 3 << QStringList();
        QTest::newRow("webp") << "a.webp"
                              << "durationMs" << 3 << QStringList();
        // libwebp writes one frame as a still picture, which holds no delay.
        QTest::newRow("webp of one frame") << "a.webp"
                                           << "durationMs" << 3 << QStringList{"--frames", "-1"};
        // --frames -1 takes the last frame, the one of 500 cs, so a delay lost on the way cannot
        // look like the 100 ms of a very short one.
        QTest::newRow("apng of one frame") << "a.png"
                                           << "durationMs" << 3 << QStringList{"--frames", "-1"};
    }

    void roundTrip()
    {
        QFETCH(QString, out);
        QFETCH(QString, delayKey);
        QFETCH(int, loopCount);
        QFETCH(QStringList, selection);
        QTemporaryDir dir;
        QVERIFY(sourceGif().save(dir.filePath("s.gif").toStdString()));
        // `selection` limits this first split alone. What it wrote is the reference for the
        // comparisons below.
        QCOMPARE(cli(QStringList{"split", "-q", "--manifest", "-o", dir.filePath("one")} + selection
                     + QStringList{dir.filePath("s.gif")})
                     .status,
                 0);
        // The folder is the input and neither --delay nor --loop is given, so delays and loop
        // count have to come from its frames.json.
        const Run join = cli({"join", "-o", dir.filePath(out), dir.filePath("one/Split-s.gif")});
        QVERIFY2(join.status == 0, qPrintable(join.err));
        // Silence is expected for GIF too: the frames have at most six colours and no partial
        // alpha, so none needs quantizing.
        QVERIFY2(join.err.isEmpty(), qPrintable(join.err));
        QCOMPARE(cli({"split", "-q", "--manifest", "-o", dir.filePath("two"), dir.filePath(out)}).status, 0);

        const QJsonObject first = readJson(dir.filePath("one/Split-s.gif/frames.json"));
        const QJsonObject second = readJson(dir.filePath("two/Split-" + out + "/frames.json"));
        QCOMPARE(second["loopCount"].toInt(), loopCount);
        const QJsonArray a = first["frames"].toArray();
        const QJsonArray b = second["frames"].toArray();
        // Equal sizes make the indexing in the loop valid and show that the repeated frame was not
        // merged.
        QCOMPARE(b.size(), a.size());
        for (int k = 0; k < a.size(); ++k) {
            QCOMPARE(b[k][delayKey].toInt(), a[k][delayKey].toInt());
            // File names are taken from the records, since they can differ: with --frames -1 the
            // first split writes 4.png and the second 0.png.
            const auto before = fc::test::readPng(dir.filePath("one/Split-s.gif/") + a[k]["file"].toString());
            const auto after = fc::test::readPng(dir.filePath("two/Split-" + out + "/") + b[k]["file"].toString());
            QVERIFY(before.ok && after.ok);
            // Decoded pixels are compared, not file bytes, as the same picture can be encoded in
            // different ways.
            QVERIFY2(before.rgba == after.rgba, qPrintable(QString("frame %1").arg(k)));
        }
    }

    // PNG files in the order given, with --delay and --loop: exact in APNG and WebP, whatever their colours; GIF
    // quantizes the frames that do not fit and names those that changed.
    void pngFiles_data()
    {
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("warning");
        QTest::newRow("apng") << "a.png" << QString();
        QTest::newRow("webp") << "a.webp" << QString();
        // Frames 0, 1 and 3 come from richFrame(); frame 2 fits a palette and must not be listed.
        // Neighbours are joined into a range, hence "0-1, 3".
        QTest::newRow("gif") << "a.gif"
                             << "a.gif: 3 of 4 frames had more than 256 colours or partial transparency and were "
                                "quantized (libimagequant), so they differ from the input: 0-1, 3";
    }

    void pngFiles()
    {
        QFETCH(QString, out);
        QFETCH(QString, warning);
        QTemporaryDir dir;
        // Frame 1 repeats frame 0; frame 2 has 2 colours.
        const std::vector<std::vector<std::uint8_t>> frames
            = {richFrame(0), richFrame(0), std::vector<std::uint8_t>(32 * 24 * 4, 255), richFrame(9)};
        // The input files are appended in the loop below, and their order on the command line is
        // the order of the frames.
        QStringList args{"join", "-o", dir.filePath(out), "--delay", "70", "--loop", "4"};
        for (std::size_t k = 0; k < frames.size(); ++k) {
            auto frame = frames[k];
            // Frame 2 starts as opaque white. Taking red out of its first 384 pixels makes them
            // cyan, which gives the two colours.
            if (k == 2)
                for (std::size_t p = 0; p < 32 * 24 / 2; ++p)
                    frame[p * 4] = 0;
            QVERIFY(savePng(dir.filePath(QString("in%1.png").arg(k)), 32, 24, frame));
            args << dir.filePath(QString("in%1.png").arg(k));
        }
        const Run join = cli(args);
        QVERIFY2(join.status == 0, qPrintable(join.err));
        if (warning.isEmpty())
            QVERIFY2(join.err.isEmpty(), qPrintable(join.err));
        else
            QVERIFY2(join.err.contains(warning), qPrintable(join.err));

        QCOMPARE(cli({"split", "-q", "--manifest", "-o", dir.path(), dir.filePath(out)}).status, 0);
        const QJsonObject manifest = readJson(dir.filePath("Split-" + out + "/frames.json"));
        // A GIF stores the repeats after the first play, so --loop 4 reads back as 3; the other
        // formats store the 4 plays.
        QCOMPARE(manifest["loopCount"].toInt(), out.endsWith(".gif") ? 3 : 4);
        const QJsonArray records = manifest["frames"].toArray();
        // Frame 1 equals frame 0 and must still be a frame of its own.
        QCOMPARE(records.size(), 4);
        for (int k = 0; k < 4; ++k) {
            // 70 ms is 7 cs, which the GIF delay unit holds without rounding.
            QCOMPARE(records[k]["durationMs"].toInt(), 70);
            const auto in = fc::test::readPng(dir.filePath(QString("in%1.png").arg(k)));
            const auto got = fc::test::readPng(dir.filePath("Split-" + out + "/" + records[k]["file"].toString()));
            QVERIFY(in.ok && got.ok);
            // A GIF keeps the frames that fit it.
            const bool exact = !out.endsWith(".gif") || k == 2;
            // This works in both directions: frames 0, 1 and 3 of the GIF must differ from the
            // input, so the warning is also checked for naming frames that did change.
            QCOMPARE(in.rgba == got.rgba, exact);
        }
    }

    // Bad input fails with the reason and leaves OUT as it was: missing or absent.
    void failures_data()
    {
        // An empty manifest column leaves the folder as split wrote it, "remove NAME" deletes one
        // file from it, and other text becomes the new frames.json.
        QTest::addColumn<QString>("input"); // "frames" for the split folder, or PNG files as "a.png b.png"
        QTest::addColumn<QString>("manifest"); // replaces frames.json when set
        QTest::addColumn<QString>("reason");
        // in0.png is 6 x 4 and comes first, so small.png is the file that gets the blame.
        QTest::newRow("different sizes") << "in0.png small.png" << QString() << "small.png: its size (3 x 2) differs";
        QTest::newRow("missing file") << "in0.png gone.png" << QString() << "gone.png:";
        QTest::newRow("frame gone from the folder") << "frames" << QString("remove 2.png") << "2.png:";
        QTest::newRow("foreign frames.json")
            << "frames" << QString(R"({"program": "other", "version": 1, "frames": [{"file": "0.png"}]})")
            << "frames.json was not written by framecleave-cli split --manifest";
        // Text that breaks off must give the same kind of message as JSON from another program.
        QTest::newRow("not JSON") << "frames" << QString("{\"program\": ") << "was not written by framecleave-cli";
        // The entry has a valid program and version, so the ".." in the file name is the sole
        // reason to refuse it.
        QTest::newRow("frame outside the folder")
            << "frames"
            << QString(
                   R"({"program": "framecleave-cli", "version": 1, "frames": [{"file": "../x.png", "delayMs": 5}]})")
            << "a frame's file outside the folder";
        QTest::newRow("no frames.json") << "frames" << QString("remove frames.json") << "frames.json:";
    }

    void failures()
    {
        QFETCH(QString, input);
        QFETCH(QString, manifest);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(sourceGif().save(dir.filePath("s.gif").toStdString()));
        QCOMPARE(cli({"split", "-q", "--manifest", "-o", dir.path(), dir.filePath("s.gif")}).status, 0);
        const QString folder = dir.filePath("Split-s.gif");
        // The copy is taken before the folder is changed, so in0.png is valid in each row.
        QVERIFY(QFile::copy(folder + "/0.png", dir.filePath("in0.png")));
        // 3 x 2 pixels of 4 bytes make 24.
        QVERIFY(savePng(dir.filePath("small.png"), 3, 2, std::vector<std::uint8_t>(24, 9)));
        // "remove " has 7 characters; mid(7) is the file name after it.
        if (manifest.startsWith("remove "))
            QVERIFY(QFile::remove(folder + "/" + manifest.mid(7)));
        else if (!manifest.isEmpty()) {
            QFile file(folder + "/frames.json");
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(manifest.toUtf8());
        }
        QStringList inputs;
        // Names are separated by one space, so a test file name must not contain one.
        for (const QString& name : input.split(' '))
            inputs << (name == "frames" ? folder : dir.filePath(name));

        // One output that does not exist and two that do, spread over GIF, APNG and WebP, since
        // each format must leave the target alone on failure.
        for (const QString out : {"new.gif", "old.png", "old.webp"}) {
            const bool existed = out.startsWith("old");
            if (existed) {
                QFile file(dir.filePath(out));
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("earlier");
            }
            const Run run = cli(QStringList{"join", "-o", dir.filePath(out)} + inputs);
            QCOMPARE(run.status, 1);
            QVERIFY2(run.err.contains(reason), qPrintable(run.err));
            // With PNG files as input the message has to begin with the program and the output
            // path; rows that join the folder are exempt.
            QVERIFY2(run.err.startsWith("framecleave-cli: " + dir.filePath(out) + ": ") || input == "frames",
                     qPrintable(run.err));
            QCOMPARE(QFileInfo::exists(dir.filePath(out)), existed);
            if (existed)
                QCOMPARE(bytesOf(dir.filePath(out)), QByteArray("earlier"));
            // Looks for remains of a half-written output. QDir::Hidden is needed, as names that
            // begin with a dot are otherwise left out of the list.
            QCOMPARE(QDir(dir.path()).entryList({"*.tmp*", ".*"}, QDir::Files | QDir::Hidden), QStringList());
        }
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("no output") << QStringList{"a.png"} << "join needs -o OUT";
        // The format follows from the ending of the output name, so an unknown ending is an error
        // of the command line.
        QTest::newRow("unknown format") << QStringList{"-o", "a.mp4", "a.png"} << "-o: 'a.mp4' ends in none of";
        QTest::newRow("no input") << QStringList{"-o", "a.gif"} << "join needs a folder";
        QTest::newRow("delay") << QStringList{"-o", "a.gif", "--delay", "fast", "a.png"} << "--delay: 'fast' is not";
        QTest::newRow("loop") << QStringList{"-o", "a.gif", "--loop=-1", "a.png"} << "--loop: '-1' is not";
    }

    // No folder is prepared and a.png is not created here: status 2 instead of 1 shows that the
    // arguments are judged before an unreadable input counts.
    void usageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const Run run = cli(QStringList{"join"} + args);
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
    }
};

// Needs no display, as it sets up a QCoreApplication. The moc output must be included in this same
// file because the class is declared here.
QTEST_GUILESS_MAIN(TestCliJoin)
#include "TestCliJoin.moc"
