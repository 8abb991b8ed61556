// SPDX-License-Identifier: MIT
// Split Selected and Cancel Split in the window, over real GIF files, with a Cancel Split clicked inside the pump.
#include "app/TForm1.h"
#include "support/FakeDialogs.h"
#include "support/GifBuilder.h"
#include "support/ReadPng.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <memory>

using fc::test::FakeDialogs;

namespace {

/** A GIF of `frames` 6x4 frames, frame i painted with palette entry i. */
void writeGif(const QString& path, int frames)
{
    // Entry i is 0x102030 plus i times 0x050301, so neighbouring frames differ in all three
    // channels: entry 1 is 0x152331. Up to entry 47 no channel overflows into the next or past 24
    // bits (red is then 0x10 + 47 * 5 = 251); the tests here go up to 12 frames.
    std::vector<std::uint32_t> palette;
    for (int i = 0; i < frames; ++i) {
        palette.push_back(0x102030u + 0x050301u * static_cast<std::uint32_t>(i));
    }
    fc::test::GifBuilder builder(6, 4);
    builder.globalPalette(palette).loop(0);
    for (int i = 0; i < frames; ++i) {
        builder.frame(fc::test::solidFrame(0, 0, 6, 4, static_cast<std::uint8_t>(i)));
    }
    // A failing QVERIFY returns from this helper alone. The test is marked as failed, but its
    // caller carries on with a path that may hold no file.
    QVERIFY(builder.build().save(path.toStdString()));
}

/**
 * Calls `step` on every pass of the event loop, which during a batch means inside its pump: the way a user's
 * click arrives while a split runs.
 */
class PumpWatcher
{
public:
    // The step usually captures locals of the test by reference, so declare the watcher after
    // them: it is then destroyed first, and its timer can't call into dead variables.
    explicit PumpWatcher(std::function<void()> step)
    {
        QObject::connect(&m_timer, &QTimer::timeout, std::move(step));
        // An interval of 0 makes the timer fire whenever the event loop has worked through its
        // pending events, so the step runs again and again and needs its own flag to act once.
        m_timer.start(0);
    }

private:
    QTimer m_timer;
};

/** k of "k/NFrame", or -1. */
int framesDone(const QLabel* label)
{
    // Anchored at both ends: "4/12Frame" gives 4, while an empty label gives -1. A test waiting
    // for ">= n" therefore doesn't trigger before the first progress text appears.
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)/(\\d+)Frame$"));
    const auto match = pattern.match(label->text());
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

class TestBatchSplit : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void nothingStartsWithoutSelectionYesAndFolder_data();
    void nothingStartsWithoutSelectionYesAndFolder();
    void oneMissingAmongFive();
    void allMissing();
    void unreadableFileIsNamedAtTheEnd();
    void firstFileBegunWhileTheFolderIsChosen_data();
    void firstFileBegunWhileTheFolderIsChosen();
    void cancelDuringAFile();
    void cancelBetweenFiles();
    void cancelDuringTheLastRow_data();
    void cancelDuringTheLastRow();
    void cancelAnsweredNo();
    void cancelBeforeAnyBatch();
    void refusedCommandsDuringABatch();
    void closingDuringABatch();

private:
    /** Adds the files as rows (through Open) and selects the rows whose flag is set. */
    void addRows(const QStringList& paths, const QList<bool>& selected = {});
    /** Answers Yes and the output folder, then presses Split Selected. */
    void splitSelected();
    QString gif(const QString& name, int frames);
    QString folderOf(const QString& gifName) const;
    QStringList pngsIn(const QString& gifName) const;
    void verifyPngsDecode(const QString& gifName);
    void verifyCommandsGivenBack();

    // Declared so that destruction in reverse order would also take the window before the dialogs
    // it refers to, and the folder last.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_out;
    std::unique_ptr<FakeDialogs> m_dialogs;
    std::unique_ptr<TForm1> m_form;
};

void TestBatchSplit::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_out = m_dir->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(m_out));
    m_dialogs = std::make_unique<FakeDialogs>();
    m_form = std::make_unique<TForm1>(*m_dialogs);
    m_form->show();
}

// The window was constructed on a reference to the dialogs, so it goes before them. The folder is
// removed last, once the window is gone.
void TestBatchSplit::cleanup()
{
    m_form.reset();
    m_dialogs.reset();
    m_dir.reset();
}

