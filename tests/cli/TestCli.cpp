// SPDX-License-Identifier: MIT
#include "CliRun.h"
#include "cli/Cli.h"
#include "imaging/TGPImage.h"
#include "support/AnimBuilders.h"
#include "support/BrokenFrames.h"
#include "support/GifBuilder.h"
#include "support/ReadPng.h"
#include "support/TestData.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using fc::test::GifBuilder;
using fc::test::GifFrame;
using fc::test::solidFrame;

namespace {

// Runs the command line and checks its exit status, both output streams and the files it leaves on
// disk. Most tests call it in this process through cli(). Those that need resource limits, signals
// or a terminal start the built program with QProcess instead. Each test makes its own input in a
// QTemporaryDir, and a slot ending in _data fills the rows that its partner reads with QFETCH
// under the same column names. A colour's position in this table is the pixel value sampleGif()
// writes and the number solidColour() gives back. Only the stop request outlives a run in this
// process, so the test that sets it must clear it again.
const std::vector<std::uint32_t> kColours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF};

/** Frame k solid colour k; frame 1 a 2x2 patch at (1,1) with a transparent colour, disposal 2, delay 7. */
fc::test::GifBytes sampleGif(int frameCount)
{
    // Frame k uses k as its palette index, so frameCount must not exceed the six colours of
    // kColours. The canvas size of 6 x 4 is repeated in solidColour() and in the checks of
    // infoJson(), and has to change together with them.
    GifBuilder builder(6, 4);
    builder.globalPalette(kColours).loop(3);
    for (int k = 0; k < frameCount; ++k) {
        GifFrame frame = k == 1 ? solidFrame(1, 1, 2, 2, 1) : solidFrame(0, 0, 6, 4, static_cast<std::uint8_t>(k));
        frame.delayCs = k == 1 ? 7 : 10;
        // The patch is filled with index 1 while index 5 is the transparent one, so its four
        // pixels stay opaque. The transparent index is there to be reported by info, not to change
        // the picture.
        if (k == 1) {
            frame.disposal = 2;
            frame.transparentIndex = 5;
        }
        builder.frame(frame);
    }
    return builder.build();
}

using fc::test::cli;
using fc::test::Run;

/** An APNG of `frames` 1x1 frames, each with its own fcTL and fdAT: a large frame count in few bytes a frame. */
bool writeTinyFrameApng(const QString& file, std::uint32_t frames)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    // PNG stores its numbers with the highest byte first: 1000000 is 0x000F4240 and is appended as
    // 00 0F 42 40.
    const auto be32 = [](QByteArray& to, std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            to.append(char((value >> shift) & 0xFF));
    };
    // A chunk's length field counts the data alone, while its CRC covers the type and the data.
    // That is why the two are joined in `typed` before crc32() runs, and why the length is taken
    // from `data`.
    const auto chunk = [&](const char* type, const QByteArray& data) {
        be32(bytes, std::uint32_t(data.size()));
        const QByteArray typed = QByteArray(type, 4) + data;
        bytes += typed;
        be32(bytes, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))));
    };
    QByteArray header;
    for (const std::uint32_t value : {1u, 1u})
        be32(header, value);
    // The explicit length is needed because the literal holds zero bytes, at which a plain C
    // string would end. The header says 8 bits per channel in RGBA, which the pixel data below has
    // to match: one filter byte and four channel bytes.
    header += QByteArray("\x08\x06\x00\x00\x00", 5);
    chunk("IHDR", header);
    QByteArray control;
    // acTL holds the frame count and then the number of plays, where 0 means looping without end.
    // The count has to equal the number of fcTL chunks written by the loop below.
    be32(control, frames);
    be32(control, 0);
    chunk("acTL", control);
    const QByteArray pixel = qCompress(QByteArray("\x00\xff\x00\x00\xff", 5)).mid(4); // the zlib stream alone
    // fcTL and fdAT chunks share one running number, and IDAT has none. Frame 0 takes 0 for its
    // fcTL, frame 1 takes 1 and 2, frame 2 takes 3 and 4, so a gap or a swapped order would make
    // the file invalid.
    std::uint32_t sequence = 0;
    for (std::uint32_t i = 0; i < frames; ++i) {
        QByteArray fctl;
        for (const std::uint32_t value : {sequence++, 1u, 1u, 0u, 0u})
            be32(fctl, value);
        fctl += QByteArray("\x00\x01\x00\x0a\x00\x00", 6); // 1/10 s, no disposal, source
        chunk("fcTL", fctl);
        QByteArray data;
        if (i > 0)
            be32(data, sequence++);
        chunk(i == 0 ? "IDAT" : "fdAT", data + pixel);
        // The buffer is written out whenever it passes 1 MiB, so memory use stays small whatever
        // the frame count. What remains after the last frame goes out with IEND at the end.
        if (bytes.size() > (1 << 20)) {
            if (out.write(bytes) != bytes.size())
                return false;
            bytes.clear();
        }
    }
    chunk("IEND", QByteArray());
    return out.write(bytes) == bytes.size();
}

/** The bytes a JSON string stands for, each \udcXX escape (a lone surrogate) giving back the byte XX. */
std::string escapedBytes(const QString& text)
{
    std::string bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // A code unit in this range is taken as a single byte: 0xDCE9 gives 0xE9. It cannot be the
        // second half of a proper pair here, because the next branch consumes both halves when it
        // meets the high one, moving `i` on inside mid().
        if (unit >= 0xDC80 && unit <= 0xDCFF)
            bytes += char(unit - 0xDC00);
        else if (QChar::isHighSurrogate(unit) && i + 1 < text.size())
            bytes += QString(text.mid(i++, 2)).toStdString();
        else
            bytes += QString(QChar(unit)).toStdString();
    }
    return bytes;
}

// Lists visible files only, so temporary files starting with a dot are not counted. The order is
// that of text, with "10.png" before "2.png", which matters to a caller that compares names of ten
// or more frames. A folder that does not exist gives an empty list.
QStringList pngsIn(const QString& folder)
{
    QStringList list = QDir(folder).entryList({"*.png"}, QDir::Files);
    list.sort();
    return list;
}

/** Temporary files (".<name>.<suffix>") left anywhere under `folder`; links are not followed. */
QStringList leftovers(const QString& folder)
{
    QStringList found;
    // Hidden is essential, since the names looked for start with a dot and would otherwise be
    // skipped. Any dotted name counts as a leftover, so a test that calls this must not give its
    // own files such names.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName().startsWith('.'))
            found << path;
    }
    return found;
}

