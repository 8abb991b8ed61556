// SPDX-License-Identifier: MIT
// The main window: layout at the designed size and after resizes, controls and captions, the GIF file list
// handlers, loading a GIF into the frame list, drops from a file manager, and the wiring of the buttons.
#include "app/TForm1.h"
#include "support/FakeDialogs.h"
#include "support/GifBuilder.h"

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>
#include <QUrl>

#include <memory>

using fc::test::FakeDialogs;

namespace {

/** A GIF of `frames` 5x3 frames, frame i painted with palette entry i. */
bool writeGif(const QString& path, int frames)
{
    // The palette grows with the frame count, so index i exists for each frame painted below. Each
    // step adds 0x10 to all three channels: frame 0 is 0x204060, frame 2 is 0x406080. Blue starts
    // at 0x60, so from frame 10 on it would carry into green; the tests here stay at five frames
    // or fewer.
    std::vector<std::uint32_t> palette;
    for (int i = 0; i < frames; ++i) {
        palette.push_back(0x204060u + 0x101010u * static_cast<std::uint32_t>(i));
    }
    fc::test::GifBuilder builder(5, 3);
    builder.globalPalette(palette).loop(0);
    for (int i = 0; i < frames; ++i) {
        builder.frame(fc::test::solidFrame(0, 0, 5, 3, static_cast<std::uint8_t>(i)));
    }
    // The save result is passed up, so gif() can turn a failed write into an empty path.
    return builder.build().save(path.toStdString());
}

// The row texts from top to bottom, so one comparison checks count, order and wording together.
QStringList lines(const QListWidget* list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row) {
        texts.append(list->item(row)->text());
    }
    return texts;
}

// Reads column 1, because the path is kept there; column 0 is an empty column of zero width (see
// controlsAsDesigned).
QStringList paths(const QTreeWidget* list)
{
    QStringList texts;
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        texts.append(list->topLevelItem(row)->text(1));
    }
    return texts;
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs each as a test, except init,
// cleanup and the _data slots. A _data slot fills the table for the test of the same name, which
// then runs once per row. The tests mostly call the window's handlers directly and queue the
// dialog answers beforehand; the wiring tests near the end send real events instead.
class TestTForm1 : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test, and before each data row of a test, so no list content, preview or
    // queued answer carries over from one to the next.
    void init();
    void cleanup();

    void layoutAtDesignedSize_data();
    void layoutAtDesignedSize();
    void layoutAfterResize_data();
    void layoutAfterResize();
    void noMinimumSize();
    void controlsAsDesigned();
    void captionsFitTheirButtons();
    void tabOrder();
    void captionSetOnShow();

    void openAppendsRowsAndSwitchesGridLinesOn();
    void openCancelledChangesNothing();
    void deleteWithoutSelectionAsks();
    void deleteAnsweredNoKeepsRows();
    void deleteRemovesSelectedRowsInOrder();
    void deletingThePreviewedRowKeepsThePreview();
    void selectAll();
    void selectAllOnEmptyList();

    void loadGif_data();
    void loadGif();
    void loadingAfterAFailureClearsTheNote();
    void sameFileTwiceGivesTheSameState();
    void damagedFileIsSaid();
    void clickLoadsTheFirstSelectedRow();
    void clickOnMissingFileSaysSo();
    void clickWithoutSelectionDoesNothing();

    void dropAddsAnimationRowsOnly();
    void buttonsAreWired_data();
    void buttonsAreWired();
    void returnPressesOnlyPlainlyAndWhenEnabled();
    void longNotesStayOnOneLine();
    void rowClickIsWired();
    void dropDownContextMenuPopsUp();