// An empty `selected` selects each row; a list shorter than `paths` leaves the remaining rows
// unselected, since value() yields false past the end. The count check assumes an empty list
// beforehand, so call this once per test. The paths need not exist.
void TestBatchSplit::addRows(const QStringList& paths, const QList<bool>& selected)
{
    m_dialogs->gifFiles.enqueue(paths);
    m_form->OpenClick();
    QCOMPARE(m_form->ListView1->topLevelItemCount(), paths.size());
    for (int row = 0; row < paths.size(); ++row) {
        m_form->ListView1->topLevelItem(row)->setSelected(selected.isEmpty() || selected.value(row));
    }
}

// Both answers must be queued before the click, which returns when the batch is over. Callers can
// therefore check files and labels straight afterwards.
void TestBatchSplit::splitSelected()
{
    m_dialogs->confirmations.enqueue(true);
    m_dialogs->folders.enqueue(m_out);
    m_form->Button5->click();
}

QString TestBatchSplit::gif(const QString& name, int frames)
{
    const QString path = m_dir->filePath(name);
    writeGif(path, frames);
    return path;
}

// The extension stays in the folder name: a.gif is split into Split-a.gif under the output folder.
QString TestBatchSplit::folderOf(const QString& gifName) const
{
    return m_out + QStringLiteral("/Split-") + gifName;
}

QStringList TestBatchSplit::pngsIn(const QString& gifName) const
{
    QStringList names = QDir(folderOf(gifName)).entryList(QDir::Files);
    // Sorted by the number before the first dot, since by name 10.png would come before 2.png. A
    // folder that doesn't exist gives an empty list, not an error.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.section('.', 0, 0).toInt() < b.section('.', 0, 0).toInt();
    });
    return names;
}

