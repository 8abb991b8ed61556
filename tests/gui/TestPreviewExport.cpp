// SPDX-License-Identifier: MIT
// The preview in Panel2, the frame chosen by the frame list's focused row, and the two export buttons.
#include "app/TForm1.h"
#include "support/FakeDialogs.h"
#include "support/GifBuilder.h"
#include "support/ReadPng.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

using fc::test::FakeDialogs;
using fc::test::GifBuilder;
using fc::test::GifFrame;
using fc::test::readPng;
using fc::test::solidFrame;

namespace {

// Frame k is one solid colour of its own (palette index k), so pixels tell which frame is shown or written.
const std::vector<std::uint32_t> kColours
    = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0x808080, 0x204060};

// Returns the full path of the written GIF, or an empty string when saving fails, which load()
// refuses. Frame k is filled with palette index k, so `frames` must not exceed the eight entries
// of kColours.
QString writeGif(const QTemporaryDir& dir, const QString& name, int width, int height, int frames)
{
    GifBuilder builder(width, height);
    builder.globalPalette(kColours).loop(0);
    for (int k = 0; k < frames; ++k) {
        builder.frame(solidFrame(0, 0, width, height, static_cast<std::uint8_t>(k)));
    }
    const QString file = dir.filePath(name);
    return builder.build().save(file.toStdString()) ? file : QString();
}

// Adds full alpha so the value compares equal to an opaque pixel of a grabbed image: colour(0) is
// 0xFFFF0000. `frame` is not range checked and must be 0 to 7.
QRgb colour(int frame)
{
    return 0xFF000000u | kColours[static_cast<std::size_t>(frame)];
}

// Tells which frame an exported PNG holds by its top left pixel alone, which is enough because
// writeGif() paints each frame in one colour. Gives -1 for a file that can't be read, has no width
// or shows a colour outside the palette.
int frameInPng(const QString& file)
{
    const fc::test::PngPixels png = readPng(file);
    if (!png.ok || png.width == 0) {
        return -1;
    }
    for (std::size_t k = 0; k < kColours.size(); ++k) {
        // PNG pixels carry alpha in the lowest byte, unlike QRgb, hence the shift: 0xFF0000
        // becomes 0xFF0000FF. A pixel that is not fully opaque matches no entry.
        if (png.pixel(0, 0) == (kColours[k] << 8 | 0xFF)) {
            return static_cast<int>(k);
        }
    }
    return -1;
}

// Hidden files are listed too, so a stray dot file left by an export would make the comparisons
// fail. Sorting by name gives the tests a fixed order to compare with.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

// Drives a real TForm1 with scripted dialogs. load() brings a file in through the open dialog and
// the file list, clickRow() sends real mouse clicks to the frame list, and the tests then look at
// four things: the grabbed pixels of Panel2, the active frame index, the files on disk and the
// recorded dialog calls. Each test has its own folder, dialogs and window, so queued answers and
// messages don't carry over.
class TestPreviewExport : public QObject
{
    Q_OBJECT

private slots:
    // The dialogs must exist before the form, which is constructed with a reference to them.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_dialogs = std::make_unique<FakeDialogs>();
        m_form = std::make_unique<TForm1>(*m_dialogs);
        // The pixel positions in the tests below are worked out from this window size. Another
        // size moves the centred frame and breaks them.
        m_form->resize(616, 496);
        m_form->show();
        // Clicks and grabs need a window that is really on screen, so no test body starts before
        // it is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }

    // Takes things down in reverse order: the form first, as it was given the dialogs, and the
    // folder last, when no window is left that could have a file of it loaded.
    void cleanup()
    {
        m_form.reset();
        m_dialogs.reset();
        m_dir.reset();
    }

    void testPanelHasTheDesignedSize()
    {
        // The panel reaches the window's right edge (89 + 527 = 616) and leaves 40 rows below it
        // (496 - 255 - 201).
        QCOMPARE(m_form->Panel2->geometry(), QRect(89, 255, 527, 201));
    }

