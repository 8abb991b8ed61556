// SPDX-License-Identifier: MIT
// Every load starts the new file at its first frame, whatever frame row the user chose in the file before: real
// clicks on a file row, a frame row and another file's row (or a batch split), over files longer, shorter and
// unreadable. Also every handler the window's own widget changes can reach.
#include "app/TForm1.h"
#include "support/FakeDialogs.h"
#include "support/GifBuilder.h"

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

using fc::test::FakeDialogs;

namespace {

constexpr int kSide = 20;

QRgb frameColour(int frame)
{
    return qRgb(0x20 + 0x10 * frame, 0x40 + 0x10 * frame, 0x60 + 0x10 * frame);
}

/** A GIF of `frames` solid frames, frame i painted frameColour(i); 0 frames writes a file that is no picture. */
bool writeFile(const QString& path, int frames)
{
    if (frames == 0) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("plain text, not a picture\n") > 0;
    }
    std::vector<std::uint32_t> palette;
    for (int i = 0; i < frames; ++i) {
        palette.push_back(static_cast<std::uint32_t>(frameColour(i)) & 0xFFFFFFu);
    }
    fc::test::GifBuilder builder(kSide, kSide);
    builder.globalPalette(palette).loop(0);
    for (int i = 0; i < frames; ++i) {
        builder.frame(fc::test::solidFrame(0, 0, kSide, kSide, static_cast<std::uint8_t>(i)));
    }
    return builder.build().save(path.toStdString());
}

/** The colour at the middle of the preview area, as the screen shows it. */
QRgb colourOnShow(TForm1& window)
{
    const QImage shot = window.Panel2->grab().toImage();
    return shot.pixel(shot.width() / 2, shot.height() / 2);
}

void clickFileRow(TForm1& window, int row)
{
    QTreeWidgetItem* item = window.ListView1->topLevelItem(row);
    QTest::mouseClick(window.ListView1->viewport(), Qt::LeftButton, {},
                      window.ListView1->visualItemRect(item).center());
}

void clickFrameRow(TForm1& window, int row)
{
    QListWidgetItem* item = window.ListBox1->item(row);
    window.ListBox1->scrollToItem(item);
    QTest::mouseClick(window.ListBox1->viewport(), Qt::LeftButton, {}, window.ListBox1->visualItemRect(item).center());
}

} // namespace

class TestNewFileFirstFrame : public QObject
{
    Q_OBJECT

private slots:
    void newFileStartsAtItsFirstFrame_data();
    void newFileStartsAtItsFirstFrame();
    void chosenFrameStaysWithinOneFile();
    void refillingTheFrameListRunsNoHandler();
};

void TestNewFileFirstFrame::newFileStartsAtItsFirstFrame_data()
{
    QTest::addColumn<QString>("rowsFrom"); // how the rows were added: "open" or "command line"
    QTest::addColumn<QString>("load"); // how the second file is loaded: "row click" or "batch split"
    QTest::addColumn<int>("chosenRow"); // the frame row clicked in the first file (5 frames)
    QTest::addColumn<int>("secondFrames"); // 0: a file that is no picture

    QTest::newRow("row click, longer file") << "open"
                                            << "row click" << 3 << 6;
    QTest::newRow("row click, shorter file") << "open"
                                             << "row click" << 4 << 1;
    QTest::newRow("row click, unreadable file") << "open"
                                                << "row click" << 2 << 0;
    QTest::newRow("command line rows, shorter file") << "command line"
                                                     << "row click" << 4 << 2;
    QTest::newRow("batch split, longer file") << "open"
                                              << "batch split" << 3 << 6;
    QTest::newRow("batch split, shorter file") << "open"
                                               << "batch split" << 4 << 1;
}