// With no files the loop checks nothing and passes, so callers also compare the list or number of
// files themselves.
void TestBatchSplit::verifyPngsDecode(const QString& gifName)
{
    for (const QString& name : pngsIn(gifName)) {
        const auto png = fc::test::readPng(folderOf(gifName) + "/" + name);
        QVERIFY2(png.ok, qPrintable(name + ": " + png.error));
        QCOMPARE(png.width, 6u);
        QCOMPARE(png.height, 4u);
        // Whole files only: a file cut short by a stop would lack the IEND chunk that ends every PNG.
        QFile file(folderOf(gifName) + "/" + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(file.readAll().endsWith(QByteArray::fromHex("0000000049454e44ae426082")), qPrintable(name));
    }
}

// These are the five buttons that refusedCommandsDuringABatch finds disabled while a batch runs.
// Button8 and Open are left out because they stay enabled throughout.
void TestBatchSplit::verifyCommandsGivenBack()
{
    for (QPushButton* button : {m_form->Button4, m_form->Button5, m_form->Button2, m_form->Button3, m_form->Button7}) {
        QVERIFY2(button->isEnabled(), qPrintable(button->text()));
    }
    QVERIFY(!m_form->batchRunning());
}

void TestBatchSplit::nothingStartsWithoutSelectionYesAndFolder_data()
{
    QTest::addColumn<bool>("select");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QStringList>("expectedCalls");
    QTest::addColumn<QStringList>("expectedMessages");
    // The expected calls show how far the chain of questions got. Here a Yes is queued as well, so
    // the missing selection is the sole reason to stop, and the question must not even be asked.
    QTest::newRow("nothing selected") << false << true << QStringList({"message"})
                                      << QStringList({"please select item!"});
    QTest::newRow("answered No") << true << false << QStringList({"confirm"}) << QStringList();
    QTest::newRow("folder picker cancelled") << true << true << QStringList({"confirm", "folder"}) << QStringList();
}

void TestBatchSplit::nothingStartsWithoutSelectionYesAndFolder()
{
    QFETCH(bool, select);
    QFETCH(bool, yes);
    QFETCH(QStringList, expectedCalls);
    QFETCH(QStringList, expectedMessages);

    addRows({gif("a.gif", 2)}, {select});
    // Drops what addRows() caused through Open, so that the list holds just the calls made by the
    // split command.
    m_dialogs->calls.clear();
    // A batch that starts clears this flag, so setting it beforehand turns it into a sign that no
    // batch began.
    m_form->SplitCancelled = true;
    m_dialogs->confirmations.enqueue(yes); // no folder scripted: the picker answers as cancelled
    m_form->Button5Click();

    QStringList kinds;
    for (const auto& call : m_dialogs->calls) {
        kinds << call.kind;
    }
    QCOMPARE(kinds, expectedCalls);
    QCOMPARE(m_dialogs->messages(), expectedMessages);
    QVERIFY(m_form->SplitCancelled); // untouched: the batch never started
    QVERIFY(!QFileInfo::exists(folderOf("a.gif")));
    QCOMPARE(m_form->lblSplitProgressGIFTips->text(), QString());
}

void TestBatchSplit::oneMissingAmongFive()
{
    const QString missing = m_dir->filePath("missing.gif");
    addRows({gif("a.gif", 3), gif("b.gif", 1), missing, gif("c.gif", 2), gif("d.gif", 4)});

    splitSelected();

    QCOMPARE(m_dialogs->messages(), QStringList({"Split finished with problems:\n" + missing + ": does not exist"}));
    // The count leaves out the missing file but the total includes it: a is 1, b is 2, c is 3 and
    // d is 4, out of 5 selected rows.
    QCOMPARE(m_form->lblSplitProgressGIFTips->text(), "Split Progress:4/5   " + m_dir->filePath("d.gif"));
    QCOMPARE(pngsIn("a.gif"), QStringList({"0.png", "1.png", "2.png"}));
    QCOMPARE(pngsIn("b.gif"), QStringList({"0.png"}));
    QCOMPARE(pngsIn("c.gif"), QStringList({"0.png", "1.png"}));
    QCOMPARE(pngsIn("d.gif").size(), 4);
    QVERIFY(!QFileInfo::exists(folderOf("missing.gif")));
    verifyPngsDecode("d.gif");
    // The last file split stays on show.
    QCOMPARE(m_form->Label1->text(), QStringLiteral("Total 4 Frames"));
    QCOMPARE(m_form->ListBox1->count(), 4);
    // The list shows frames counted from 1 with a space on either side, whereas the PNG names
    // count from 0.
    QCOMPARE(m_form->ListBox1->item(0)->text(), QStringLiteral(" 1 "));
    QCOMPARE(m_form->lblSplitProgressFrameTips->text(), QStringLiteral("4/4Frame"));
    verifyCommandsGivenBack();
}

void TestBatchSplit::allMissing()
{
    const QString x = m_dir->filePath("x.gif");
    const QString folder = m_dir->filePath("folder.gif");
    QVERIFY(QDir().mkpath(folder)); // a directory counts as missing
    addRows({x, folder});

    splitSelected();

    // The label keeps the notice for the last missing row, while the closing message names both.
    QCOMPARE(m_form->lblSplitProgressGIFTips->text(), folder + " does not exist");
    QCOMPARE(m_dialogs->messages(),
             QStringList({"Split finished with problems:\n" + x + ": does not exist\n" + folder + ": does not exist"}));
    QCOMPARE(QDir(m_out).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

void TestBatchSplit::unreadableFileIsNamedAtTheEnd()
{
    const QString junk = m_dir->filePath("junk.gif");
    QFile file(junk);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("this is not a picture");
    file.close();
    addRows({gif("a.gif", 2), junk});

    splitSelected();

    const QStringList messages = m_dialogs->messages();
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].startsWith("Split finished with problems:\n" + junk + ": "), qPrintable(messages[0]));
    QVERIFY(!messages[0].contains("a.gif"));
    QCOMPARE(pngsIn("a.gif").size(), 2);
    // The unreadable file came last and replaced a.gif on show, so the total is 0 and not the 2
    // frames of a.gif.
    QCOMPARE(m_form->Label1->text(), QStringLiteral("Total 0 Frames"));
}

namespace {

/** Threads of this process named `name`. */
int threadsNamed(const QString& name)
{
    int count = 0;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name.toUtf8()) {
            ++count;
        }
    }
    return count;
}

} // namespace