    void testSmallFrameIsCentred()
    {
        load(writeGif(*m_dir, "small.gif", 100, 100, 1));
        const QImage shot = m_form->Panel2->grab().toImage();
        // 427 spare columns and 101 spare rows: 213 and 50 before the frame, the odd pixel after it.
        QCOMPARE(shot.pixel(213, 50), colour(0));
        // The last pixel of the frame: 213 + 99 = 312 and 50 + 99 = 149.
        QCOMPARE(shot.pixel(312, 149), colour(0));
        // The four pixels just outside the two corners, one step left, right, up and down.
        // Together with the corners they prove that the frame is neither shifted nor enlarged.
        QVERIFY(shot.pixel(212, 50) != colour(0));
        QVERIFY(shot.pixel(313, 149) != colour(0));
        QVERIFY(shot.pixel(213, 49) != colour(0));
        QVERIFY(shot.pixel(312, 150) != colour(0));
    }

    void testLargeFrameIsSqueezedAndFollowsTheWindowSize()
    {
        // Left half frame colour 0, right half colour 1: after squeezing both halves still reach the panel's edges.
        GifFrame frame = solidFrame(0, 0, 800, 400, 0);
        // Each row holds 800 pixels, so the right half of row y starts at y * 800 + 400 and runs
        // for 400.
        for (int y = 0; y < 400; ++y) {
            std::fill_n(frame.pixels.begin() + y * 800 + 400, 400, std::uint8_t{1});
        }
        const QString file = m_dir->filePath("large.gif");
        QVERIFY(GifBuilder(800, 400).globalPalette(kColours).frame(frame).build().save(file.toStdString()));
        load(file);

        QImage shot = m_form->Panel2->grab().toImage();
        // The frame is squeezed to 527 x 201 without keeping its proportions. A proportional fit
        // would be 402 x 201 and leave about 62 empty columns on each side, so columns 2 and 524
        // would show the background.
        QCOMPARE(shot.pixel(2, 2), colour(0));
        QCOMPARE(shot.pixel(524, 198), colour(1));
        // The seam between the halves falls near column 263. The probes stay about 13 columns away
        // from it on either side, where smoothing can't mix the two colours.
        QCOMPARE(shot.pixel(250, 100), colour(0));
        QCOMPARE(shot.pixel(277, 100), colour(1));

        // Wider than the frame: natural size, centred.
        m_form->resize(1000, 800);
        // The panel grows with the window: 1000 - 89 = 911. The resize may need a few turns of the
        // event loop, so the width is polled.
        QTRY_COMPARE(m_form->Panel2->width(), 911);
        shot = m_form->Panel2->grab().toImage();
        // Integer division leaves the odd column on the right: 111 spare columns give 55 before
        // the frame and 56 after it.
        const int left = (911 - 800) / 2;
        const int top = (m_form->Panel2->height() - 400) / 2;
        QCOMPARE(shot.pixel(left, top), colour(0));
        QCOMPARE(shot.pixel(left + 799, top + 399), colour(1));
        QVERIFY(shot.pixel(left - 1, top) != colour(0));
        QVERIFY(shot.pixel(left + 800, top + 399) != colour(1));
    }

    void testTransparentPixelsShowTheBackground()
    {
        // Frame 0 fills a 100 x 100 canvas with colour 0 and leaves a transparent hole in the middle.
        GifFrame frame = solidFrame(0, 0, 100, 100, 0);
        // The hole covers rows and columns 40 to 59. It is filled with index 7, which is then
        // declared transparent, so colour 7 itself must not appear.
        for (int y = 40; y < 60; ++y) {
            std::fill_n(frame.pixels.begin() + y * 100 + 40, 20, std::uint8_t{7});
        }
        frame.transparentIndex = 7;
        const QString file = m_dir->filePath("hole.gif");
        QVERIFY(GifBuilder(100, 100).globalPalette(kColours).frame(frame).build().save(file.toStdString()));
        load(file);

        const QImage shot = m_form->Panel2->grab().toImage();
        const QRgb background = shot.pixel(20, 20); // outside the frame
        QCOMPARE(shot.pixel(213, 50), colour(0));
        // Pixel (50, 50) of the frame, inside the hole, once the centring offset of 213 and 50 is
        // added.
        QCOMPARE(shot.pixel(213 + 50, 50 + 50), background);
        // Without this the comparison above could also pass on a panel that happened to have
        // colour 7 as its background.
        QVERIFY(background != colour(7));
    }