private:
    // Declared outside the slots section, so the test runner does not take it for a test.
    QString gif(const QString& name, int frames);

    // Declared before the window because the window works with a reference to it. Members are
    // destroyed in reverse order, so the window goes first even when cleanup() has not run.
    std::unique_ptr<FakeDialogs> m_dialogs;
    std::unique_ptr<TForm1> m_window;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestTForm1::init()
{
    // The dialogs have to exist before the window, whose constructor takes them by reference. The
    // window is created but not shown, as some tests check the state before the first show.
    m_dialogs = std::make_unique<FakeDialogs>();
    m_window = std::make_unique<TForm1>(*m_dialogs);
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestTForm1::cleanup()
{
    // The window goes first: it refers to the dialogs and may have loaded files from the temporary
    // folder, which is deleted along with its contents at the end.
    m_window.reset();
    m_dialogs.reset();
    m_dir.reset();
}

// Writes a GIF into this test's own temporary folder and returns its full path, or an empty string
// when writing failed. Most callers pass the result straight on, so a failed write shows up in
// them as a wrong frame count or note.
QString TestTForm1::gif(const QString& name, int frames)
{
    const QString path = m_dir->filePath(name);
    if (!writeGif(path, frames)) {
        return {};
    }
    return path;
}

// Rectangles are relative to the parent widget, so the buttons count from their panel's corner and
// not from the window's. The bands add up to the window: 163 + 92 + 201 + 40 = 496 high, and 89 +
// 527 = 616 wide for the list box and the panel beside it.
void TestTForm1::layoutAtDesignedSize_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("rect");
    QTest::newRow("ListView1") << "ListView1" << QRect(0, 0, 616, 163);
    QTest::newRow("Panel3") << "Panel3" << QRect(0, 163, 616, 92);
    // This label fills the panel's width inside the 1-pixel edge without a margin of its own: 616
    // - 2 = 614. The two progress labels lose 3 more pixels on each side, 614 - 6 = 608.
    QTest::newRow("Label2") << "Label2" << QRect(1, 1, 614, 13);
    QTest::newRow("Open") << "Open" << QRect(24, 21, 105, 25);
    QTest::newRow("Button7") << "Button7" << QRect(137, 21, 105, 25);
    QTest::newRow("Button4") << "Button4" << QRect(251, 21, 105, 25);
    QTest::newRow("Button5") << "Button5" << QRect(364, 21, 105, 25);
    QTest::newRow("Button8") << "Button8" << QRect(478, 21, 105, 25);
    // Panel content starts inside the 1-pixel edge; each docked label keeps 3 pixels on every side.
    QTest::newRow("lblSplitProgressFrameTips") << "lblSplitProgressFrameTips" << QRect(4, 54, 608, 14);
    QTest::newRow("lblSplitProgressGIFTips") << "lblSplitProgressGIFTips" << QRect(4, 74, 608, 14);
    QTest::newRow("Panel1") << "Panel1" << QRect(0, 456, 616, 40);
    QTest::newRow("Button2") << "Button2" << QRect(4, 6, 127, 25);
    QTest::newRow("Button3") << "Button3" << QRect(137, 6, 96, 25);
    QTest::newRow("ImgList") << "ImgList" << QRect(251, 9, 19, 19);
    QTest::newRow("Label1") << "Label1" << QRect(397, 4, 215, 32);
    QTest::newRow("ListBox1") << "ListBox1" << QRect(0, 255, 89, 201);
    QTest::newRow("Panel2") << "Panel2" << QRect(89, 255, 527, 201);
}

void TestTForm1::layoutAtDesignedSize()
{
    QFETCH(QString, name);
    QFETCH(QRect, rect);
    m_window->show();
    // Checked before any child, so that a wrong window size is reported as such and not as a wrong
    // child rectangle.
    QCOMPARE(m_window->size(), QSize(616, 496));
    // Looks the widget up by object name, so the names in the table must match those set on the
    // controls; a renamed control fails at the null check below.
    auto* widget = m_window->findChild<QWidget*>(name);
    QVERIFY(widget);
    QCOMPARE(widget->geometry(), rect);
}

// The window grows by 284 x 204 from its designed size. Full-width bands take the 284 pixels, the
// bottom panel moves down from 456 to 660, and the middle row grows from 201 to 405. Label1 keeps
// its width and moves from x = 397 to 681, so it holds its distance to the right edge; the buttons
// stay where they were.
void TestTForm1::layoutAfterResize_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("rect");
    QTest::newRow("ListView1") << "ListView1" << QRect(0, 0, 900, 163);
    QTest::newRow("Panel3") << "Panel3" << QRect(0, 163, 900, 92);
    QTest::newRow("Open") << "Open" << QRect(24, 21, 105, 25);
    QTest::newRow("Button8") << "Button8" << QRect(478, 21, 105, 25);
    QTest::newRow("lblSplitProgressGIFTips") << "lblSplitProgressGIFTips" << QRect(4, 74, 892, 14);
    QTest::newRow("Panel1") << "Panel1" << QRect(0, 660, 900, 40);
    QTest::newRow("Button3") << "Button3" << QRect(137, 6, 96, 25);
    QTest::newRow("ImgList") << "ImgList" << QRect(251, 9, 19, 19);
    QTest::newRow("Label1") << "Label1" << QRect(681, 4, 215, 32);
    QTest::newRow("ListBox1") << "ListBox1" << QRect(0, 255, 89, 405);
    QTest::newRow("Panel2") << "Panel2" << QRect(89, 255, 811, 405);
}

void TestTForm1::layoutAfterResize()
{
    QFETCH(QString, name);
    QFETCH(QRect, rect);
    m_window->show();
    m_window->resize(900, 700);
    // Delivers pending resize and layout events, so the geometry read next is the settled one.
    QCoreApplication::processEvents();
    auto* widget = m_window->findChild<QWidget*>(name);
    QVERIFY(widget);
    QCOMPARE(widget->geometry(), rect);
}

// Squeezes the window far below its designed size and back. An explicit minimum of 0 x 0 is not
// enough, since a layout can impose one of its own; the small resize shows that none does.
void TestTForm1::noMinimumSize()
{
    m_window->show();
    QCOMPARE(m_window->minimumSize(), QSize(0, 0));
    m_window->resize(120, 90);
    QCoreApplication::processEvents();
    QCOMPARE(m_window->size(), QSize(120, 90));
    // Squeezed bands give way without going negative; the fill area is what vanishes first.
    QCOMPARE(m_window->Panel2->height(), 0);
    // The list would like 163 pixels but gets all 90 there are, which leaves nothing for the bands
    // below it.
    QCOMPARE(m_window->ListView1->height(), 90);
    m_window->resize(616, 496);
    QCoreApplication::processEvents();
    // Back at the designed size the panel has its old rectangle, so being squeezed to nothing
    // loses no stored size.
    QCOMPARE(m_window->Panel2->geometry(), QRect(89, 255, 527, 201));
}