/** 64x64 frames of noise: each one's PNG is several KiB, past a small file-size limit. */
fc::test::GifBytes noiseGif(int frameCount)
{
    std::vector<std::uint32_t> palette;
    // The product passes 24 bits for the last two entries, so it is masked: 255 * 0x010305 is
    // 0x10201FB and becomes 0x0201FB.
    for (std::uint32_t i = 0; i < 256; ++i)
        palette.push_back(i * 0x010305u & 0xFFFFFFu);
    GifBuilder builder(64, 64);
    builder.globalPalette(palette);
    // A fixed seed makes the noise the same on every run, and carrying it from frame to frame
    // makes the pictures differ from one another.
    std::uint32_t seed = 12345;
    for (int k = 0; k < frameCount; ++k) {
        GifFrame frame = solidFrame(0, 0, 64, 64, 0);
        for (auto& index : frame.pixels) {
            // The multiplication wraps at 32 bits on purpose. Bits 16 to 23 are used because the
            // low bits of such a generator repeat after short periods, and repeated pixels would
            // compress well enough to slip under the file-size limit.
            seed = seed * 1103515245u + 12345u;
            index = static_cast<std::uint8_t>(seed >> 16);
        }
        builder.frame(frame);
    }
    return builder.build();
}

// Root passes folder permission checks, so the cases that depend on a locked folder would not fail
// for it and have to be skipped.
bool isRoot()
{
    return ::geteuid() == 0;
}

/** The colour index of a solid written frame; -1 otherwise. */
int solidColour(const QString& file)
{
    // Fits frames that cover the whole canvas of sampleGif(). Its frame 1 is a patch drawn over
    // frame 0, so that picture holds two colours and gives -1.
    return fc::test::solidColourIndex(file, 6, 4, kColours);
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private slots:
    // Each message is a fragment that stderr must contain, not the whole line. The rows name files
    // such as a.gif that need not exist, because the arguments have to be refused before a file is
    // opened.
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing") << QStringList{} << "no command given";
        QTest::newRow("unknown command") << QStringList{"explode", "a.gif"} << "unknown command 'explode'";
        QTest::newRow("unknown option") << QStringList{"split", "-x", "a.gif"} << "unknown option '-x'";
        QTest::newRow("split without files") << QStringList{"split", "-o", "out"} << "at least one FILE";
        QTest::newRow("-o without value") << QStringList{"split", "a.gif", "-o"} << "needs a value";
        QTest::newRow("-j 0") << QStringList{"split", "-j", "0", "a.gif"} << "not a thread count";
        QTest::newRow("-j text") << QStringList{"split", "-jmany", "a.gif"} << "not a thread count";
        QTest::newRow("info option") << QStringList{"info", "--xml", "a.gif"} << "unknown option '--xml'";
        QTest::newRow("info without files") << QStringList{"info", "--json"} << "at least one FILE";
        // The escape byte must come out as the four visible characters \033. Printed raw, it would
        // let an argument send commands to the terminal that shows the error.
        QTest::newRow("control characters") << QStringList{"split", "-\x1b[2J"} << "unknown option '-\\033[2J'";
    }

    void usageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const Run run = cli(args);
        // Status 2 is for a command line that cannot be understood, as against 1 for a file that
        // fails. The usage text goes to stderr and stdout stays empty, so a program reading the
        // output through a pipe gets nothing it could mistake for a result.
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QVERIFY(run.err.contains("Usage: framecleave-cli split"));
        QVERIFY(run.out.isEmpty());
    }

    void helpAndVersion()
    {
        // Help is the reverse of a usage error: status 0, text on stdout, nothing on stderr. The
        // second case shows that --help wins over the rule that split needs at least one FILE.
        for (const QStringList& args : {QStringList{"--help"}, QStringList{"split", "--help"}, QStringList{"-h"}}) {
            const Run run = cli(args);
            QCOMPARE(run.status, 0);
            QVERIFY(run.out.contains("Usage: framecleave-cli split [-o DIR] [-j N] [-q] [SPLIT-OPTION...] FILE..."));
            QVERIFY(run.err.isEmpty());
        }
        const Run version = cli({"--version"});
        QCOMPARE(version.status, 0);
        // The version is spelled out here, in infoJson() and in millionFramesUnderAGibibyte(), so
        // raising it means changing all three.
        QCOMPARE(version.out, QString("framecleave-cli 1.3.1.4\n"));
    }

    void infoJson()
    {
        QTemporaryDir dir;
        QVERIFY(sampleGif(3).save(dir.filePath("s.gif").toStdString()));
        const Run run = cli({"info", "--json", dir.filePath("s.gif")});
        QCOMPARE(run.status, 0);
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        QCOMPARE(document["version"].toString(), QString("1.3.1.4"));
        const QJsonObject file = document["files"][0].toObject();
        QCOMPARE(file["file"].toString(), dir.filePath("s.gif"));
        QCOMPARE(file["canvas"]["width"].toInt(), 6);
        QCOMPARE(file["canvas"]["height"].toInt(), 4);
        QCOMPARE(file["frameCount"].toInt(), 3);
        QCOMPARE(file["loopCount"].toInt(), 3);
        // isNull() is false for a key that does not exist, so this also checks that "damage" is
        // present and written as null for an undamaged file.
        QVERIFY(file["damage"].isNull());
        const QJsonArray frames = file["frames"].toArray();
        QCOMPARE(frames.size(), 3);
        const QJsonObject patch = frames[1].toObject();
        QCOMPARE(patch["delayCs"].toInt(), 7);
        QCOMPARE(patch["disposal"].toInt(), 2);
        QCOMPARE(patch["disposalName"].toString(), QString("background"));
        QCOMPARE(patch["left"].toInt(), 1);
        QCOMPARE(patch["top"].toInt(), 1);
        QCOMPARE(patch["width"].toInt(), 2);
        QCOMPARE(patch["transparentIndex"].toInt(), 5);
        // No transparent colour has to be null and not 0, because 0 is a valid palette index.
        QVERIFY(frames[0]["transparentIndex"].isNull());
        QCOMPARE(frames[2]["delayCs"].toInt(), 10);
    }

    // info --json streams: a million frames (67 MB of APNG) are described in full under a 1 GiB address space.
    void millionFramesUnderAGibibyte()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizer's shadow memory does not live under an address-space limit");