void TestBatchSplit::firstFileBegunWhileTheFolderIsChosen_data()
{
    QTest::addColumn<bool>("firstMissing");
    QTest::addColumn<bool>("folderGiven");
    QTest::newRow("first row's file, folder given") << false << true;
    QTest::newRow("first row's file missing: the next one's") << true << true;
    QTest::newRow("folder cancelled") << false << false;
}

// While the folder is chosen, the split of the batch's first file is under way (its composer walks it), and
// nothing is made for it; a cancelled picker ends that work.
void TestBatchSplit::firstFileBegunWhileTheFolderIsChosen()
{
    QFETCH(bool, firstMissing);
    QFETCH(bool, folderGiven);
    const QString missing = m_dir->filePath("gone.gif");
    addRows({gif("a.gif", 3), gif("b.gif", 2)});
    if (firstMissing) {
        QVERIFY(QFile::rename(m_dir->filePath("a.gif"), missing));
    }
    int composers = -1;
    bool nothingMade = false;
    m_dialogs->onChooseFolder = [&] {
        // The thread names itself once it runs.
        QDeadlineTimer deadline(10000);
        while ((composers = threadsNamed("fc-compose")) == 0 && !deadline.hasExpired()) {
            QThread::msleep(1);
        }
        nothingMade = QDir(m_out).isEmpty();
    };
    m_dialogs->confirmations.enqueue(true);
    if (folderGiven) {
        m_dialogs->folders.enqueue(m_out);
    }
    m_form->Button5->click();

    QCOMPARE(composers, 1);
    QVERIFY(nothingMade);
    QCOMPARE(threadsNamed("fc-compose"), 0);
    if (!folderGiven) {
        QVERIFY(QDir(m_out).isEmpty());
        QCOMPARE(m_dialogs->messages(), QStringList());
        return;
    }
    QCOMPARE(pngsIn("a.gif").size(), firstMissing ? 0 : 3);
    QCOMPARE(pngsIn("b.gif").size(), 2);
    verifyPngsDecode("b.gif");
}

void TestBatchSplit::cancelDuringAFile()
{
    addRows({gif("a.gif", 12), gif("b.gif", 3)});
    bool clicked = false;
    PumpWatcher watcher([&] {
        // Compared with >= because a pass of the event loop need not coincide with each count. The
        // flag is set before the click so that a nested pass couldn't click twice.
        if (!clicked && framesDone(m_form->lblSplitProgressFrameTips) >= 4) {
            clicked = true;
            QVERIFY(m_form->Button8->isEnabled());
            m_dialogs->confirmations.enqueue(true);
            m_form->Button8->click();
        }
    });

    splitSelected();

    QVERIFY(clicked);
    QCOMPARE(m_dialogs->messages(), QStringList({"Split Cancel"}));
    // The frames written before the stop stay, each whole; the last ones of the animation come first.
    const int written = framesDone(m_form->lblSplitProgressFrameTips);
    QVERIFY2(written >= 4 && written < 12, qPrintable(m_form->lblSplitProgressFrameTips->text()));
    QStringList expected;
    // With 4 of 12 frames written the files are 8.png to 11.png, so the first index is 12 - 4 = 8.
    // The ascending order matches that of pngsIn().
    for (int index = 12 - written; index < 12; ++index) {
        expected << QString::number(index) + ".png";
    }
    QCOMPARE(pngsIn("a.gif"), expected);
    verifyPngsDecode("a.gif");
    QVERIFY(!QFileInfo::exists(folderOf("b.gif")));
    QVERIFY(m_form->lblSplitProgressGIFTips->text().startsWith("Split Progress:1/2   "));
    verifyCommandsGivenBack();
}

void TestBatchSplit::cancelBetweenFiles()
{
    // Between files the batch pumps at the head of the unselected row's pass.
    addRows({gif("a.gif", 3), gif("skip.gif", 2), gif("c.gif", 2)}, {true, false, true});
    bool clicked = false;
    PumpWatcher watcher([&] {
        // Only a.gif can produce this text, as the other two files hold 2 frames. The click thus
        // comes when a.gif is fully written, and its three files must remain.
        if (!clicked && m_form->lblSplitProgressFrameTips->text() == QStringLiteral("3/3Frame")) {
            clicked = true;
            m_dialogs->confirmations.enqueue(true);
            m_form->Button8->click();
        }
    });

    splitSelected();

    QVERIFY(clicked);
    QCOMPARE(m_dialogs->messages(), QStringList({"Split Cancel"}));
    QCOMPARE(pngsIn("a.gif").size(), 3);
    QVERIFY(!QFileInfo::exists(folderOf("skip.gif")));
    QVERIFY(!QFileInfo::exists(folderOf("c.gif")));
}