void TestTForm1::controlsAsDesigned()
{
    TForm1& w = *m_window;
    QCOMPARE(w.ListView1->columnCount(), 2);
    QCOMPARE(w.ListView1->headerItem()->text(0), QString());
    QCOMPARE(w.ListView1->headerItem()->text(1), QStringLiteral("Path"));
    // The first column takes no width, so the user sees the paths alone. The path column, at 658,
    // is wider than the 616 pixels of the list at its designed size.
    QCOMPARE(w.ListView1->header()->sectionSize(0), 0);
    QCOMPARE(w.ListView1->header()->sectionSize(1), 658);
    QCOMPARE(w.ListView1->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(w.ListView1->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(w.ListView1->editTriggers(), QAbstractItemView::NoEditTriggers);
    // Grid lines are tracked as a dynamic property that starts off and is switched on when files
    // are added (see openAppendsRowsAndSwitchesGridLinesOn).
    QCOMPARE(w.ListView1->property("gridLines").toBool(), false);
    QCOMPARE(w.ListBox1->selectionMode(), QAbstractItemView::ExtendedSelection);

    for (QFrame* panel : {w.Panel1, w.Panel2, w.Panel3}) {
        QCOMPARE(panel->frameShape(), QFrame::Panel);
        QCOMPARE(panel->frameShadow(), QFrame::Raised);
        QCOMPARE(panel->lineWidth(), 1);
    }
    for (QLabel* label : {w.Label1, w.Label2, w.lblSplitProgressFrameTips, w.lblSplitProgressGIFTips}) {
        QVERIFY2(label->text().isEmpty(), qPrintable(label->objectName()));
        QCOMPARE(label->alignment(), Qt::AlignCenter);
    }
    QVERIFY(w.Label1->wordWrap());
    // The two progress lines are one row high: they elide instead (longNotesStayOnOneLine).
    QVERIFY(!w.lblSplitProgressGIFTips->wordWrap());
    QVERIFY(!w.lblSplitProgressFrameTips->wordWrap());
    QCOMPARE(w.font().pixelSize(), 11);

    // Alpha lets the panel show through around the image, and its size matches the label's 19 x 19
    // rectangle, so it is neither cut nor padded.
    const QPixmap dropDown = w.ImgList->pixmap();
    QCOMPARE(dropDown.size(), QSize(19, 19));
    QVERIFY(dropDown.hasAlphaChannel());
    // With this policy a right click becomes a signal, which the window answers by opening
    // PopupMenu1 (see dropDownContextMenuPopsUp).
    QCOMPARE(w.ImgList->contextMenuPolicy(), Qt::CustomContextMenu);

    // Compares the action pointers, so the order in the menu counts too. The list needs its own
    // parentheses because the macro would otherwise split its arguments at the commas inside the
    // braces.
    QCOMPARE(w.PopupMenu1->actions(), (QList<QAction*>{w.OnlineHelp1, w.CheckForUpdate1, w.About1}));
    QCOMPARE(w.OnlineHelp1->text(), QStringLiteral("Online Help"));
    QCOMPARE(w.CheckForUpdate1->text(), QStringLiteral("Check For Update"));
    QCOMPARE(w.About1->text(), QStringLiteral("About"));
    QVERIFY(!w.windowIcon().isNull());

    // Every load replaces the image; before the first, it is there but empty.
    QVERIFY(w.animation().CurrentImage);
    QCOMPARE(w.animation().FrameCount, 0u);
    // The encoder id has to be filled in by the time the window is built, without waiting for a
    // first load.
    QVERIFY(!(w.animation().PngEncoderClsid == fc::Guid{}));
}

void TestTForm1::captionsFitTheirButtons()
{
    const auto buttons = m_window->findChildren<QPushButton*>();
    // The fixed count keeps the loop from passing on an empty or partial search. A button added to
    // the window has to be counted here.
    QCOMPARE(buttons.size(), 7);
    for (const QPushButton* button : buttons) {
        const QFontMetrics metrics(button->font());
        // pixelSize() gives -1 for a font sized in points, so this also catches a button that does
        // not take over the window's pixel-sized font.
        QCOMPARE(button->font().pixelSize(), 11);
        // A caption needs its width plus a few pixels of padding and edge on each side.
        const int needed = metrics.horizontalAdvance(button->text()) + 8;
        QVERIFY2(needed <= button->width(),
                 qPrintable(QStringLiteral("%1 needs %2 of %3").arg(button->text()).arg(needed).arg(button->width())));
        QVERIFY(metrics.height() + 4 <= button->height());
    }
}

// Walks the focus chain from Button2 and keeps the nine controls of interest. The chain is a ring
// that also holds widgets Tab does not stop at, such as labels and panels, so these are skipped
// and just the relative order is compared.
void TestTForm1::tabOrder()
{
    TForm1& w = *m_window;
    const QList<QWidget*> expected{w.Button2, w.Button3, w.ListBox1, w.ListView1, w.Button4,
                                   w.Button5, w.Button7, w.Button8,  w.Open};
    QList<QWidget*> chain;
    QWidget* next = w.Button2;
    do {
        if (expected.contains(next)) {
            chain.append(next);
        }
        // Ends when the ring is back at its start or all nine are found. A control missing from
        // the chain leaves the list short, and the comparison fails instead of looping on.
        next = next->nextInFocusChain();
    } while (next != w.Button2 && chain.size() < expected.size());
    QCOMPARE(chain, expected);
}

// The title is set by showing the window and not by its constructor, so code that reads it earlier
// gets an empty string.
void TestTForm1::captionSetOnShow()
{
    QVERIFY(m_window->windowTitle().isEmpty());
    m_window->show();
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Quorvel Framecleave"));
}

void TestTForm1::openAppendsRowsAndSwitchesGridLinesOn()
{
    // Each enqueued list answers one Open dialog, in order. The second repeats a path on purpose:
    // adding does not remove duplicates, so the list ends with four rows.
    m_dialogs->gifFiles.enqueue({"/tmp/a.gif", "/tmp/b.gif", "/tmp/c.gif"});
    m_dialogs->gifFiles.enqueue({"/tmp/a.gif"});
    m_window->OpenClick();
    QCOMPARE(m_window->ListView1->property("gridLines").toBool(), true);
    m_window->OpenClick();
    QCOMPARE(paths(m_window->ListView1), (QStringList{"/tmp/a.gif", "/tmp/b.gif", "/tmp/c.gif", "/tmp/a.gif"}));
    QVERIFY(m_window->ListView1->topLevelItem(0)->text(0).isEmpty());
    // Nothing is loaded or selected by adding.
    QVERIFY(m_window->ListView1->selectedItems().isEmpty());
    QVERIFY(m_window->Label1->text().isEmpty());
    QVERIFY(m_dialogs->messages().isEmpty());

    // Grid lines stay on once the list has been emptied again.
    m_window->Button7Click();
    // The answer must be queued before the delete, which asks for it during the call. Select All
    // has marked all four rows by then, so one confirmation empties the list.
    m_dialogs->confirmations.enqueue(true);
    m_window->Button4Click();
    QCOMPARE(m_window->ListView1->topLevelItemCount(), 0);
    QCOMPARE(m_window->ListView1->property("gridLines").toBool(), true);
}

void TestTForm1::openCancelledChangesNothing()
{
    // No answer is queued, so the fake records the call and hands back no files, which stands for
    // a cancelled dialog.
    m_window->OpenClick();
    QCOMPARE(m_dialogs->calls.size(), 1);
    QCOMPARE(m_dialogs->calls.first().kind, QStringLiteral("open"));
    QCOMPARE(m_window->ListView1->topLevelItemCount(), 0);
    QCOMPARE(m_window->ListView1->property("gridLines").toBool(), false);
}

void TestTForm1::deleteWithoutSelectionAsks()
{
    // Asked first with an empty list and then with a row that is not selected; both end in the
    // same message and remove nothing.
    m_window->Button4Click();
    m_dialogs->gifFiles.enqueue({"/tmp/a.gif"});
    m_window->OpenClick();
    m_window->Button4Click();
    QCOMPARE(m_dialogs->messages(), (QStringList{"please select item!", "please select item!"}));
    QCOMPARE(m_window->ListView1->topLevelItemCount(), 1);
}

void TestTForm1::deleteAnsweredNoKeepsRows()
{
    m_dialogs->gifFiles.enqueue({"/tmp/a.gif", "/tmp/b.gif"});
    m_window->OpenClick();
    m_window->ListView1->topLevelItem(1)->setSelected(true);
    m_dialogs->confirmations.enqueue(false);
    m_window->Button4Click();
    // The last call is looked at because the earlier Open dialog is in the record as well.
    QCOMPARE(m_dialogs->calls.last().kind, QStringLiteral("confirm"));
    QCOMPARE(m_dialogs->calls.last().text, QStringLiteral("Delete selected item?"));
    QCOMPARE(paths(m_window->ListView1), (QStringList{"/tmp/a.gif", "/tmp/b.gif"}));
}

void TestTForm1::deleteRemovesSelectedRowsInOrder()
{
    m_dialogs->gifFiles.enqueue({"/r/1.gif", "/r/2.gif", "/r/3.gif", "/r/4.gif", "/r/5.gif"});
    m_window->OpenClick();
    // The mix of a gap and two neighbours catches removal by stale index. Removing rows 0, 2 and 3
    // in rising order would shift the rest after the first step, so index 2 would hit /r/4.gif and
    // leave /r/3.gif behind.
    for (int row : {0, 2, 3}) {
        m_window->ListView1->topLevelItem(row)->setSelected(true);
    }
    m_dialogs->confirmations.enqueue(true);
    m_window->Button4Click();
    QCOMPARE(paths(m_window->ListView1), (QStringList{"/r/2.gif", "/r/5.gif"}));
    QVERIFY(m_dialogs->messages().isEmpty());
}

void TestTForm1::deletingThePreviewedRowKeepsThePreview()
{
    const QString three = gif("three.gif", 3);
    m_dialogs->gifFiles.enqueue({three});
    m_window->OpenClick();
    m_window->ListView1->topLevelItem(0)->setSelected(true);
    m_window->ListView1Click();
    QCOMPARE(m_window->Label1->text(), QStringLiteral("Total 3 Frames"));
    // Kept for its address alone and not dereferenced: the same pointer afterwards shows that the
    // image was neither replaced nor loaded again by the delete.
    const TGPImage* previewed = m_window->animation().CurrentImage.get();

    m_dialogs->confirmations.enqueue(true);
    m_window->Button4Click();
    QCOMPARE(m_window->ListView1->topLevelItemCount(), 0);
    QCOMPARE(m_window->Label1->text(), QStringLiteral("Total 3 Frames"));
    QCOMPARE(m_window->ListBox1->count(), 3);
    QCOMPARE(m_window->animation().CurrentImage.get(), previewed);
    QCOMPARE(m_window->animation().FrameCount, 3u);
}

void TestTForm1::selectAll()
{
    m_window->show();
    // A focus widget is reported just while one of the application's windows is active, so the
    // focus check below has to wait for that.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // One path can be loaded and one does not exist, so a load started by the selection would show
    // either as a frame total or as a note.
    m_dialogs->gifFiles.enqueue({gif("one.gif", 1), "/missing/x.gif"});
    m_window->OpenClick();
    m_window->Button7Click();
    QCOMPARE(m_window->ListView1->selectedItems().size(), 2);
    QCOMPARE(QApplication::focusWidget(), m_window->ListView1);
    // Selecting loads nothing.
    QVERIFY(m_window->Label1->text().isEmpty());
    QVERIFY(m_window->lblSplitProgressGIFTips->text().isEmpty());
}

void TestTForm1::selectAllOnEmptyList()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_window->Button7Click();
    // The focus moves to the list even when there is nothing to select, and no dialog comes up.
    QCOMPARE(QApplication::focusWidget(), m_window->ListView1);
    QVERIFY(m_dialogs->calls.isEmpty());
    QVERIFY(m_window->Label1->text().isEmpty());
}

// The frame count also picks the kind of file: 0 makes loadGif write plain text under a .gif name.
// Each list entry has a space on both sides of its number, and the total says "Frames" for a
// single frame too.
void TestTForm1::loadGif_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("one frame") << 1 << "Total 1 Frames" << QStringList{" 1 "};
    QTest::newRow("three frames") << 3 << "Total 3 Frames" << QStringList{" 1 ", " 2 ", " 3 "};
    QTest::newRow("undecodable") << 0 << "Total 0 Frames" << QStringList{};
}

