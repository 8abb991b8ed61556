// SPDX-License-Identifier: MIT
// Plain words for refused paths, and file names made safe for one line of a terminal.
#include "fileio/PathText.h"

#include <QTest>

#include <cerrno>

namespace {

/** "/xxx.../xxx..." of exactly `length` bytes, in parts of 200 bytes at most. */
QString pathOfLength(int length)
{
    QString path;
    // Each turn adds 201 bytes, a slash and 200 letters, and the last part takes up the rest. For
    // 4095 the loop stops at 20 parts (4020 bytes), leaving a slash and 74 letters; for 4096 it
    // leaves 75.
    while (path.size() + 201 < length)
        path += "/" + QString(200, 'x');
    return path + "/" + QString(length - path.size() - 1, 'y');
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name plus `_data`; `errorWords`
// has no rows and runs once.
class TestPathText : public QObject
{
    Q_OBJECT

private slots:
    void lengthProblems_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("problem");
        const QString name255(255, 'n');
        QTest::newRow("fits") << "/tmp/" + name255 << "";
        QTest::newRow("empty") << ""
                               << "an empty folder name";
        QTest::newRow("last part 256 bytes") << "/tmp/" + name255 + "n"
                                             << "the folder name would be longer than 255 bytes";
        // Slashes at the end do not count as an empty last part: the 256-byte name before them is
        // still the one reported.
        QTest::newRow("trailing slashes") << "/tmp/" + name255 + "n//"
                                          << "the folder name would be longer than 255 bytes";
        // The long name is no longer the last part, so the message speaks of a name in the path
        // instead.
        QTest::newRow("a part above") << "/tmp/" + name255 + "n/x"
                                      << "a folder name in the path is longer than 255 bytes";
        // No part here is over 200 bytes, so only the total length can be refused.
        QTest::newRow("4095 bytes") << pathOfLength(4095) << "";
        QTest::newRow("4096 bytes") << pathOfLength(4096) << "the path would be longer than 4095 bytes";
    }

    void lengthProblems()
    {
        QFETCH(QString, path);
        QFETCH(QString, problem);
        QCOMPARE(QString::fromStdString(fc::pathLengthProblem(path.toStdString(), "folder")), problem);
    }

    void errorWords()
    {
        QCOMPARE(fc::pathErrorText(EACCES, "a.gif"), "Permission denied");
        QCOMPARE(fc::pathErrorText(ELOOP, "a.gif"), "too many levels of symbolic links");
        // With an empty name, ENOENT gets words of its own instead of the system's text.
        QCOMPARE(fc::pathErrorText(ENOENT, ""), "an empty file name");
        // The last argument turns "would be longer" into "is longer".
        QCOMPARE(fc::pathErrorText(ENAMETOOLONG, std::string(300, 'x'), "file", false),
                 "the file name is longer than 255 bytes");
        QCOMPARE(fc::pathErrorText(ENOSPC, "a.gif"), "No space left on device");
    }

    void escapes_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("plain") << QByteArray("a b.gif") << QByteArray("a b.gif");
        QTest::newRow("newline and tab") << QByteArray("a\nb\tc") << QByteArray("a\\nb\\tc");
        QTest::newRow("escape sequence") << QByteArray("\x1b[2Jx") << QByteArray("\\033[2Jx");
        QTest::newRow("DEL and NUL-free C0") << QByteArray("\x7f\x01") << QByteArray("\\177\\001");
        // Doubling a real backslash keeps it distinct from the start of an escape.
        QTest::newRow("backslash") << QByteArray("a\\b") << QByteArray("a\\\\b");
        QTest::newRow("UTF-8 kept") << QByteArray("\xc3\xa4\xe5\x8b\x95\xf0\x9f\x98\x80")
                                    << QByteArray("\xc3\xa4\xe5\x8b\x95\xf0\x9f\x98\x80");
        // C2 9B is valid UTF-8 for U+009B, yet both bytes are escaped, in octal: 0x9B is 233. The
        // literal is split because a hex escape would take the following 2 as another digit.
        QTest::newRow("C1 control (CSI)") << QByteArray("\xc2\x9b"
                                                        "2J")
                                          << QByteArray("\\302\\2332J");
        QTest::newRow("bare CSI byte") << QByteArray("\x9b"
                                                     "2J")
                                       << QByteArray("\\2332J");
        QTest::newRow("cut sequence") << QByteArray("a\xe5\x8b") << QByteArray("a\\345\\213");
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QByteArray("\\300\\257");
    }

    void escapes()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, shown);
        QCOMPARE(QByteArray::fromStdString(fc::escapeControls(name.toStdString())), shown);
    }
};

// A main without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestPathText)
#include "TestPathText.moc"
