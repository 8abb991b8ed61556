// SPDX-License-Identifier: MIT
#include "cli/Cli.h"
#include "support/GifBuilder.h"
#include "support/ReadPng.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sstream>

using fc::test::GifBuilder;
using fc::test::GifFrame;
using fc::test::solidFrame;

namespace {

const std::vector<std::uint32_t> kColours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF};

/** Frame k solid colour k; frame 1 a 2x2 patch at (1,1) with a transparent colour, disposal 2, delay 7. */
fc::test::GifBytes sampleGif(int frameCount)
{
    GifBuilder builder(6, 4);
    builder.globalPalette(kColours).loop(3);
    for (int k = 0; k < frameCount; ++k) {
        GifFrame frame = k == 1 ? solidFrame(1, 1, 2, 2, 1) : solidFrame(0, 0, 6, 4, static_cast<std::uint8_t>(k));
        frame.delayCs = k == 1 ? 7 : 10;
        if (k == 1) {
            frame.disposal = 2;
            frame.transparentIndex = 5;
        }
        builder.frame(frame);
    }
    return builder.build();
}

struct Run
{
    int status = -1;
    QString out;
    QString err;
};

Run cli(const QStringList& args)
{
    std::vector<std::string> list;
    for (const QString& arg : args)
        list.push_back(arg.toStdString());
    std::ostringstream out;
    std::ostringstream err;
    Run run;
    run.status = fc::runCli(list, out, err);
    run.out = QString::fromStdString(out.str());
    run.err = QString::fromStdString(err.str());
    return run;
}

QStringList pngsIn(const QString& folder)
{
    QStringList list = QDir(folder).entryList({"*.png"}, QDir::Files);
    list.sort();
    return list;
}

/** The colour index of a solid written frame; -1 otherwise. */
int solidColour(const QString& file)
{
    return fc::test::solidColourIndex(file, 6, 4, kColours);
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private slots:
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
    }

    void usageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const Run run = cli(args);
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QVERIFY(run.err.contains("Usage: framecleave-cli split"));
        QVERIFY(run.out.isEmpty());
    }

    void helpAndVersion()
    {
        for (const QStringList& args : {QStringList{"--help"}, QStringList{"split", "--help"}, QStringList{"-h"}}) {
            const Run run = cli(args);
            QCOMPARE(run.status, 0);
            QVERIFY(run.out.contains("Usage: framecleave-cli split [-o DIR] [-j N] [-q] [SPLIT-OPTION...] FILE..."));
            QVERIFY(run.err.isEmpty());
        }
        const Run version = cli({"--version"});
        QCOMPARE(version.status, 0);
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
        QVERIFY(frames[0]["transparentIndex"].isNull());
        QCOMPARE(frames[2]["delayCs"].toInt(), 10);
    }

    // Text form, and a bad file among good ones: the good one is still shown, the bad one named with its reason.
    void infoTextAndFailure()
    {
        QTemporaryDir dir;
        QVERIFY(sampleGif(2).save(dir.filePath("s.gif").toStdString()));
        const Run run = cli({"info", dir.filePath("missing.gif"), dir.filePath("s.gif")});
        QCOMPARE(run.status, 1);
        QVERIFY(run.out.contains("frames:     2"));
        QVERIFY(run.out.contains("loop count: 3"));
        QVERIFY(run.out.contains("2x2+1+1"));
        QVERIFY2(run.err.contains(dir.filePath("missing.gif") + ": file not found"), qPrintable(run.err));
    }

    void splitWritesFiles()
    {
        QTemporaryDir dir;
        QVERIFY(sampleGif(4).save(dir.filePath("a.gif").toStdString()));
        QVERIFY(sampleGif(2).save(dir.filePath("b.c.gif").toStdString()));
        const QString out = dir.filePath("made/here");
        const Run run = cli({"split", "-j", "2", "-o", out, dir.filePath("a.gif"), dir.filePath("b.c.gif")});
        QCOMPARE(run.status, 0);
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err)); // not a terminal: no progress bar
        QCOMPARE(pngsIn(out + "/Split-a.gif"), (QStringList{"0.png", "1.png", "2.png", "3.png"}));
        QCOMPARE(pngsIn(out + "/Split-b.c.gif"), (QStringList{"0.png", "1.png"}));
        QCOMPARE(solidColour(out + "/Split-a.gif/0.png"), 0);
        QCOMPARE(solidColour(out + "/Split-a.gif/3.png"), 3);
        QVERIFY(run.out.contains("4 frames written to " + out + "/Split-a.gif"));

        // -q: nothing on stdout either; an existing folder is reused.
        const Run quiet = cli({"split", "-q", "-j1", "--output=" + out, dir.filePath("a.gif")});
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
        QFile blocker(dir.filePath("Split-blocked.gif"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(sampleGif(2).save(dir.filePath("blocked.gif").toStdString()));

        const Run run = cli({"split", "-o", dir.path(), dir.filePath("text.gif"), dir.filePath("good.gif"),
                             dir.filePath("cut.gif"), dir.filePath("blocked.gif")});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(dir.filePath("text.gif") + ": not a GIF"), qPrintable(run.err));
        QVERIFY2(run.err.contains("warning: " + dir.filePath("cut.gif") + ": damaged"), qPrintable(run.err));
        QVERIFY2(run.err.contains(dir.filePath("blocked.gif") + ": 2 of 2 frames not written (0-1): a file stands"),
                 qPrintable(run.err));
        QCOMPARE(pngsIn(dir.filePath("Split-good.gif")).size(), 3);
        QCOMPARE(pngsIn(dir.filePath("Split-cut.gif")).size(), 3);
        QVERIFY(!QFileInfo::exists(dir.filePath("Split-text.gif")));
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
        QCOMPARE(process.readAllStandardError(), QByteArray());
        QCOMPARE(pngsIn(dir.filePath("Split-p.gif")), (QStringList{"0.png", "1.png", "2.png"}));

        process.start(QStringLiteral(FC_CLI_PATH), {"split"});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 2);
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "TestCli.moc"