void TestTForm1::loadGif()
{
    QFETCH(int, frames);
    QFETCH(QString, label);
    QFETCH(QStringList, lines);
    QString path;
    if (frames > 0) {
        path = gif("anim.gif", frames);
    } else {
        path = m_dir->filePath("text.gif");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file object ends with this block, which closes it and flushes the text to disk
        // before the window reads it.
        file.write("this is not a picture\n");
    }
    QVERIFY(!path.isEmpty());
    m_dialogs->gifFiles.enqueue({path});
    m_window->OpenClick();
    m_window->ListView1->topLevelItem(0)->setSelected(true);
    m_window->ListView1Click();

    QCOMPARE(m_window->Label1->text(), label);
    // The fetched column is a local variable named lines that hides the helper function, hence the
    // leading colons.
    QCOMPARE(::lines(m_window->ListBox1), lines);
    QCOMPARE(m_window->animation().FrameCount, static_cast<std::uint32_t>(frames));
    // No step chooses a frame for the user.
    QVERIFY(m_window->ListBox1->selectedItems().isEmpty());
    // This runs for the undecodable file too, so a failed load must still leave an image object in
    // place and not a null pointer.
    QCOMPARE(m_window->animation().CurrentImage->activeFrameIndex(), 0u);
    if (frames > 0) {
        QVERIFY(m_window->lblSplitProgressGIFTips->text().isEmpty());
        QCOMPARE(m_window->ListBox1->sizeHintForRow(0), 13);
    } else {
        const QString note = m_window->lblSplitProgressGIFTips->text();
        QVERIFY2(note.startsWith(path + QStringLiteral(" could not be read: ")), qPrintable(note));
        // The fixed wording " could not be read: " is 20 characters long, so a longer note proves
        // that a reason follows it.
        QVERIFY(note.size() > path.size() + 20);
    }
    // A failed load is reported in the progress line and not in a message box.
    QVERIFY(m_dialogs->messages().isEmpty());
}