void TestBatchSplit::cancelDuringTheLastRow_data()
{
    QTest::addColumn<bool>("unselectedRowFollows");
    QTest::newRow("last row of the list") << false;
    QTest::newRow("an unselected row follows") << true;
}

void TestBatchSplit::cancelDuringTheLastRow()
{
    QFETCH(bool, unselectedRowFollows);

    QStringList paths = {gif("a.gif", 2), gif("last.gif", 10)};
    QList<bool> selected = {true, true};
    if (unselectedRowFollows) {
        paths << gif("after.gif", 2);
        selected << false;
    }
    addRows(paths, selected);
    bool clicked = false;
    PumpWatcher watcher([&] {
        // The first condition is needed because a.gif ends on "2/2Frame", which would satisfy the
        // second one too early. The total of 2 counts selected rows, so after.gif doesn't change
        // it.
        if (!clicked && m_form->lblSplitProgressGIFTips->text().startsWith("Split Progress:2/2")
            && framesDone(m_form->lblSplitProgressFrameTips) >= 2) {
            clicked = true;
            m_dialogs->confirmations.enqueue(true);
            m_form->Button8->click();
        }
    });

    splitSelected();

    QVERIFY(clicked);
    // No selected file is left after this one, yet the stop must still be reported as a cancel and
    // not as a success.
    QCOMPARE(m_dialogs->messages(), QStringList({"Split Cancel"}));
    QCOMPARE(pngsIn("a.gif").size(), 2);
    QVERIFY(pngsIn("last.gif").size() < 10);
    verifyCommandsGivenBack();
}

void TestBatchSplit::cancelAnsweredNo()
{
    addRows({gif("a.gif", 8), gif("b.gif", 2)});
    bool clicked = false;
    PumpWatcher watcher([&] {
        if (!clicked && framesDone(m_form->lblSplitProgressFrameTips) >= 3) {
            clicked = true;
            m_dialogs->confirmations.enqueue(false);
            m_form->Button8->click();
        }
    });

    splitSelected();

    QVERIFY(clicked);
    QVERIFY(m_dialogs->calls.size() >= 3);
    QCOMPARE(m_dialogs->messages(), QStringList({"Split Successfully"}));
    QCOMPARE(pngsIn("a.gif").size(), 8);
    QCOMPARE(pngsIn("b.gif").size(), 2);
    // Answering No must leave the flag clear; both files are then split in full.
    QVERIFY(!m_form->SplitCancelled);
}

void TestBatchSplit::cancelBeforeAnyBatch()
{
    m_dialogs->confirmations.enqueue(true);
    m_form->Button8->click();
    QVERIFY(m_form->SplitCancelled);
    // With no batch running, the click asks its question and shows no "Split Cancel" message. The
    // flag it leaves set must not stop the batch started below.
    QCOMPARE(m_dialogs->calls.size(), 1);
    QCOMPARE(m_dialogs->calls[0].text, QStringLiteral("Cancel Split?"));

    addRows({gif("a.gif", 3)});
    splitSelected();

    QCOMPARE(m_dialogs->messages(), QStringList({"Split Successfully"}));
    QCOMPARE(pngsIn("a.gif").size(), 3);
}