void TestNewFileFirstFrame::newFileStartsAtItsFirstFrame()
{
    QFETCH(QString, rowsFrom);
    QFETCH(QString, load);
    QFETCH(int, chosenRow);
    QFETCH(int, secondFrames);

    QTemporaryDir dir;
    const QString first = dir.filePath("a.gif");
    const QString second = dir.filePath("b.gif");
    QVERIFY(writeFile(first, 5));
    QVERIFY(writeFile(second, secondFrames));

    FakeDialogs dialogs;
    TForm1 window(dialogs);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (rowsFrom == QLatin1String("open")) {
        dialogs.gifFiles.enqueue({first, second});
        window.OpenClick();
    } else {
        window.addCommandLineFiles({QStringLiteral("a.gif"), QStringLiteral("b.gif")}, dir.path());
    }

    clickFileRow(window, 0);
    clickFrameRow(window, chosenRow);
    QCOMPARE(window.animation().CurrentImage->activeFrameIndex(), static_cast<std::uint32_t>(chosenRow));
    QCOMPARE(colourOnShow(window), frameColour(chosenRow));
    const QString lineBefore = window.lblSplitProgressGIFTips->text();

    if (load == QLatin1String("row click")) {
        clickFileRow(window, 1);
    } else {
        window.ListView1->clearSelection();
        window.ListView1->topLevelItem(1)->setSelected(true);
        dialogs.confirmations.enqueue(true);
        dialogs.folders.enqueue(dir.path());
        QTest::mouseClick(window.Button5, Qt::LeftButton);
        QCOMPARE(dialogs.messages(), QStringList{QStringLiteral("Split Successfully")});
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("Split-b.gif/%1.png").arg(secondFrames - 1))));
        QCOMPARE(window.lblSplitProgressFrameTips->text(), QStringLiteral("%1/%1Frame").arg(secondFrames));
    }

    QCOMPARE(window.animation().FrameCount, static_cast<std::uint32_t>(secondFrames));
    QCOMPARE(window.ListBox1->count(), secondFrames);
    QVERIFY(window.ListBox1->selectedItems().isEmpty());
    const QString line = window.lblSplitProgressGIFTips->text();
    if (secondFrames == 0) {
        // The file's own reason, not one about a frame chosen in another file.
        QVERIFY2(line.startsWith(second + QStringLiteral(" could not be read: ")), qPrintable(line));
        QVERIFY2(!line.contains(QLatin1String("frame")), qPrintable(line));
        return;
    }
    QCOMPARE(window.animation().CurrentImage->activeFrameIndex(), 0u);
    QCOMPARE(colourOnShow(window), frameColour(0));
    if (load == QLatin1String("row click")) {
        QCOMPARE(line, lineBefore);
    } else {
        QCOMPARE(line, QStringLiteral("Split Progress:1/1   ") + second);
    }

    // The new file's rows choose its frames as before.
    clickFrameRow(window, secondFrames - 1);
    QCOMPARE(window.animation().CurrentImage->activeFrameIndex(), static_cast<std::uint32_t>(secondFrames - 1));
    QCOMPARE(colourOnShow(window), frameColour(secondFrames - 1));
}

void TestNewFileFirstFrame::chosenFrameStaysWithinOneFile()
{
    // Reloading the same row (a second click on it) also starts over at the first frame.
    QTemporaryDir dir;
    const QString path = dir.filePath("same.gif");
    QVERIFY(writeFile(path, 4));
    FakeDialogs dialogs;
    TForm1 window(dialogs);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    dialogs.gifFiles.enqueue({path});
    window.OpenClick();
    clickFileRow(window, 0);
    clickFrameRow(window, 2);
    QCOMPARE(colourOnShow(window), frameColour(2));
    clickFileRow(window, 0);
    QCOMPARE(window.animation().CurrentImage->activeFrameIndex(), 0u);
    QCOMPARE(colourOnShow(window), frameColour(0));
    QVERIFY(window.lblSplitProgressGIFTips->text().isEmpty());
}

void TestNewFileFirstFrame::refillingTheFrameListRunsNoHandler()
{
    // The window's own changes to its widgets (refilling the frame list, deleting and adding file rows, setting
    // the labels) are no user choice: none of them may select a frame, load a file or ask anything.
    QTemporaryDir dir;
    const QString five = dir.filePath("five.gif");
    const QString two = dir.filePath("two.gif");
    QVERIFY(writeFile(five, 5));
    QVERIFY(writeFile(two, 2));
    FakeDialogs dialogs;
    TForm1 window(dialogs);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    dialogs.gifFiles.enqueue({five, two});
    window.OpenClick();
    clickFileRow(window, 0);
    clickFrameRow(window, 4);
    window.ListBox1->setFocus();

    const TGPImage* before = window.animation().CurrentImage.get();
    dialogs.confirmations.enqueue(true);
    window.ListView1->topLevelItem(1)->setSelected(true);
    window.Button4Click(); // deletes both rows: the list's own changes load nothing
    QCOMPARE(window.animation().CurrentImage.get(), before);
    QCOMPARE(window.animation().CurrentImage->activeFrameIndex(), 4u);

    window.addCommandLineFiles({two}, dir.path());
    QCOMPARE(window.animation().CurrentImage.get(), before);
    QCOMPARE(window.lblSplitProgressGIFTips->text(), QString());

    clickFileRow(window, 0);
    QCOMPARE(window.animation().FrameCount, 2u);
    QCOMPARE(window.animation().CurrentImage->activeFrameIndex(), 0u);
    QCOMPARE(dialogs.calls.size(), 2); // the open and the delete confirmation, nothing else
}

QTEST_MAIN(TestNewFileFirstFrame)
#include "TestNewFileFirstFrame.moc"