void TestTForm1::loadingAfterAFailureClearsTheNote()
{
    const QString bad = m_dir->filePath("bad.gif");
    QFile file(bad);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The signature alone: the file looks like a GIF by its first six bytes but has no screen size
    // and no frames.
    file.write("GIF89a");
    // Closed by hand because the object lives to the end of the test, and buffered bytes would not
    // be on disk for the load below.
    file.close();
    m_dialogs->gifFiles.enqueue({bad, gif("good.gif", 3)});
    m_window->OpenClick();
    m_window->ListView1->topLevelItem(0)->setSelected(true);
    m_window->ListView1Click();
    QCOMPARE(m_window->Label1->text(), QStringLiteral("Total 0 Frames"));
    QVERIFY(!m_window->lblSplitProgressGIFTips->text().isEmpty());

    // Selecting a row by code adds to the selection, and a click loads the topmost selected row.
    // Without this, the bad file in row 0 would be loaded again.
    m_window->ListView1->clearSelection();
    m_window->ListView1->topLevelItem(1)->setSelected(true);
    m_window->ListView1Click();
    QCOMPARE(m_window->Label1->text(), QStringLiteral("Total 3 Frames"));
    QCOMPARE(m_window->ListBox1->count(), 3);
    QVERIFY(m_window->lblSplitProgressGIFTips->text().isEmpty());

    // A progress line that is not a load note (a batch's) is left alone by a later load.
    m_window->lblSplitProgressGIFTips->setText(QStringLiteral("Split Successfully"));
    m_window->ListView1Click();
    QCOMPARE(m_window->lblSplitProgressGIFTips->text(), QStringLiteral("Split Successfully"));
}

