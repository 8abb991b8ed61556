// SPDX-License-Identifier: MIT
// Animated WebP and APNG files in the window: opened beside a GIF, previewed from their first frame, and split in
// one batch into "Split-" + their names, each frame as Chromium composes it.
#include "app/TForm1.h"
#include "support/FakeDialogs.h"
#include "support/ReadPng.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

using fc::test::FakeDialogs;

// Takes one file of each case through the window as a user would: open, click the row, click the
// last frame, then split everything in one batch. The table of cases drives each stage, and its
// order is the order of the rows, so cases[row] describes row number row. FakeDialogs supplies the
// answers, which must be queued before the action that asks for them. The split folders are
// finally compared with the expected frames pixel by pixel.
class TestWindowFormats : public QObject
{
    Q_OBJECT

private slots:
    void openPreviewAndSplitEveryFormat();
};

void TestWindowFormats::openPreviewAndSplitEveryFormat()
{
    struct Case
    {
        const char* data; // under tests/data
        const char* name; // as the user's file is called
        int frames;
        const char* expected; // Chromium's frames under tests/data, "<folder>/expected/<case>" + "-NNN.png"; or null
    };
    // The copies get names of their own, two with upper-case extensions, so the format has to be
    // recognised in that spelling too. A null in the last column limits the check to the number of
    // files written.
    const Case cases[] = {
        {"browser/webp-dispose-background.webp", "sticker.webp", 5, "browser/expected/webp-dispose-background"},
        {"browser/apng-dispose-previous.png", "anim.png", 6, "browser/expected/apng-dispose-previous"},
        {"browser/png-still.png", "still.PNG", 1, "browser/expected/png-still"},
        {"browser-choices/disposal-4-to-7.gif", "plain.gif", 6, nullptr},
        {"browser-avif/avis-avifenc-420-8-alpha.avif", "clip.avif", 3,
         "browser-avif/expected/avis-avifenc-420-8-alpha"},
        {"jxl/apng-blend-over.jxl", "copy.JXL", 3, "browser/expected/apng-blend-over"},
    };
    QTemporaryDir dir;
    QStringList paths;
    for (const Case& c : cases) {
        paths << dir.filePath(QString::fromLatin1(c.name));
        QVERIFY(QFile::copy(fc::test::testData(QString::fromLatin1(c.data)), paths.back()));
    }

    FakeDialogs dialogs;
    TForm1 window(dialogs);
    window.show();
    // The clicks below aim at item rectangles in the viewports, which need a window that is laid
    // out and on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    dialogs.gifFiles.enqueue(paths);
    window.OpenClick();
    QCOMPARE(window.ListView1->topLevelItemCount(), int(std::size(cases)));

    for (int row = 0; row < int(std::size(cases)); ++row) {
        QTreeWidgetItem* item = window.ListView1->topLevelItem(row);
        QTest::mouseClick(window.ListView1->viewport(), Qt::LeftButton, {},
                          window.ListView1->visualItemRect(item).center());
        QCOMPARE(window.animation().FrameCount, std::uint32_t(cases[row].frames));
        QCOMPARE(window.ListBox1->count(), cases[row].frames);
        // Choosing a row must leave the preview at frame 0, so that the click on the last frame
        // row has something to change. For the still picture both are frame 0.
        QCOMPARE(window.animation().CurrentImage->activeFrameIndex(), 0u);
        // The last frame row chooses the last frame, as for a GIF.
        QListWidgetItem* last = window.ListBox1->item(cases[row].frames - 1);
        QTest::mouseClick(window.ListBox1->viewport(), Qt::LeftButton, {},
                          window.ListBox1->visualItemRect(last).center());
        QCOMPARE(window.animation().CurrentImage->activeFrameIndex(), std::uint32_t(cases[row].frames - 1));
        // The label is where the window tells of problems, so its text is shown if a file failed
        // to load.
        QVERIFY2(window.lblSplitProgressGIFTips->text().isEmpty(), qPrintable(window.lblSplitProgressGIFTips->text()));
    }

    const QString target = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(target));
    window.ListView1->selectAll();
    // Both answers are used by the one click on Button5. The message is read straight after it, so
    // the split has to be finished when the click returns.
    dialogs.confirmations.enqueue(true);
    dialogs.folders.enqueue(target);
    QTest::mouseClick(window.Button5, Qt::LeftButton);
    QCOMPARE(dialogs.messages(), QStringList{QStringLiteral("Split Successfully")});
    for (const Case& c : cases) {
        const QString folder = target + QStringLiteral("/Split-") + QString::fromLatin1(c.name);
        // The folder name keeps the extension, as in "Split-sticker.webp". An exact count also
        // catches files written beyond the frames.
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), c.frames);
        if (!c.expected)
            continue;
        for (int i = 0; i < c.frames; ++i) {
            const fc::test::PngPixels ours = fc::test::readPng(folder + QStringLiteral("/%1.png").arg(i));
            // The numbering differs: frame 7 would be "7.png" in our folder but end in "-007.png"
            // among the expected pictures.
            const fc::test::PngPixels chromium = fc::test::readPng(fc::test::testData(
                QStringLiteral("%1-%2.png").arg(QString::fromLatin1(c.expected)).arg(i, 3, 10, QLatin1Char('0'))));
            QVERIFY2(ours.ok && chromium.ok, qPrintable(ours.error + chromium.error));
            QVERIFY2(ours.rgba == chromium.rgba, qPrintable(QStringLiteral("%1 frame %2").arg(c.name).arg(i)));
        }
    }
}

QTEST_MAIN(TestWindowFormats)
#include "TestWindowFormats.moc"
