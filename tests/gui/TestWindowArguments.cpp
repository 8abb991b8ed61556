// SPDX-License-Identifier: MIT
// The window program's command line: files become rows as Open adds them, missing names are told, and help and
// version need no display.
#include "BuildInfo.h"
#include "app/CommandLine.h"
#include "app/TForm1.h"
#include "support/FakeDialogs.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

using fc::WindowArguments;
using Action = fc::WindowArguments::Action;

// Checks how the window program treats its arguments at three depths: the parser alone, a TForm1
// inside the test process, and the built program in a child process. The parser tests hand lists
// to fc::parseWindowArguments and compare the returned action, files, limits and error. The row
// tests give names and a working directory to addCommandLineFiles, then read the tree widget and
// the tips label back. The last test starts the executable at FC_GUI_PATH without a display.
// Registering Action as a metatype lets QTest carry it in a data column, which parse_data and
// QFETCH depend on.
Q_DECLARE_METATYPE(Action)

class TestWindowArguments : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void limits();
    void rowsInTheOrderGiven();
    void missingNamesAreTold();
    void helpAndVersionNeedNoDisplay_data();
    void helpAndVersionNeedNoDisplay();
};

void TestWindowArguments::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("nothing") << QStringList{} << Action::Run << QStringList{};
    QTest::newRow("files") << QStringList{"b.gif", "a.gif"} << Action::Run << QStringList{"b.gif", "a.gif"};
    // The action column decides what parse() compares, so the files column of the help, version
    // and error rows is not checked.
    QTest::newRow("help wins") << QStringList{"a.gif", "--help"} << Action::Help << QStringList{};
    QTest::newRow("short help") << QStringList{"-h"} << Action::Help << QStringList{};
    QTest::newRow("version") << QStringList{"--version", "a.gif"} << Action::Version << QStringList{};
    QTest::newRow("unknown option") << QStringList{"--frobnicate", "a.gif"} << Action::Error << QStringList{"a.gif"};
    QTest::newRow("after --, names only")
        << QStringList{"--", "--help", "-x.gif"} << Action::Run << QStringList{"--help", "-x.gif"};
    QTest::newRow("a lone dash is a name") << QStringList{"-"} << Action::Run << QStringList{"-"};
}

void TestWindowArguments::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(Action, action);
    QFETCH(QStringList, files);
    const WindowArguments parsed = fc::parseWindowArguments(arguments);
    QCOMPARE(parsed.action, action);
    // An error has to quote the option as typed, so that the user can tell which argument was
    // refused. Files matter for Run alone.
    if (action == Action::Error) {
        QVERIFY(parsed.error.contains(QLatin1String("--frobnicate")));
    } else if (action == Action::Run) {
        QCOMPARE(parsed.files, files);
    }
}

// --limit takes its value from the next argument or after "=", as framecleave-cli does; a bad one is an error.
void TestWindowArguments::limits()
{
    // Both spellings appear in one call, and in the second the first "=" ends the option and the
    // next one belongs to its value. The units differ as well: GiB is binary, so 4GiB is 4 << 30 =
    // 4294967296 bytes, while G is decimal, so 5G is 5000000000 pixels.
    const WindowArguments parsed = fc::parseWindowArguments({"--limit", "memory=4GiB", "--limit=pixels=5G", "a.gif"});
    QCOMPARE(parsed.action, Action::Run);
    QCOMPARE(parsed.files, QStringList{"a.gif"});
    QCOMPARE(parsed.limits.maxMemoryBytes, std::uint64_t{4} << 30);
    QCOMPARE(parsed.limits.maxComposedPixels, std::uint64_t{5'000'000'000});
    // Without the option the parsed limit has to equal the built-in constant.
    QCOMPARE(fc::parseWindowArguments({"a.gif"}).limits.maxMemoryBytes, fc::limits::maxMemoryBytes);
    const WindowArguments bad = fc::parseWindowArguments({"--limit", "memory=1", "a.gif"});
    QCOMPARE(bad.action, Action::Error);
    QVERIFY2(bad.error.startsWith("--limit: the memory limit '1'"), qPrintable(bad.error));
    // Here --limit is the last argument and has no value to take, which must be an error and not a
    // silent default.
    QCOMPARE(fc::parseWindowArguments({"a.gif", "--limit"}).action, Action::Error);
}

void TestWindowArguments::rowsInTheOrderGiven()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("sub")));
    // Empty files are enough, because adding a row must not load the file. The folder sub has to
    // exist first, since open() does not create it.
    for (const char* name : {"a.gif", "b.gif", "sub/c.gif"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("a.gif")), dir.filePath(QStringLiteral("link.gif"))));

    fc::test::FakeDialogs dialogs;
    TForm1 window(dialogs);
    const QString work = dir.filePath(QStringLiteral("sub"));
    // The working directory is passed in, so the test need not change that of its own process.
    // "../b.gif" must become work + "/../b.gif", and c.gif, given twice, must give two rows.
    window.addCommandLineFiles({"../b.gif", "c.gif", dir.filePath("a.gif"), "../link.gif", "c.gif"}, work);

    // Absolute against the working directory but not canonicalised: ".." and the link stay as typed.
    const QStringList expected{work + "/../b.gif", work + "/c.gif", dir.filePath("a.gif"), work + "/../link.gif",
                               work + "/c.gif"};
    QStringList rows;
    for (int row = 0; row < window.ListView1->topLevelItemCount(); ++row) {
        QVERIFY(window.ListView1->topLevelItem(row)->text(0).isEmpty());
        rows.append(window.ListView1->topLevelItem(row)->text(1));
    }
    QCOMPARE(rows, expected);
    // The grid lines go with the rows: on here with five of them, off in missingNamesAreTold()
    // where none was added.
    QCOMPARE(window.ListView1->property("gridLines").toBool(), true);
    // Nothing is loaded, selected or asked.
    QVERIFY(window.ListView1->selectedItems().isEmpty());
    QVERIFY(window.Label1->text().isEmpty());
    QVERIFY(window.lblSplitProgressGIFTips->text().isEmpty());
    QVERIFY(dialogs.calls.isEmpty());
}