void TestTForm1::sameFileTwiceGivesTheSameState()
{
    const QString path = gif("twice.gif", 3);
    m_dialogs->gifFiles.enqueue({path});
    m_dialogs->gifFiles.enqueue({path});
    m_window->OpenClick();
    m_window->OpenClick();
    QCOMPARE(paths(m_window->ListView1), (QStringList{path, path}));
    m_window->ListView1->topLevelItem(0)->setSelected(true);
    m_window->ListView1Click();
    // Snapshot after the first load. The second must rebuild the list and not append to it, or six
    // entries would be found instead of three.
    const QStringList once = lines(m_window->ListBox1);
    m_window->ListView1Click();
    // Loaded again (no cache), with the same result.
    QCOMPARE(lines(m_window->ListBox1), once);
    QCOMPARE(m_window->Label1->text(), QStringLiteral("Total 3 Frames"));
    QCOMPARE(m_window->animation().FrameCount, 3u);
}

void TestTForm1::damagedFileIsSaid()
{
    std::vector<std::uint32_t> palette{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    fc::test::GifBuilder builder(8, 8);
    builder.globalPalette(palette);
    for (int i = 0; i < 3; ++i) {
        builder.frame(fc::test::solidFrame(0, 0, 8, 8, static_cast<std::uint8_t>(i)));
    }
    const fc::test::GifBytes bytes = builder.build();
    const QString path = m_dir->filePath("cut.gif");
    // Cut inside the first frame's pixel data: what decodes is still shown, and the load says so.
    QVERIFY(bytes.truncated(bytes.dataOffset[0] + 4).save(path.toStdString()));

    m_dialogs->gifFiles.enqueue({path});
    m_window->OpenClick();
    m_window->ListView1->topLevelItem(0)->setSelected(true);
    m_window->ListView1Click();
    // The reason is taken from the image itself, so the test pins how the note is put together but
    // not the decoder's wording.
    const std::string damage = m_window->animation().CurrentImage->damage();
    // Checked apart from the note, so that an undetected cut is named directly and does not
    // surface as a confusing text mismatch further down.
    if (damage.empty()) {
        QFAIL("a file cut inside its first frame loaded without a damage note");
    }
    QVERIFY(m_window->animation().FrameCount >= 1u);
    QCOMPARE(m_window->lblSplitProgressGIFTips->text(),
             path + QStringLiteral(" is damaged: ") + QString::fromStdString(damage));
}

void TestTForm1::clickLoadsTheFirstSelectedRow()
{
    // Each file has as many frames as its row number, so the total in Label1 tells which row was
    // loaded: with rows 5 and 2 selected, 2 is right and 5 would mean that selection order
    // decided.
    m_dialogs->gifFiles.enqueue(
        {gif("r1.gif", 1), gif("r2.gif", 2), gif("r3.gif", 3), gif("r4.gif", 4), gif("r5.gif", 5)});
    m_window->OpenClick();
    // Selected in the order 5 then 2: the first by position wins.
    m_window->ListView1->topLevelItem(4)->setSelected(true);
    m_window->ListView1->topLevelItem(1)->setSelected(true);
    m_window->ListView1Click();
    QCOMPARE(m_window->Label1->text(), QStringLiteral("Total 2 Frames"));
}

void TestTForm1::clickOnMissingFileSaysSo()
{
    const QString three = gif("three.gif", 3);
    const QString gone = gif("gone.gif", 2);
    m_dialogs->gifFiles.enqueue({three, gone});
    m_window->OpenClick();
    m_window->ListView1->topLevelItem(0)->setSelected(true);
    m_window->ListView1Click();
    // Deleted after it was listed, the case of a file that vanishes while the window is open. The
    // first file was loaded before, so there is a preview that could be lost.
    QVERIFY(QFile::remove(gone));

    m_window->ListView1->clearSelection();
    m_window->ListView1->topLevelItem(1)->setSelected(true);
    m_window->ListView1Click();
    QCOMPARE(m_window->lblSplitProgressGIFTips->text(), gone + QStringLiteral(" does not exist"));
    // A missing file changes the note and nothing else: total, frame list, image and both rows
    // stay as the first load left them.
    QCOMPARE(m_window->Label1->text(), QStringLiteral("Total 3 Frames"));
    QCOMPARE(m_window->ListBox1->count(), 3);
    QCOMPARE(m_window->animation().FrameCount, 3u);
    QCOMPARE(m_window->ListView1->topLevelItemCount(), 2);

    // A folder is not a file either.
    m_dialogs->gifFiles.enqueue({m_dir->path()});
    m_window->OpenClick();
    m_window->ListView1->clearSelection();
    m_window->ListView1->topLevelItem(2)->setSelected(true);
    m_window->ListView1Click();
    QCOMPARE(m_window->lblSplitProgressGIFTips->text(), m_dir->path() + QStringLiteral(" does not exist"));
}

void TestTForm1::clickWithoutSelectionDoesNothing()
{
    m_dialogs->gifFiles.enqueue({gif("a.gif", 2)});
    m_window->OpenClick();
    // The row is there but not selected, so the handler has nothing to load and leaves both labels
    // empty.
    m_window->ListView1Click();
    QVERIFY(m_window->Label1->text().isEmpty());
    QVERIFY(m_window->lblSplitProgressGIFTips->text().isEmpty());
    QCOMPARE(m_window->animation().FrameCount, 0u);
}

void TestTForm1::dropAddsAnimationRowsOnly()
{
    auto* data = new QMimeData;
    // Ten addresses, of which six become rows in the order given. Extensions match in any letter
    // case, the .txt and .heic files are left out, and the web addresses are refused although
    // their extensions would fit.
    data->setUrls({QUrl::fromLocalFile("/d/a.gif"), QUrl::fromLocalFile("/d/B.GIF"), QUrl::fromLocalFile("/d/c.png"),
                   QUrl::fromLocalFile("/d/notes.txt"), QUrl::fromLocalFile("/d/D.WebP"),
                   QUrl::fromLocalFile("/d/e.avif"), QUrl::fromLocalFile("/d/F.JXL"), QUrl::fromLocalFile("/d/g.heic"),
                   QUrl("https://example.org/x.gif"), QUrl("https://example.org/y.webp")});
    // Drag and drop events do not own their data, so the same object serves both events and is
    // freed at the end of the test.
    QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_window.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(300, 300), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_window.get(), &drop);
    QCOMPARE(paths(m_window->ListView1),
             (QStringList{"/d/a.gif", "/d/B.GIF", "/d/c.png", "/d/D.WebP", "/d/e.avif", "/d/F.JXL"}));
    QCOMPARE(m_window->ListView1->property("gridLines").toBool(), true);

    auto* other = new QMimeData;
    // Each entry fails on one count: the first is local but of the wrong type, the second has a
    // fitting extension but is not a local file.
    other->setUrls({QUrl::fromLocalFile("/d/notes.txt"), QUrl("https://example.org/x.webp")});
    QDragEnterEvent refused(QPoint(300, 300), Qt::CopyAction, other, Qt::LeftButton, Qt::NoModifier);
    // Cleared beforehand, so an accepted event afterwards could only come from the window's own
    // handler.
    refused.setAccepted(false);
    QCoreApplication::sendEvent(m_window.get(), &refused);
    QVERIFY(!refused.isAccepted());
    delete data;
    delete other;
}