void TestBatchSplit::refusedCommandsDuringABatch()
{
    // a, c and d selected (total 3); b holds 3 frames so that a preview load of it would show.
    addRows({gif("a.gif", 6), gif("b.gif", 3), gif("c.gif", 5), gif("d.gif", 2)}, {true, false, true, true});
    bool checked = false;
    PumpWatcher watcher([&] {
        if (checked || framesDone(m_form->lblSplitProgressFrameTips) < 2) {
            return;
        }
        checked = true;
        QVERIFY(m_form->batchRunning());
        for (QPushButton* button :
             {m_form->Button4, m_form->Button5, m_form->Button2, m_form->Button3, m_form->Button7}) {
            QVERIFY2(!button->isEnabled(), qPrintable(button->text()));
        }
        for (QPushButton* button : {m_form->Button8, m_form->Open}) {
            QVERIFY2(button->isEnabled(), qPrintable(button->text()));
        }
        const qsizetype callsBefore = m_dialogs->calls.size();
        // A Yes is ready, so a handler that did go ahead would be caught by the call count. The
        // handlers are called directly because click() does nothing on a disabled button.
        m_dialogs->confirmations.enqueue(true);
        m_form->Button4Click(); // Delete Selected
        m_form->Button5Click(); // a second Split Selected
        QCOMPARE(m_dialogs->calls.size(), callsBefore);
        // Removes the unused Yes, which would otherwise answer a later question.
        m_dialogs->confirmations.clear();
        QCOMPARE(m_form->ListView1->topLevelItemCount(), 4);

        // The rows chosen before the batch stay its rows: clicks, ctrl-clicks, Ctrl+A and Select All change
        // nothing, and a click does not preview b.
        QTreeWidget* list = m_form->ListView1;
        const auto rowCentre = [list](int row) { return list->visualItemRect(list->topLevelItem(row)).center(); };
        // Without the lock, this click would select b alone, the ctrl-click would toggle d, and
        // Ctrl+A would add b.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCentre(1));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(3));
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(list, Qt::Key_Down, Qt::ShiftModifier);
        m_form->Button7Click();
        for (int row = 0; row < 4; ++row) {
            QCOMPARE(list->topLevelItem(row)->isSelected(), row != 1);
        }
        // Still a.gif with 6 frames; a preview of b would read 3.
        QCOMPARE(m_form->Label1->text(), QStringLiteral("Total 6 Frames"));
    });

    splitSelected();

    QVERIFY(checked);
    QCOMPARE(m_dialogs->messages(), QStringList({"Split Successfully"}));
    QCOMPARE(pngsIn("a.gif").size(), 6);
    QVERIFY(!QFileInfo::exists(folderOf("b.gif")));
    QCOMPARE(pngsIn("c.gif").size(), 5);
    QCOMPARE(pngsIn("d.gif").size(), 2);
    QCOMPARE(m_form->lblSplitProgressGIFTips->text(), "Split Progress:3/3   " + m_dir->filePath("d.gif"));
    // Clicks choose rows again once the batch is over.
    QTest::mouseClick(m_form->ListView1->viewport(), Qt::LeftButton, {},
                      m_form->ListView1->visualItemRect(m_form->ListView1->topLevelItem(1)).center());
    QCOMPARE(m_form->ListView1->selectedItems().size(), 1);
    verifyCommandsGivenBack();

    // Given back: Delete Selected works again.
    m_dialogs->confirmations.enqueue(true);
    m_form->Button4->click();
    // The click above left b as the one selected row, so deleting takes 4 rows down to 3.
    QCOMPARE(m_form->ListView1->topLevelItemCount(), 3);
}

void TestBatchSplit::closingDuringABatch()
{
    addRows({gif("a.gif", 12), gif("b.gif", 3)});
    bool closed = false;
    PumpWatcher watcher([&] {
        if (!closed && framesDone(m_form->lblSplitProgressFrameTips) >= 3) {
            closed = true;
            // close() returns false when the window refuses the close event. The test doesn't call
            // it again, so the window being hidden after the batch shows that the request was
            // remembered.
            QVERIFY(!m_form->close()); // held open until the batch has stopped
            QVERIFY(m_form->isVisible());
        }
    });

    splitSelected();

    QVERIFY(closed);
    QVERIFY(!m_form->isVisible());
    // Stopping by closing is silent: neither a cancel nor a success message appears.
    QCOMPARE(m_dialogs->messages(), QStringList());
    const int written = framesDone(m_form->lblSplitProgressFrameTips);
    QVERIFY(written >= 3 && written < 12);
    // The label's count must equal the number of files on disk, so no frame is counted without its
    // file or written without being counted.
    QCOMPARE(pngsIn("a.gif").size(), written);
    verifyPngsDecode("a.gif");
    QVERIFY(!QFileInfo::exists(folderOf("b.gif")));
    verifyCommandsGivenBack();
}

QTEST_MAIN(TestBatchSplit)
#include "TestBatchSplit.moc"