void TestWindowArguments::missingNamesAreTold()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("here.gif")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    fc::test::FakeDialogs dialogs;

    {
        // Each block has its own window, so the text one leaves in the label cannot satisfy the
        // checks of the next.
        TForm1 window(dialogs);
        window.addCommandLineFiles({"gone.gif"}, dir.path());
        QCOMPARE(window.ListView1->topLevelItemCount(), 0);
        QCOMPARE(window.ListView1->property("gridLines").toBool(), false);
        QCOMPARE(window.lblSplitProgressGIFTips->text(), dir.filePath("gone.gif") + " does not exist");
    }
    {
        // Several missing names (a folder among them) share one line; the files that exist are still added.
        TForm1 window(dialogs);
        // The folder "." exists but is no file, so it is told like a missing name. Its path keeps
        // the trailing "/.", and the messages follow the order of the arguments, joined by "; ".
        window.addCommandLineFiles({"gone.gif", "here.gif", ".", "tpyo.gif"}, dir.path());
        QCOMPARE(window.ListView1->topLevelItemCount(), 1);
        QCOMPARE(window.ListView1->topLevelItem(0)->text(1), dir.filePath("here.gif"));
        const QString line = window.lblSplitProgressGIFTips->text();
        QVERIFY(!line.contains(QLatin1Char('\n')));
        QCOMPARE(line,
                 dir.filePath("gone.gif") + " does not exist; " + dir.path() + "/. does not exist; "
                     + dir.filePath("tpyo.gif") + " does not exist");
    }
}

void TestWindowArguments::helpAndVersionNeedNoDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stdoutStart");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: framecleave [OPTION]... [FILE]...";
    QTest::newRow("-h among files") << QStringList{"a.gif", "-h"} << 0 << "Usage: framecleave";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "framecleave " FRAMECLEAVE_VERSION "\n";
    // The counterpart to the other rows: with a file and no help option the program needs a
    // display, so it must fail with 1 and print nothing to stdout. This also proves that the
    // stripped environment really has no display.
    QTest::newRow("no display") << QStringList{"a.gif"} << 1 << "";
}

void TestWindowArguments::helpAndVersionNeedNoDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, stdoutStart);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM has to go too: a test run may set it to a platform such as offscreen, and a
    // child that inherited it would start without any display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QString::fromLatin1(name));
    }
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(FC_GUI_PATH), arguments);
    QVERIFY(program.waitForFinished(30000));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    // Every string starts with an empty one, so an empty expectation is turned into a check that
    // nothing was printed.
    QVERIFY2(stdoutStart.isEmpty() ? out.isEmpty() : out.startsWith(stdoutStart), qPrintable(out));
    if (exitCode != 0) {
        QVERIFY(QString::fromLocal8Bit(program.readAllStandardError()).contains(QLatin1String("framecleave-cli")));
    }
}

QTEST_MAIN(TestWindowArguments)
#include "TestWindowArguments.moc"