void TestTForm1::buttonsAreWired_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("effect");
    QTest::addColumn<int>("key"); // 0: a mouse click; else the key pressed on the focused button
    const std::pair<const char*, int> presses[]
        = {{"click", 0}, {"Space", Qt::Key_Space}, {"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter}};
    // Four ways to press times three buttons gives twelve rows. The effect column picks both the
    // preparation and the check in buttonsAreWired.
    for (const auto& [how, key] : presses) {
        QTest::addRow("Open, %s", how) << "Open"
                                       << "open" << key;
        QTest::addRow("Select All, %s", how) << "Button7"
                                             << "select" << key;
        QTest::addRow("Delete Selected, %s", how) << "Button4"
                                                  << "message" << key;
    }
}

void TestTForm1::buttonsAreWired()
{
    QFETCH(QString, button);
    QFETCH(QString, effect);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Selecting needs rows to work on. The record is then cleared, so that the Open dialog used to
    // add them is not mixed up with what the button does.
    if (effect == QLatin1String("select")) {
        m_dialogs->gifFiles.enqueue({"/x/1.gif", "/x/2.gif"});
        m_window->OpenClick();
        m_dialogs->calls.clear();
    }
    QFETCH(int, key);
    auto* widget = m_window->findChild<QPushButton*>(button);
    QVERIFY(widget);
    if (key == 0) {
        QTest::mouseClick(widget, Qt::LeftButton);
    } else {
        widget->setFocus();
        QVERIFY(widget->hasFocus());
        // Enter on the number pad arrives with the keypad modifier set, so the press has to count
        // in spite of it, while Ctrl and Alt block it (see
        // returnPressesOnlyPlainlyAndWhenEnabled).
        QTest::keyClick(widget, static_cast<Qt::Key>(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    }
    if (effect == QLatin1String("open")) {
        // Exactly one call: a key handled twice, for instance on press and again on release, would
        // open two dialogs.
        QCOMPARE(m_dialogs->calls.size(), 1);
        QCOMPARE(m_dialogs->calls.first().kind, QStringLiteral("open"));
    } else if (effect == QLatin1String("select")) {
        QCOMPARE(m_window->ListView1->selectedItems().size(), 2);
    } else {
        QCOMPARE(m_dialogs->messages(), QStringList{"please select item!"});
    }
}

// Return with Ctrl or Alt held belongs to shortcuts, and a disabled button takes no key.
void TestTForm1::returnPressesOnlyPlainlyAndWhenEnabled()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->Open->setFocus();
    QTest::keyClick(m_window->Open, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(m_window->Open, Qt::Key_Return, Qt::AltModifier);
    QVERIFY(m_dialogs->calls.isEmpty());
    // With nothing selected, a press on this button would record a message, so an empty record
    // proves that the key did nothing.
    m_window->Button4->setEnabled(false);
    QTest::keyClick(m_window->Button4, Qt::Key_Return);
    QVERIFY(m_dialogs->calls.isEmpty());
}

// A note longer than its line stays one line high, elided in the middle, with the whole text in its tooltip.
void TestTForm1::longNotesStayOnOneLine()
{
    // The designed size gives the progress line its 608 pixels, which the file name of 77
    // characters and the folder before it are meant to overflow.
    m_window->resize(616, 496);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    const QString bad = m_dir->filePath(QString(60, 'n') + "-not-an-image.gif");
    QFile file(bad);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(64, 'x'));
    file.close();
    m_dialogs->gifFiles.enqueue({bad});
    m_window->OpenClick();
    m_window->ListView1->topLevelItem(0)->setSelected(true);
    m_window->ListView1Click();

    QLabel* line = m_window->lblSplitProgressGIFTips;
    // The label's text stays the full note; shortening is a matter of drawing. Code that reads the
    // label therefore still gets the whole message.
    const QString note = line->text();
    QVERIFY2(note.startsWith(bad + " could not be read: "), qPrintable(note));
    // Works out the shortened form from the label's own font and inner width. It must differ from
    // the note and contain the ellipsis character, which proves that the note really is too long
    // for the line.
    const QString shown = line->fontMetrics().elidedText(note, Qt::ElideMiddle, line->contentsRect().width());
    QVERIFY2(shown != note && shown.contains(QChar(0x2026)), qPrintable(shown));
    QVERIFY(line->fontMetrics().horizontalAdvance(shown) <= line->contentsRect().width());

    QHelpEvent help(QEvent::ToolTip, line->rect().center(), line->mapToGlobal(line->rect().center()));
    QApplication::sendEvent(line, &help);
    // Retries for a while, since the tooltip need not be up as soon as the event returns.
    QTRY_COMPARE(QToolTip::text(), note);

    // A short text has no tooltip of its own.
    line->setText(QStringLiteral("short"));
    QHelpEvent shortHelp(QEvent::ToolTip, line->rect().center(), line->mapToGlobal(line->rect().center()));
    QApplication::sendEvent(line, &shortHelp);
    // Events start out accepted, so the label has to ignore this one explicitly when its text
    // fits.
    QVERIFY(!shortHelp.isAccepted());
}

void TestTForm1::rowClickIsWired()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    const QString path = gif("click.gif", 3);
    m_dialogs->gifFiles.enqueue({path});
    m_window->OpenClick();
    QTreeWidgetItem* row = m_window->ListView1->topLevelItem(0);
    // The rectangle is in viewport coordinates, and the viewport is also what receives the mouse
    // in an item view, so the click is sent there and not to the list itself.
    const QRect cell = m_window->ListView1->visualItemRect(row);
    QTest::mouseClick(m_window->ListView1->viewport(), Qt::LeftButton, {}, cell.center());
    QVERIFY(row->isSelected());
    QCOMPARE(m_window->Label1->text(), QStringLiteral("Total 3 Frames"));

    // A click on the empty space below the rows clears the selection and loads nothing more.
    m_window->Label1->clear();
    // The list is 163 pixels high and holds a single row, so y = 120 lies below it. Label1 was
    // emptied just before; a load would fill it again.
    QTest::mouseClick(m_window->ListView1->viewport(), Qt::LeftButton, {}, QPoint(cell.center().x(), 120));
    QVERIFY(m_window->ListView1->selectedItems().isEmpty());
    QVERIFY(m_window->Label1->text().isEmpty());
}

void TestTForm1::dropDownContextMenuPopsUp()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Sent as a ready-made event, because a simulated right click does not produce a context menu
    // request by itself.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), m_window->ImgList->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(m_window->ImgList, &event);
    // Reached just if the menu opens without blocking: a handler that waited for a choice would
    // not return from the event above.
    QVERIFY(m_window->PopupMenu1->isVisible());
    // An open popup grabs mouse and keyboard, so it is closed before the window is torn down.
    m_window->PopupMenu1->hide();
}

// Supplies main() with a QApplication, which the widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestTForm1)
#include "TestTForm1.moc"