#endif
        QTemporaryDir dir;
        const QString file = dir.filePath("million.png");
        QVERIFY(writeTinyFrameApng(file, 1000000));
        QProcess process;
        process.setChildProcessModifier([] {
            const rlimit limit{rlim_t(1) << 30, rlim_t(1) << 30};
            ::setrlimit(RLIMIT_AS, &limit);
        });
        process.start(QStringLiteral(FC_CLI_PATH), {"info", "--json", file});
        QVERIFY(process.waitForStarted());
        // About 500 MB of text: counted and let go as it comes, its head and tail kept.
        QByteArray head;
        QByteArray tail;
        qint64 total = 0;
        for (;;) {
            const bool more = process.waitForReadyRead(-1);
            const QByteArray piece = process.readAllStandardOutput();
            total += piece.size();
            if (head.size() < 4096)
                head += piece.left(4096 - head.size());
            tail = (tail + piece).right(4096);
            if (!more && process.state() == QProcess::NotRunning)
                break;
        }
        QVERIFY(process.state() == QProcess::NotRunning || process.waitForFinished(-1));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        QVERIFY2(head.contains("\"frameCount\": 1000000,"), head.constData());
        QVERIFY2(tail.contains("\"index\": 999999,"), tail.constData());
        QVERIFY(tail.endsWith("\"version\": \"1.3.1.4\"\n}\n"));
        QVERIFY(total > 1000000LL * 300);
    }

    // info decodes what split decodes and words the damage alike; a file of which no frame decodes fails in both,
    // and split writes nothing of it.
    void infoAndSplitAgree_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("anyDecodes");
        // Frame indices count from 0, so the first set breaks only the last of the three frames
        // and the second breaks them all. The size of the set then decides the row's name and
        // whether any frame is expected to decode.
        for (const auto& broken : {std::vector<std::size_t>{2}, std::vector<std::size_t>{0, 1, 2}}) {
            for (const auto& [format, file] : fc::test::filesWithBrokenFrames(broken)) {
                const QString name = QString(broken.size() == 1 ? "last-broken." : "all-broken.") + format.c_str();
                QTest::newRow(qPrintable(name))
                    << name << QByteArray(reinterpret_cast<const char*>(file.data()), qsizetype(file.size()))
                    << (broken.size() == 1);
            }
        }
    }

    void infoAndSplitAgree()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, anyDecodes);
        QTemporaryDir dir;
        const QString file = dir.filePath(name);
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
        // Closing flushes the bytes to disk. Without it the runs below could read a file cut short
        // and report damage the test did not plan.
        out.close();
        const Run info = cli({"info", "--json", file});
        const Run split = cli({"split", "--manifest", "-o", dir.path(), file});
        const QJsonObject record = QJsonDocument::fromJson(info.out.toUtf8())["files"][0].toObject();
        // The wording info gives becomes the yardstick: the warnings of both commands and the
        // manifest are compared with it, so the texts cannot drift apart unseen.
        const QString damage = record["damage"].toString();
        QVERIFY2(damage.contains("frame 2"), qPrintable(info.out));
        const QString folder = dir.filePath("Split-" + name);
        if (anyDecodes) {
            // One broken frame beside good ones is a warning and leaves the status at 0. For info
            // the whole of stderr is compared, so a second message would fail the test too.
            QCOMPARE(info.status, 0);
            QCOMPARE(split.status, 0);
            QCOMPARE(info.err, "framecleave-cli: warning: " + file + ": damaged file (" + damage + ")\n");
            QVERIFY2(split.err.contains("damaged file, every frame that decodes was written (" + damage + ")"),
                     qPrintable(split.err));
            QFile manifest(folder + "/frames.json");
            QVERIFY(manifest.open(QIODevice::ReadOnly));
            QCOMPARE(QJsonDocument::fromJson(manifest.readAll())["damage"].toString(), damage);
        } else {
            // With no frame to show, the damage becomes the reason for failing. Both commands must
            // print exactly this one line, and split must not even create its folder.
            const QString failure = file + ": no frame of the file decodes: " + damage + "\n";
            QCOMPARE(info.status, 1);
            QCOMPARE(split.status, 1);
            QCOMPARE(info.err, "framecleave-cli: " + failure);
            QCOMPARE(split.err, "framecleave-cli: " + failure);
            QVERIFY(!QFileInfo::exists(folder));
        }
    }

    // WebP and APNG keep delays longer than 16-bit centiseconds hold: delayCs and holdCs agree with the milliseconds.
    void longDelaysAgree_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<quint32>("delayMs");
        // 655360 ms is 65536 cs, one more than 16 bits can hold. A field of that width would wrap
        // it to 0, which makes this the smallest whole number of centiseconds that shows the
        // fault.
        QTest::newRow("WebP, just past 65535 cs") << "webp" << quint32(655360);
        QTest::newRow("WebP, its longest (2^24 - 1 ms)") << "webp" << quint32(16777215);
        QTest::newRow("APNG, its longest (65535 s)") << "png" << quint32(65535000);
    }

    void longDelaysAgree()
    {
        QFETCH(QString, format);
        QFETCH(quint32, delayMs);
        QTemporaryDir dir;
        fc::test::AnimFrame frame = fc::test::solidAnimFrame(0, 0, 2, 2, 0xFF0000FFu);
        frame.delayMs = delayMs;
        const std::vector<std::uint8_t> bytes
            = format == "webp" ? fc::test::buildWebp(2, 2, {frame}) : fc::test::buildApng(2, 2, {frame, frame}).bytes;
        const QString file = dir.filePath("long." + format);
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())), qint64(bytes.size()));
        out.close();
        // Milliseconds are rounded to the nearest centisecond, with halves going up: 16777215 ms
        // plus 5, divided by 10, is 1677722 cs.
        const qint64 cs = (qint64(delayMs) + 5) / 10;
        const Run info = cli({"info", "--json", file});
        QCOMPARE(info.status, 0);
        const QJsonObject described = QJsonDocument::fromJson(info.out.toUtf8())["files"][0]["frames"][0].toObject();
        QCOMPARE(described["durationMs"].toInteger(), qint64(delayMs));
        QCOMPARE(described["delayCs"].toInteger(), cs);
        QCOMPARE(cli({"split", "--manifest", "-o", dir.path(), file}).status, 0);
        QFile manifest(dir.filePath("Split-long." + format + "/frames.json"));
        QVERIFY(manifest.open(QIODevice::ReadOnly));
        const QJsonObject written = QJsonDocument::fromJson(manifest.readAll())["frames"][0].toObject();
        QCOMPARE(written["delayMs"].toInteger(), qint64(delayMs));
        QCOMPARE(written["delayCs"].toInteger(), cs);
        // The APNG holds the same frame twice, yet its hold has to stay at one delay, because
        // repeats are merged only under --unique.
        QCOMPARE(written["holdCs"].toInteger(), cs);
        QCOMPARE(written["holdMs"].toInteger(), qint64(delayMs));
    }

    // info says what it checked: every frame of an ordinary file, the structure and frame 1 of one whose frames
    // would take too long to compose (300 frames of 4000 x 4000: 2^32 pixels and more).
    void infoSaysWhatItChecked()
    {
        QTemporaryDir dir;
        // The canvas is 16,000,000 pixels, so 300 frames come to 4.8 thousand million, above 2^32,
        // which is about 4.29 thousand million. Each frame stores just one pixel, at (k, k), so
        // the file itself stays small.
        GifBuilder builder(4000, 4000);
        builder.globalPalette({0xFF0000, 0x00FF00});
        for (int k = 0; k < 300; ++k)
            builder.frame(solidFrame(k, k, 1, 1, 1));
        QVERIFY(builder.build().save(dir.filePath("bomb.gif").toStdString()));
        QVERIFY(sampleGif(2).save(dir.filePath("s.gif").toStdString()));
        const Run run = cli({"info", dir.filePath("bomb.gif"), dir.filePath("s.gif")});
        QCOMPARE(run.status, 0);
        // Each line must appear exactly once, and the order check below ties it to its file, since
        // the results follow the order of the arguments.
        QCOMPARE(run.out.count("checked:    the structure and frame 1 only\n"), 1);
        QCOMPARE(run.out.count("checked:    every frame decoded\n"), 1);
        QVERIFY(run.out.indexOf("structure and frame 1") < run.out.indexOf("every frame decoded"));
        // Leaving frames undecoded is only a note and does not change the status. The note counts
        // frames from 1, unlike the indices used in JSON and in file names.
        QCOMPARE(run.err,
                 "framecleave-cli: note: " + dir.filePath("bomb.gif")
                     + ": frames 2 to 300 not decoded (too many pixels to compose); only split can tell "
                       "their damage\n");
    }

    // A second run into a folder another run holds is refused before it writes anything, naming the holder.
    void lockedFolderRefused()
    {
        QTemporaryDir dir;
        QVERIFY(sampleGif(3).save(dir.filePath("a.gif").toStdString()));
        const QString folder = dir.filePath("Split-a.gif");
        QVERIFY(QDir().mkdir(folder));
        // A flock belongs to the open file description, not to the process. The run below opens
        // the folder anew and so meets this lock as a stranger would, although both are in one
        // process.
        const int held = ::open(folder.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(held >= 0 && ::flock(held, LOCK_EX) == 0);
        const Run refused = cli({"split", "--manifest", "-o", dir.path(), dir.filePath("a.gif")});
        ::close(held);
        // The lock is let go before these checks because a failing QCOMPARE leaves the function at
        // once and would keep the descriptor open.
        QCOMPARE(refused.status, 1);
        // The holder named in the message is this test's own process, since it took the lock
        // itself.
        QVERIFY2(refused.err.contains("3 of 3 frames not written (0-2): another split is writing into this folder (")
                     && refused.err.contains("process " + QString::number(::getpid()) + ")"),
                 qPrintable(refused.err));
        // Hidden entries are listed too, so neither a temporary file nor a frames.json may have
        // been made before the refusal.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        // Let go, the folder is free again.
        QCOMPARE(cli({"split", "-o", dir.path(), dir.filePath("a.gif")}).status, 0);
    }

    // A re-split killed (SIGKILL) once it has replaced a frame leaves no frames.json of the run before, which would
    // describe pictures no longer on disk; a manifest there can only be the new run's own, written last.
    void killedReSplitLeavesNoStaleManifest()
    {
        QTemporaryDir dir;
        GifBuilder builder(64, 64);
        std::vector<std::uint32_t> palette;
        for (std::uint32_t i = 0; i < 256; ++i)
            palette.push_back(i * 0x010203u);
        builder.globalPalette(palette);
        for (int k = 0; k < 400; ++k) {
            GifFrame frame = solidFrame(0, 0, 64, 64, 0);
            // The pattern shifts with the frame and with the row, so the pictures differ. Together
            // with the 400 frames this gives the second run enough work to be caught in the
            // middle.
            for (std::size_t p = 0; p < frame.pixels.size(); ++p)
                frame.pixels[p] = std::uint8_t(p * 7 + std::size_t(k) * 13 + p / 64 * k);
            builder.frame(frame);
        }
        const QString gif = dir.filePath("n.gif");
        QVERIFY(builder.build().save(gif.toStdString()));
        QCOMPARE(cli({"split", "-q", "--manifest", "-o", dir.path(), gif}).status, 0);
        const QString first = dir.filePath("Split-n.gif/0.png");
        struct stat before
        {
        };
        QVERIFY(::stat(first.toLocal8Bit().constData(), &before) == 0);

        QProcess process;
        // One thread keeps the run slow enough to interrupt. The new background marks this run's
        // manifest, so it can be told from the first run's.
        process.start(QStringLiteral(FC_CLI_PATH),
                      {"split", "-q", "-j", "1", "--manifest", "--background", "#ff0000", "-o", dir.path(), gif});
        QVERIFY(process.waitForStarted());
        // Until frame 0 is replaced (a new file under its name), then killed at once.
        for (;;) {
            struct stat now
            {
            };
            if (::stat(first.toLocal8Bit().constData(), &now) == 0 && now.st_ino != before.st_ino)
                break;
            // Waits up to a millisecond between looks at the file, and ends the loop if the
            // program finishes first, so a fast machine cannot leave the test spinning for ever.
            if (process.waitForFinished(1))
                break;
        }
        // The program may still finish between this look and the signal, so being alive here does
        // not prove that it was killed. The exit status is checked as well further down.
        const bool killed = process.state() != QProcess::NotRunning;
        if (killed) {
            ::kill(pid_t(process.processId()), SIGKILL);
            QVERIFY(process.waitForFinished(-1));
        }
        QFile manifest(dir.filePath("Split-n.gif/frames.json"));
        // Qt reports death by a signal as CrashExit. In that case no manifest may be left. If the
        // run came to its own end, the manifest must be there and carry the new background, with
        // the alpha ff added to the colour given.
        if (killed && process.exitStatus() == QProcess::CrashExit) {
            QVERIFY2(!manifest.exists(), "the first run's frames.json outlived the frames it describes");
        } else {
            QVERIFY(manifest.open(QIODevice::ReadOnly));
            QCOMPARE(QJsonDocument::fromJson(manifest.readAll())["background"].toString(), QString("#ff0000ff"));
        }
    }

    // Names that are not UTF-8 (from --name or the file's stem) are listed in frames.json byte for byte, as \udcXX
    // escapes: each names its file on disk, and names that differ only there stay different.
    void nonUtf8NamesListedExactly()
    {
        QTemporaryDir dir;
        // A lone 0xE9 is not valid UTF-8. Paths in this test are therefore built as std::string,
        // because a QString would replace the byte and point to another file.
        const std::string stem = "caf\xE9";
        const std::string gifBytes = dir.path().toStdString() + "/" + stem + ".gif";
        QVERIFY(sampleGif(2).save(gifBytes));
        // QTemporaryDir cannot remove names it cannot decode.
        const auto removeAll = qScopeGuard([&] { std::filesystem::remove_all(dir.path().toStdString()); });
        std::vector<std::string> args{
            "split", "-q", "--manifest", "--name", "{stem}\xE8{index}.png", "-o", dir.path().toStdString(), gifBytes};
        // runCli() is called directly and not through cli(), whose arguments are QStrings and
        // could not carry the raw bytes of this name.
        std::ostringstream out;
        std::ostringstream err;
        QCOMPARE(fc::runCli(args, out, err), 0);
        const std::string folder = dir.path().toStdString() + "/Split-" + stem + ".gif";
        std::ifstream manifest(folder + "/frames.json");
        // The extra parentheses around the first iterator are needed, or the line would declare a
        // function instead of reading the file.
        const std::string text((std::istreambuf_iterator<char>(manifest)), {});
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text));
        QCOMPARE(escapedBytes(document["file"].toString()), gifBytes);
        const QJsonArray frames = document["frames"].toArray();
        QCOMPARE(frames.size(), 2);
        for (int i = 0; i < 2; ++i) {
            // Parsing turns each escape into a lone surrogate, and escapedBytes() turns that back
            // into its byte. The result is used as a path below, which proves that the entry leads
            // to a real file.
            const std::string name = escapedBytes(frames[i]["file"].toString());
            QCOMPARE(name, stem + "\xE8" + std::to_string(i) + ".png");
            QVERIFY(std::filesystem::is_regular_file(folder + "/" + name));
        }
    }

    // Each format is told by its content, whatever the name says; info names it, split writes its frames.
    void everyFormat_data()
    {
        QTest::addColumn<QString>("file"); // under tests/data
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("loop"); // -1: none
        QTest::addColumn<QString>("tableHeader");
        QTest::addColumn<QString>("firstRow"); // text the table's first frame row holds
        QTest::addColumn<int>("durationMs"); // of frame 1
        QTest::newRow("GIF") << "browser-choices/disposal-4-to-7.gif"
                             << "GIF" << 6 << -1 << "delay(cs)"
                             << "" << -1;
        // The loop column holds 3 for a given count, 0 in the APNG row and -1 for none, so "no
        // count" is kept apart from a count of 0. A durationMs of -1 means the value is not
        // checked.
        QTest::newRow("WebP") << "browser/webp-loop.webp"
                              << "WebP" << 3 << 3 << "delay(ms)"
                              << "over" << 10;
        QTest::newRow("APNG") << "browser/apng-blend-source.png"
                              << "APNG" << 3 << 0 << "delay(ms)"
                              << "replace" << -1;
        QTest::newRow("PNG without animation") << "browser/png-still.png"
                                               << "PNG" << 1 << -1 << "delay(ms)"
                                               << "" << -1;
    }

    void everyFormat()
    {
        QFETCH(QString, file);
        QFETCH(QString, format);
        QFETCH(int, frames);
        QFETCH(int, loop);
        QFETCH(QString, tableHeader);
        QFETCH(QString, firstRow);
        QFETCH(int, durationMs);
        QTemporaryDir dir;
        // A name that says nothing of the format: only the content decides.
        const QString path = dir.filePath("picture.gif");
        QVERIFY(QFile::copy(fc::test::testData(file), path));

        const Run text = cli({"info", path});
        QCOMPARE(text.status, 0);
        QVERIFY2(text.out.contains("  format:     " + format + "\n"), qPrintable(text.out));
        QVERIFY2(text.out.contains(tableHeader), qPrintable(text.out));
        const QStringList lines = text.out.split('\n');
        // The list's indexOf() wants the pattern to match a whole line, which is why it ends in .*
        // after the column name. A header that is not found gives -1, and the check below also
        // makes sure a row follows before it is read.
        const qsizetype header = lines.indexOf(QRegularExpression("^  frame  delay.*"));
        QVERIFY(header > 0 && header + 1 < lines.size());
        QVERIFY2(lines[header + 1].contains(firstRow), qPrintable(lines[header + 1]));

        const Run json = cli({"info", "--json", path});
        QCOMPARE(json.status, 0);
        const QJsonObject record = QJsonDocument::fromJson(json.out.toUtf8())["files"][0].toObject();
        QCOMPARE(record["format"].toString(), format);
        QCOMPARE(record["frameCount"].toInt(), frames);
        // A null loopCount is mapped to -1 to match the table. Calling toInt() on it directly
        // would give 0 and hide the difference between the two.
        QCOMPARE(record["loopCount"].isNull() ? -1 : record["loopCount"].toInt(), loop);
        if (durationMs >= 0)
            QCOMPARE(record["frames"][1]["durationMs"].toInt(), durationMs);

        const Run split = cli({"split", "-o", dir.filePath("out"), path});
        QCOMPARE(split.status, 0);
        // No manifest was asked for, so the number of files in the folder has to equal the number
        // of frames.
        QCOMPARE(QDir(dir.filePath("out/Split-picture.gif")).entryList(QDir::Files).size(), frames);
    }

    // Text form, and a bad file among good ones: the good one is still shown, the bad one named with its reason.
    void infoTextAndFailure()
    {
        QTemporaryDir dir;
        QVERIFY(sampleGif(2).save(dir.filePath("s.gif").toStdString()));
        // The bad file comes first on purpose: the good one after it can only be shown if the run
        // goes on past a failure. One failed file is enough to make the status 1.
        const Run run = cli({"info", dir.filePath("missing.gif"), dir.filePath("s.gif")});
        QCOMPARE(run.status, 1);
        QVERIFY(run.out.contains("frames:     2"));
        QVERIFY(run.out.contains("loop count: 3"));
        // This is the geometry of frame 1: width and height, then its left and top offsets, as
        // sampleGif() placed it.
        QVERIFY(run.out.contains("2x2+1+1"));
        QVERIFY2(run.err.contains(dir.filePath("missing.gif") + ": file not found"), qPrintable(run.err));
    }

    void splitWritesFiles()
    {
        QTemporaryDir dir;
        QVERIFY(sampleGif(4).save(dir.filePath("a.gif").toStdString()));
        QVERIFY(sampleGif(2).save(dir.filePath("b.c.gif").toStdString()));
        // Neither folder of this path exists yet, so split has to create both levels.
        const QString out = dir.filePath("made/here");
        const Run run = cli({"split", "-j", "2", "-o", out, dir.filePath("a.gif"), dir.filePath("b.c.gif")});
        QCOMPARE(run.status, 0);
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err)); // not a terminal: no progress bar
        QCOMPARE(pngsIn(out + "/Split-a.gif"), (QStringList{"0.png", "1.png", "2.png", "3.png"}));
        // The folder name keeps the whole file name, so the inner dot and the extension of b.c.gif
        // are not cut off.
        QCOMPARE(pngsIn(out + "/Split-b.c.gif"), (QStringList{"0.png", "1.png"}));
        QCOMPARE(solidColour(out + "/Split-a.gif/0.png"), 0);
        // Frame 3 covers the full canvas, so what frames 1 and 2 left behind cannot show through
        // and the picture is of one colour.
        QCOMPARE(solidColour(out + "/Split-a.gif/3.png"), 3);
        QVERIFY(run.out.contains("4 frames written to " + out + "/Split-a.gif"));

        // -q: nothing on stdout either; an existing folder is reused.
        const Run quiet = cli({"split", "-q", "-j1", "--output=" + out, dir.filePath("a.gif")});
        // The quiet run also uses the joined spellings -j1 and --output=DIR, so the parser is
        // tested with values attached to their options.
        QCOMPARE(quiet.status, 0);
        QVERIFY(quiet.out.isEmpty());
        QVERIFY(quiet.err.isEmpty());
    }

    void splitFailures()
    {
        QTemporaryDir dir;
        QVERIFY(sampleGif(3).save(dir.filePath("good.gif").toStdString()));
        QFile text(dir.filePath("text.gif"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("plain words");
        text.close();
        const fc::test::GifBytes gif = sampleGif(3);
        QVERIFY(gif.truncated(gif.dataOffset[2] + 2).save(dir.filePath("cut.gif").toStdString()));
        // A plain file already bears the name of the folder that blocked.gif would need, so that
        // folder cannot be made and both of its frames are lost.
        QFile blocker(dir.filePath("Split-blocked.gif"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(sampleGif(2).save(dir.filePath("blocked.gif").toStdString()));

        const Run run = cli({"split", "-o", dir.path(), dir.filePath("text.gif"), dir.filePath("good.gif"),
                             dir.filePath("cut.gif"), dir.filePath("blocked.gif")});
        // The status is 1 because of text.gif and blocked.gif. The damage in cut.gif is only a
        // warning, and good.gif is not harmed by its neighbours.
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(dir.filePath("text.gif") + ": not a GIF, WebP, PNG, AVIF or JPEG XL image"),
                 qPrintable(run.err));
        QVERIFY2(run.err.contains("warning: " + dir.filePath("cut.gif") + ": damaged"), qPrintable(run.err));
        QVERIFY2(run.err.contains(dir.filePath("blocked.gif") + ": 2 of 2 frames not written (0-1): a file stands"),
                 qPrintable(run.err));
        QCOMPARE(pngsIn(dir.filePath("Split-good.gif")).size(), 3);
        // The file is cut just after dataOffset[2], yet three pictures are expected, so a last
        // frame with missing data is still written.
        QCOMPARE(pngsIn(dir.filePath("Split-cut.gif")).size(), 3);
        QVERIFY(!QFileInfo::exists(dir.filePath("Split-text.gif")));
    }

    // Every path the system refuses is that file's failure, in plain words; the files after it are still split.
    void pathErrors_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("perFile"); // false: the output folder itself fails, so no file can be split
        // The input's own name is legal at 250 bytes, being 246 letters and ".gif". The prefix
        // "Split-" adds 6, and the folder name reaches 256, one more than the limit.
        QTest::newRow("input of 250 bytes") << "long input"
                                            << "the folder name would be longer than 255 bytes" << true;
        QTest::newRow("input name over 255 bytes") << "overlong input"
                                                   << "the file name is longer than 255 bytes" << true;
        QTest::newRow("input through a link loop") << "input loop"
                                                   << "too many levels of symbolic links" << true;
        QTest::newRow("input in a folder not searchable") << "input locked"
                                                          << "permission denied" << true;
        QTest::newRow("missing input") << "missing"
                                       << "file not found" << true;
        QTest::newRow("empty input name") << "empty"
                                          << "an empty file name" << true;
        QTest::newRow("frames past 4095 bytes") << "deep output"
                                                << "the paths of its frames would be longer than 4095 bytes" << true;
        QTest::newRow("same name in two folders") << "same name"
                                                  << "would split into the same folder as" << true;
        QTest::newRow("a frame would overwrite the input") << "overwrite"
                                                           << "frame 0 would overwrite the file itself" << true;
        QTest::newRow("-o name over 255 bytes") << "long -o"
                                                << "the folder name would be longer than 255 bytes" << false;
        QTest::newRow("-o over 4096 bytes") << "huge -o"
                                            << "the path would be longer than 4095 bytes" << false;
        QTest::newRow("-o through a link loop") << "-o loop"
                                                << "too many levels of symbolic links" << false;
        // The capital matters because the search is case-sensitive: an output folder that is
        // refused is reported in the system's words, while the input case above expects lower
        // case.
        QTest::newRow("-o not searchable") << "-o locked"
                                           << "Permission denied" << false;
        QTest::newRow("-o is a file") << "-o file"
                                      << "not a folder" << false;
    }

    void pathErrors()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QFETCH(bool, perFile);
        if (kind.endsWith("locked") && isRoot())
            QSKIP("running as root: folder permissions do not apply");
        QTemporaryDir dir;
        const QString d = dir.path();
        // This good file goes last in each run. When only one input is at fault, it must still be
        // split.
        QVERIFY(sampleGif(2).save((d + "/c.gif").toStdString()));
        QString out = d + "/out";
        QString file; // named in the message: the failing input, or the output folder
        QStringList before; // inputs ahead of it
        QString locked;
        const auto gif = [](const QString& path) { return sampleGif(1).save(path.toStdString()); };
        // Each link points to the other, so resolving either one never ends and the system gives
        // up with its link-level error.
        const auto loop = [&d] {
            std::filesystem::create_symlink("l2", (d + "/l1").toStdString());
            std::filesystem::create_symlink("l1", (d + "/l2").toStdString());
        };
        if (kind == "long input") {
            file = d + "/" + QString(246, 'b') + ".gif";
            QVERIFY(gif(file));
        } else if (kind == "overlong input") {
            // No file is created here, since the file system itself would refuse a name of 304
            // bytes. Naming it is enough.
            file = d + "/" + QString(300, 'b') + ".gif";
        } else if (kind == "input loop") {
            loop();
            file = d + "/l1/x.gif";
        } else if (kind == "input locked") {
            locked = d + "/locked";
            QVERIFY(QDir().mkpath(locked));
            QVERIFY(gif(locked + "/x.gif"));
            file = locked + "/x.gif";
        } else if (kind == "missing") {
            file = d + "/gone.gif";
        } else if (kind == "deep output") {
            out = d;
            // The loop stops with a path between 3839 and 4039 characters long, and the next step
            // fills it to exactly 4040. Each folder name stays at 200 letters or fewer, so only
            // the total length can be at fault.
            while (out.size() < 4040 - 201)
                out += "/" + QString(200, 'o');
            out += "/" + QString(4040 - out.size() - 1, 'o');
            QVERIFY(QDir().mkpath(out));
            // "/Split-" and this 34-character name add 41, giving 4081 and leaving too little room
            // for the frames. The folder of c.gif adds only 12, giving 4052, and has to work.
            file = d + "/" + QString(30, 'a') + ".gif";
            QVERIFY(gif(file));
        } else if (kind == "same name") {
            // Both inputs would go to Split-s.gif. The first one keeps the folder, and the message
            // for the second has to name the first, so its path is added to the expected reason.
            QVERIFY(QDir().mkpath(d + "/d1/x") && QDir().mkpath(d + "/d2/x"));
            QVERIFY(gif(d + "/d1/x/s.gif") && gif(d + "/d2/x/s.gif"));
            before << d + "/d1/x/s.gif";
            file = d + "/d2/x/s.gif";
            reason += " " + before[0];
        } else if (kind == "overwrite") {
            // The input lies in the very folder its name leads to: 0.png splits into Split-0.png,
            // where frame 0 is written as 0.png, which is the input again.
            QVERIFY(QDir().mkpath(out + "/Split-0.png"));
            file = out + "/Split-0.png/0.png";
            QVERIFY(gif(file));
        } else if (kind == "long -o") {
            out = d + "/" + QString(300, 'o');
            file = out;
        } else if (kind == "huge -o") {
            out = d;
            while (out.size() < 4100)
                out += "/" + QString(200, 'o');
            file = out;
        } else if (kind == "-o loop") {
            loop();
            out = d + "/l1/out";
            file = out;
        } else if (kind == "-o locked") {
            locked = d + "/locked";
            QVERIFY(QDir().mkpath(locked));
            out = locked + "/out";
            file = out;
        } else if (kind == "-o file") {
            out = d + "/c.gif";
            file = out;
        }
        // The permissions are removed only now, because the folders and files inside had to be
        // created first.
        if (!locked.isEmpty())
            QVERIFY(::chmod(locked.toLocal8Bit().constData(), 0) == 0);
        // Runs when the test leaves by any way, including a failed check. It is declared after
        // `dir` and so acts before it, giving QTemporaryDir back the access it needs to delete the
        // folder.
        const auto unlock = qScopeGuard([&] {
            if (!locked.isEmpty())
                ::chmod(locked.toLocal8Bit().constData(), 0700);
        });

        // For the -o kinds `file` is the output path, and it is also passed as an input. Those
        // rows expect the message about the folder, and nothing is asserted about c.gif.
        const Run run = cli(QStringList{"split", "-j", "2", "-o", out} + before + QStringList{file, d + "/c.gif"});
        QCOMPARE(run.status, 1);
        const QString named = file.isEmpty() ? QString("framecleave-cli: ") : "framecleave-cli: " + file + ": ";
        QVERIFY2(run.err.contains(named), qPrintable(run.err));
        QVERIFY2(run.err.contains(reason), qPrintable(run.err));
        // The reason must stand alone: not the program's words followed by the system's for the
        // same error, and not the raw text of a C++ filesystem exception.
        QVERIFY2(!run.err.contains("denied: Permission") && !run.err.contains("filesystem error"), qPrintable(run.err));
        if (perFile) {
            QCOMPARE(pngsIn(out + "/Split-c.gif"), (QStringList{"0.png", "1.png"}));
            QCOMPARE(run.err.count('\n'), 1); // one line for the file, not one per frame
        }
        if (kind == "same name")
            QCOMPARE(pngsIn(out + "/Split-s.gif"), QStringList{"0.png"});
        if (kind == "overwrite")
            QCOMPARE(TGPImage(file.toStdString()).GetFrameCount(FrameDimensionTime), 1u); // still the GIF
        QVERIFY2(leftovers(d).isEmpty(), qPrintable(leftovers(d).join(", ")));
    }

    // Names with control characters: one line per message on the terminal, the exact bytes in JSON.
    void controlCharactersInNames()
    {
        QTemporaryDir dir;
        const QString name = QString::fromUtf8("n\nl\x1b[31mred\tä.gif");
        QVERIFY(sampleGif(1).save(dir.filePath(name).toStdString()));
        QFile text(dir.filePath("x\ry.gif"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("plain words");
        text.close();

        const Run run = cli({"split", "-o", dir.path(), dir.filePath(name), dir.filePath("x\ry.gif")});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.startsWith("framecleave-cli: " + dir.path()
                                    + "/x\\ry.gif: not a GIF, WebP, PNG, AVIF or JPEG XL image"),
                 qPrintable(run.err));
        // A line break printed raw from a name would raise this count, so one line means one
        // message.
        QCOMPARE(run.err.count('\n'), 1);
        // Control characters are shown as escapes, but the letter ä is printed as it is: only
        // characters that could disturb the terminal are changed.
        QVERIFY2(run.out.contains(dir.path() + QString::fromUtf8("/n\\nl\\033[31mred\\tä.gif: 1 frame written")),
                 qPrintable(run.out));
        QCOMPARE(run.out.count('\n'), 1);
        // The escapes are for display only. The folder on disk bears the exact name.
        QCOMPARE(pngsIn(dir.filePath("Split-" + name)), QStringList{"0.png"});

        const Run json = cli({"info", "--json", dir.filePath(name)});
        QCOMPARE(json.status, 0);
        QCOMPARE(QJsonDocument::fromJson(json.out.toUtf8())["files"][0]["file"].toString(), dir.filePath(name));
    }

    // Output that cannot be written is a failure with its reason, never a success; the frames are still written.
    void outputDevices_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::addColumn<qint64>("fileSizeLimit"); // 0: none
        const QString full = "framecleave-cli: standard output: No space left on device";
        QTest::newRow("info --json >/dev/full") << QStringList{"info", "--json", "%1/c.gif"} << full << qint64(0);
        QTest::newRow("info >/dev/full") << QStringList{"info", "%1/c.gif"} << full << qint64(0);
        QTest::newRow("split >/dev/full") << QStringList{"split", "-o", "%1", "%1/c.gif"} << full << qint64(0);
        QTest::newRow("--help >/dev/full") << QStringList{"--help"} << full << qint64(0);
        // A limit of 4096 bytes stops the noise frames, which are 4096 pixels each and hardly
        // compress, while the tiny frames of c.gif fit. One run thus shows a failure followed by a
        // success.
        QTest::newRow("file-size limit") << QStringList{"split", "-o", "%1", "%1/noise.gif", "%1/c.gif"}
                                         << "framecleave-cli: %1/noise.gif: 3 of 3 frames not written (0-2): File "
                                            "too large"
                                         << qint64(4096);
    }

    void outputDevices()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QFETCH(qint64, fileSizeLimit);
        QTemporaryDir dir;
        QVERIFY(sampleGif(2).save(dir.filePath("c.gif").toStdString()));
        QVERIFY(noiseGif(3).save(dir.filePath("noise.gif").toStdString()));
        // The rows are built before the temporary folder exists, so they carry %1 and get its path
        // here. The expected message is filled in the same way below.
        for (QString& arg : args)
            arg.replace("%1", dir.path());
        QProcess process;
        if (fileSizeLimit > 0) {
            process.setChildProcessModifier([fileSizeLimit] {
                const rlimit limit{rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            });
        } else {
            // Each write to this device fails as if the disk were full. The file-size rows leave
            // stdout alone, so each row tests one kind of failure.
            process.setStandardOutputFile("/dev/full");
        }
        process.start(QStringLiteral(FC_CLI_PATH), args);
        QVERIFY(process.waitForFinished(60000));
        // Passing the file-size limit raises SIGXFSZ, which ends a process by default. A normal
        // exit shows that the program met the limit as a failed write and could report it.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(err.contains(message.replace("%1", dir.path())), qPrintable(err));
        // For the /dev/full row this shows that an unwritable stdout does not cost the frames. For
        // the limit row it shows that the file after the failing one is still split.
        if (args[0] == "split")
            QCOMPARE(pngsIn(dir.filePath("Split-c.gif")), (QStringList{"0.png", "1.png"}));
        QVERIFY2(leftovers(dir.path()).isEmpty(), qPrintable(leftovers(dir.path()).join(", ")));
    }

    // A stop request ends the run at once, even in a read that would never end, with 128 + the signal; info --json
    // still prints the files done as a whole document.
    void stopSignals_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("command");
        QTest::newRow("SIGINT during split") << int(SIGINT) << "split";
        QTest::newRow("SIGTERM during split") << int(SIGTERM) << "split";
        QTest::newRow("SIGINT during info") << int(SIGINT) << "info";
        QTest::newRow("SIGTERM during info") << int(SIGTERM) << "info";
        QTest::newRow("SIGINT during info --json") << int(SIGINT) << "info --json";
        QTest::newRow("SIGTERM during info --json") << int(SIGTERM) << "info --json";
    }

    void stopSignals()
    {
        QFETCH(int, signal);
        QFETCH(QString, command);
        QTemporaryDir dir;
        QVERIFY(sampleGif(2).save(dir.filePath("a.gif").toStdString()));
        QVERIFY(sampleGif(2).save(dir.filePath("c.gif").toStdString()));
        const QString fifo = dir.filePath("endless.gif");
        QVERIFY(::mkfifo(fifo.toLocal8Bit().constData(), 0600) == 0);
        // Held open for writing and never written: the read waits for ever.
        const int writer = ::open(fifo.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK);
        QVERIFY(writer >= 0);
        // The descriptor has to stay open until the program is gone. With no writer left, the read
        // would see the end of the file and return by itself.
        const auto closeWriter = qScopeGuard([writer] { ::close(writer); });

        QStringList args = command.split(' ');
        if (command == "split")
            args << "-o" << dir.path();
        // The order carries the test: a.gif gets finished, the FIFO blocks the run, and c.gif must
        // not be reached after the stop.
        args << dir.filePath("a.gif") << fifo << dir.filePath("c.gif");
        QProcess process;
        process.start(QStringLiteral(FC_CLI_PATH), args);
        QVERIFY(process.waitForStarted());
        // Until the first file is done, the program is surely in the FIFO's read or about to be.
        if (command == "split")
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dir.filePath("Split-a.gif/1.png")), 20000);
        else
            QTest::qWait(300);
        // The last frame of a.gif on disk does not yet mean that the next file is being read, so
        // the program gets a little time to get there. For info there is no file to watch, and
        // time is all the test can go by.
        QTest::qWait(100);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(::kill(pid_t(process.processId()), signal) == 0);
        QVERIFY(process.waitForFinished(10000));
        // The wait above allows ten seconds so that a slow stop is told from a hang. This is the
        // real demand: the run has to end within one second.
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed()) + " ms"));
        // A process that died of the signal would be reported as a crash. The program has to catch
        // it, tidy up and return 128 plus the signal itself: 130 for SIGINT and 143 for SIGTERM.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 128 + signal);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(err.contains("framecleave-cli: " + fifo + ": stopped while reading"), qPrintable(err));
        if (command == "info --json") {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(process.readAllStandardOutput(), &error);
            QCOMPARE(error.error, QJsonParseError::NoError);
            const QJsonArray files = document.object()["files"].toArray();
            // Only a.gif was done, so the array holds one entry. That the text parses shows the
            // brackets were closed after the stop.
            QCOMPARE(files.size(), 1);
            QCOMPARE(files[0].toObject()["file"].toString(), dir.filePath("a.gif"));
            QCOMPARE(files[0].toObject()["frameCount"].toInt(), 2);
        }
        QVERIFY(!QFileInfo::exists(dir.filePath("Split-c.gif")));
        QVERIFY2(leftovers(dir.path()).isEmpty(), qPrintable(leftovers(dir.path()).join(", ")));
    }

    // On a terminal the progress bar counts the files first; a FIFO is left out of that count (it reads only once),
    // and a stop while it is read ends the run there.
    void stopOnATerminal()
    {
        QTemporaryDir dir;
        QVERIFY(sampleGif(2).save(dir.filePath("a.gif").toStdString()));
        QVERIFY(sampleGif(2).save(dir.filePath("c.gif").toStdString()));
        const QString fifo = dir.filePath("endless.gif");
        QVERIFY(::mkfifo(fifo.toLocal8Bit().constData(), 0600) == 0);
        const int writer = ::open(fifo.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK);
        QVERIFY(writer >= 0);
        // O_NOCTTY keeps the new terminal from becoming this process's controlling terminal, which
        // would let it receive signals from there.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
        const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        // The test keeps its own handle on this end. If the child held the last one, reading from
        // the master could fail after its exit, before the final message was fetched.
        QVERIFY(terminal >= 0);
        const auto closeAll = qScopeGuard([=] {
            ::close(writer);
            ::close(terminal);
            ::close(master);
        });

        QProcess process;
        // Only stderr is put on the terminal, and stdout stays a pipe, so the bar has to be
        // decided by the stream it is drawn on.
        process.setChildProcessModifier([terminal] { ::dup2(terminal, STDERR_FILENO); });
        process.start(QStringLiteral(FC_CLI_PATH),
                      {"split", "-o", dir.path(), dir.filePath("a.gif"), fifo, dir.filePath("c.gif")});
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dir.filePath("Split-a.gif/1.png")), 20000);
        QTest::qWait(200);
        QVERIFY(::kill(pid_t(process.processId()), SIGINT) == 0);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 130);
        // The terminal hands on what the program wrote in its own time: read until the last message is in.
        const QByteArray stopped = "framecleave-cli: " + fifo.toUtf8() + ": stopped while reading";
        QByteArray shown;
        QElapsedTimer reading;
        reading.start();
        while (!shown.contains(stopped) && reading.elapsed() < 10000) {
            // The short timeout brings control back to the loop condition, so the ten-second
            // deadline holds even if nothing more arrives.
            pollfd entry{master, POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0)
                continue;
            char chunk[4096];
            const ssize_t got = ::read(master, chunk, sizeof chunk);
            if (got <= 0)
                break;
            shown.append(chunk, got);
        }
        QVERIFY2(shown.contains(stopped), shown.constData());
        // The FIFO counts among the three files but not among the frames: two of a.gif and two of
        // c.gif make the four, of which two are done.
        QVERIFY2(shown.contains("a.gif [####################] 2/2 frames  file 1/3, overall 2/4"), shown.constData());
        QVERIFY(!QFileInfo::exists(dir.filePath("Split-c.gif")));
        QVERIFY2(leftovers(dir.path()).isEmpty(), qPrintable(leftovers(dir.path()).join(", ")));
    }

    // A stop requested before the run (a signal during start-up) is not lost: nothing is split.
    void stopRequestedBeforeTheRun()
    {
        QTemporaryDir dir;
        QVERIFY(sampleGif(2).save(dir.filePath("a.gif").toStdString()));
        fc::requestCliStop(SIGTERM);
        // The request is kept outside the run and would also stop later in-process runs of other
        // tests, so it is cleared even when a check below fails.
        const auto clear = qScopeGuard([] { fc::clearCliStop(); });
        const Run run = cli({"split", "-o", dir.path(), dir.filePath("a.gif")});
        QCOMPARE(run.status, 143);
        QVERIFY2(run.err.contains("stopped before " + dir.filePath("a.gif")), qPrintable(run.err));
        QVERIFY(!QFileInfo::exists(dir.filePath("Split-a.gif")));
    }

    // The built program: exit status, files, and no progress bar on a pipe.
    void builtProgram()
    {
        QTemporaryDir dir;
        QVERIFY(sampleGif(3).save(dir.filePath("p.gif").toStdString()));
        QProcess process;
        process.start(QStringLiteral(FC_CLI_PATH), {"split", "-o", dir.path(), dir.filePath("p.gif")});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        // Here stderr is a pipe, so an empty result also shows that no progress bar was drawn.
        QCOMPARE(process.readAllStandardError(), QByteArray());
        QCOMPARE(pngsIn(dir.filePath("Split-p.gif")), (QStringList{"0.png", "1.png", "2.png"}));

        // The same QProcess object can be started again because its first run has ended. This
        // checks that the usage status 2 reaches the shell through the program's own main().
        process.start(QStringLiteral(FC_CLI_PATH), {"split"});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 2);
    }
};

// Gives the tests an event loop without a graphical application, so they run with no display. The
// include below is needed because a class with Q_OBJECT defined in a source file has its generated
// code compiled there.
QTEST_GUILESS_MAIN(TestCli)
#include "TestCli.moc"