    void testLoadingAnotherFileShowsIt()
    {
        // Same size and frame index: only the image changed, and the preview must not keep the old one.
        load(writeGif(*m_dir, "a.gif", 100, 100, 1));
        // Column 263 and row 100 are the middle of a centred 100 x 100 frame (213 + 50, 50 + 50).
        // The smaller frames used further down cover this point as well.
        QCOMPARE(m_form->Panel2->grab().toImage().pixel(263, 100), colour(0));
        GifBuilder builder(100, 100);
        // A palette with a single entry puts colour 3 at index 0, so the two files differ in
        // nothing but the colour.
        builder.globalPalette({kColours[3]}).frame(solidFrame(0, 0, 100, 100, 0));
        const QString other = m_dir->filePath("b.gif");
        QVERIFY(builder.build().save(other.toStdString()));
        load(other);
        QCOMPARE(m_form->Panel2->grab().toImage().pixel(263, 100), colour(3));
    }

    void testNothingLoadedDrawsNothing()
    {
        const QImage before = m_form->Panel2->grab().toImage();
        // The handler is called with an empty frame list and no picture. It must return without
        // painting or failing.
        m_form->ListBox1Click();
        QCOMPARE(m_form->Panel2->grab().toImage(), before);
    }

    void testFrameFollowsTheFocusedRow()
    {
        load(writeGif(*m_dir, "five.gif", 20, 20, 5));
        // The reference stays usable through the whole test because no other file is loaded, which
        // would replace CurrentImage.
        TGPImage& image = *m_form->animation().CurrentImage;
        QCOMPARE(image.activeFrameIndex(), 0u);

        clickRow(1);
        QCOMPARE(image.activeFrameIndex(), 1u);
        QCOMPARE(m_form->Panel2->grab().toImage().pixel(263, 100), colour(1));

        // Shift extends the selection from row 1 to row 3. The focus lands on row 3, and that row
        // decides the frame.
        clickRow(3, Qt::ShiftModifier);
        QCOMPARE(selectedRows(), (QList<int>{1, 2, 3}));
        QCOMPARE(image.activeFrameIndex(), 3u);

        // Deselected with Ctrl, yet focused: its frame is the one on show.
        clickRow(2, Qt::ControlModifier);
        QCOMPARE(selectedRows(), (QList<int>{1, 3}));
        QCOMPARE(image.activeFrameIndex(), 2u);
        QCOMPARE(m_form->Panel2->grab().toImage().pixel(263, 100), colour(2));

        // Ctrl-click on the focused row itself, after something else made another frame active.
        QCOMPARE(image.SelectActiveFrame(FrameDimensionTime, 4), fc::Status::Ok);
        // The current row is 2 before and after this click, so a handler that listened for a
        // change of row alone would leave frame 4 on show.
        clickRow(2, Qt::ControlModifier);
        QCOMPARE(selectedRows(), (QList<int>{1, 2, 3}));
        QCOMPARE(image.activeFrameIndex(), 2u);

        // A plain click on the row already current and alone selected changes no selection, and still counts.
        clickRow(0);
        QCOMPARE(image.SelectActiveFrame(FrameDimensionTime, 4), fc::Status::Ok);
        // Neither the selection nor the current row changes here, so the click itself has to bring
        // back frame 0.
        clickRow(0);
        QCOMPARE(image.activeFrameIndex(), 0u);

        // Keyboard: arrows, and Ctrl+arrow, which moves the focus without selecting.
        m_form->ListBox1->setFocus();
        QTest::keyClick(m_form->ListBox1, Qt::Key_Down);
        QCOMPARE(image.activeFrameIndex(), 1u);
        // The focus moves on to row 2 while row 1 stays the selected one. The frame follows the
        // focus.
        QTest::keyClick(m_form->ListBox1, Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(m_form->ListBox1->currentRow(), 2);
        QCOMPARE(selectedRows(), QList<int>{1});
        QCOMPARE(image.activeFrameIndex(), 2u);

        // No focused row: nothing changes.
        m_form->ListBox1->setCurrentRow(-1);
        m_form->ListBox1Click();
        QCOMPARE(image.activeFrameIndex(), 2u);
    }

    void testSaveSelectedWithNothingSelected()
    {
        m_form->Button2Click(); // nothing loaded: an empty list
        load(writeGif(*m_dir, "three.gif", 8, 8, 3));
        m_form->Button2Click();
        // One message for the empty list and one for the loaded file whose rows are all
        // unselected. No file or folder dialog is opened in either case.
        QCOMPARE(m_dialogs->messages(), (QStringList{"please select one frame", "please select one frame"}));
        QCOMPARE(m_dialogs->calls.size(), 3); // the open dialog and the two boxes
    }

    void testSaveSelectedOneRowWritesTheFrameOnShow()
    {
        load(writeGif(*m_dir, "five.gif", 8, 8, 5));
        clickRow(1);
        clickRow(3, Qt::ControlModifier);
        clickRow(3, Qt::ControlModifier); // row 1 alone selected, frame 3 on show
        QCOMPARE(selectedRows(), QList<int>{1});
        const QString file = m_dir->filePath("chosen.gif");
        m_dialogs->saveFiles.enqueue(file);

        QTest::mouseClick(m_form->Button2, Qt::LeftButton);

        // The number of selected rows only decides that a single file name is asked for. What gets
        // written is the frame on show, 3, and not that of the selected row 1.
        QCOMPARE(frameInPng(file), 3);
        QCOMPARE(m_dialogs->messages(), QStringList{"Save Successful"});
        QCOMPARE(m_form->animation().CurrentImage->activeFrameIndex(), 3u);
        QCOMPARE(selectedRows(), QList<int>{1});
    }

    void testSaveSelectedOneRowCancelled()
    {
        load(writeGif(*m_dir, "two.gif", 8, 8, 2));
        clickRow(0);
        m_form->Button2Click(); // no scripted name: cancelled
        QCOMPARE(m_dialogs->messages(), QStringList());
        // The source GIF is still the only file, so cancelling wrote nothing.
        QCOMPARE(filesIn(m_dir->path()), QStringList{"two.gif"});
    }

    void testSaveSelectedRows()
    {
        load(writeGif(*m_dir, "five.gif", 8, 8, 5));
        clickRow(1);
        clickRow(3, Qt::ControlModifier);
        clickRow(0, Qt::ControlModifier);
        clickRow(0, Qt::ControlModifier); // rows 1 and 3 selected (2 and 4 counted from 1), frame 0 on show
        QCOMPARE(selectedRows(), (QList<int>{1, 3}));
        const QString out = m_dir->filePath("out");
        QVERIFY(QDir().mkdir(out));
        m_dialogs->folders.enqueue(out);

        m_form->Button2Click();

        // Files of selected rows are named by the frame number counted from 1 with a space on both
        // sides, unlike the plain "1.png" of a full export.
        QCOMPARE(filesIn(out), (QStringList{" 2 .png", " 4 .png"}));
        QCOMPARE(frameInPng(out + "/ 2 .png"), 1);
        QCOMPARE(frameInPng(out + "/ 4 .png"), 3);
        QCOMPARE(m_dialogs->messages(), QStringList{"Save Successful"});
        // Exporting makes each frame active in turn, and the last one written stays active and on
        // show. The selection and the focused row 0 are left alone, so the preview no longer
        // matches the focused row.
        QCOMPARE(m_form->animation().CurrentImage->activeFrameIndex(), 3u);
        QCOMPARE(m_form->Panel2->grab().toImage().pixel(263, 100), colour(3));
        QCOMPARE(selectedRows(), (QList<int>{1, 3}));
        QCOMPARE(m_form->ListBox1->currentRow(), 0);
    }

    void testSaveAllFrames()
    {
        load(writeGif(*m_dir, "five.gif", 8, 8, 5));
        clickRow(2);
        const QString out = m_dir->filePath("all");
        QVERIFY(QDir().mkdir(out));
        m_dialogs->folders.enqueue(out);
        bool cursorRestored = false;
        // Runs when the message is shown, so it catches a wait cursor that would still be set
        // while the user reads the box.
        m_dialogs->onMessage = [&](const QString&) { cursorRestored = QApplication::overrideCursor() == nullptr; };

        QTest::mouseClick(m_form->Button3, Qt::LeftButton);

        QCOMPARE(filesIn(out), (QStringList{"1.png", "2.png", "3.png", "4.png", "5.png"}));
        for (int n = 1; n <= 5; ++n) {
            // File names count from 1 and frames from 0, so n.png must hold frame n - 1.
            QCOMPARE(frameInPng(out + QStringLiteral("/%1.png").arg(n)), n - 1);
        }
        QCOMPARE(m_dialogs->messages(), QStringList{"Save Successful"});
        QVERIFY(cursorRestored);
        // The last of the five frames stays active although row 2 is still the selected one.
        QCOMPARE(m_form->animation().CurrentImage->activeFrameIndex(), 4u);
        QCOMPARE(selectedRows(), QList<int>{2});
    }

    void testSaveAllWithNothingToSave()
    {
        m_dialogs->folders.enqueue(m_dir->path());
        // The folder is asked for before the check for frames. That is why a folder is queued
        // here, and why the cancelled picker at the end gives no message even though there is
        // nothing to save.
        m_form->Button3Click(); // nothing loaded
        QFile junk(m_dir->filePath("junk.gif"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("this is not a GIF");
        junk.close();
        // A file that can't be read still gets its row in the file list, and clicking it leaves no
        // frames.
        load(junk.fileName());
        m_dialogs->folders.enqueue(m_dir->path());
        m_form->Button3Click();

        QCOMPARE(m_dialogs->messages(), (QStringList{"There are no frames to save", "There are no frames to save"}));
        QCOMPARE(filesIn(m_dir->path()), QStringList{"junk.gif"});

        // A cancelled folder picker says nothing, as for any other save.
        m_dialogs->calls.clear();
        m_form->Button3Click();
        QVERIFY(m_dialogs->messages().isEmpty());
    }

    void testFailedSavesAreListed()
    {
        load(writeGif(*m_dir, "three.gif", 8, 8, 3));
        // This folder is never created, so every single write fails, and the export must go on to
        // the next frame instead of stopping at the first failure.
        m_dialogs->folders.enqueue(m_dir->filePath("vanished"));
        m_form->Button3Click();
        clickRow(0);
        // Selects rows 0 to 2. With more than one row selected, Button2 asks for a folder and not
        // for a file name.
        clickRow(2, Qt::ShiftModifier);
        m_dialogs->folders.enqueue(m_dir->filePath("vanished"));
        m_form->Button2Click();

        const QStringList messages = m_dialogs->messages();
        QCOMPARE(messages.size(), 2);
        const QStringList all = messages[0].split('\n');
        // A heading and one line for each of the three frames, each made of the file name, a colon
        // and the system's reason.
        QCOMPARE(all.size(), 4);
        QCOMPARE(all[0], QStringLiteral("Some frames could not be saved:"));
        for (int n = 1; n <= 3; ++n) {
            QVERIFY2(all[n].startsWith(QStringLiteral("%1.png: ").arg(n)), qPrintable(all[n]));
            QVERIFY2(all[n].endsWith(QStringLiteral("No such file or directory")), qPrintable(all[n]));
        }
        const QStringList selected = messages[1].split('\n');
        QCOMPARE(selected.size(), 4);
        QCOMPARE(selected[0], QStringLiteral("Some frames could not be saved:"));
        // The report uses the names the files would have had, so the spaces around the number
        // appear here too.
        QVERIFY2(selected[1].startsWith(QStringLiteral(" 1 .png: ")), qPrintable(selected[1]));
        QVERIFY2(selected[3].startsWith(QStringLiteral(" 3 .png: ")), qPrintable(selected[3]));
    }

private:
    // Goes the way a user does: the scripted open dialog adds a row, and that row is then chosen.
    // The file must exist, as an empty path from writeGif() is refused.
    void load(const QString& file)
    {
        QVERIFY(!file.isEmpty());
        m_dialogs->gifFiles.enqueue({file});
        m_form->OpenClick();
        QTreeWidget* list = m_form->ListView1;
        list->clearSelection();
        // Rows of earlier loads stay in the list and the new one is taken from the end, which lets
        // a test load several files one after the other.
        list->topLevelItem(list->topLevelItemCount() - 1)->setSelected(true);
        m_form->ListView1Click();
    }

    // visualItemRect() is relative to the viewport, so the click must go to the viewport and not
    // to the list. The list is not scrolled, so the row has to be in view already.
    void clickRow(int row, Qt::KeyboardModifiers modifiers = {})
    {
        QListWidget* list = m_form->ListBox1;
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, rect.center());
    }

    // Walks the rows from the top, so the result is in ascending order whatever the order of the
    // clicks.
    QList<int> selectedRows() const
    {
        QList<int> rows;
        for (int row = 0; row < m_form->ListBox1->count(); ++row) {
            if (m_form->ListBox1->item(row)->isSelected()) {
                rows.append(row);
            }
        }
        return rows;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeDialogs> m_dialogs;
    std::unique_ptr<TForm1> m_form;
};

QTEST_MAIN(TestPreviewExport)
#include "TestPreviewExport.moc"
