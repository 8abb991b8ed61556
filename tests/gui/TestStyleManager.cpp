// SPDX-License-Identifier: MIT
// The stored style and the style manager, the program's pictures, message box titles, and how the Qt dialogs
// are set up (checked without running them modally, except where a scripted accept shows what they return).
#include "app/QtDialogs.h"
#include "app/StyleManager.h"
#include "split/BatchSplit.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Relative luminance as WCAG defines it: each sRGB channel is made linear, then weighted. The
// weights add up to 1, so black gives 0 and white gives 1.
double luminance(const QColor& color)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// The lighter colour always goes on top, so the order of the arguments doesn't matter. The result
// runs from 1 for equal colours to 21 for black and white (1.05 / 0.05).
double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

/** Runs `answer` on the modal box of type T as soon as it is up (the caller then runs the box modally). */
template <typename T> void whenModal(std::function<void(T*)> answer)
{
    // Must be called before the modal call, which blocks its caller. The timer fires inside the
    // box's own event loop and looks again every 20 ms until a box of type T is the active one.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        if (auto* box = qobject_cast<T*>(QApplication::activeModalWidget())) {
            // Stopped before answering, because `answer` may open another modal box, and its event
            // loop would let this timer fire a second time.
            timer->stop();
            timer->deleteLater();
            answer(box);
        }
    });
    timer->start(20);
}

} // namespace

// Checks application-wide looks and the dialog settings. The setUp functions are applied to
// dialogs the test owns, so most properties can be read without a modal run; where a real answer
// matters, whenModal() is armed first and clicks from inside the dialog's event loop.
class TestStyleManager : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void storedStyleIsListedAndApplied();
    void unknownStyleShowsTheBoxAndKeepsTheLook();
    void readableColours();
    void icons_data();
    void icons();
    void dropDownPicture();
    void titleFromExecutable_data();
    void titleFromExecutable();
    void messageBoxes();
    void openDialog();
    void openDialogListsGifsOfAnyCase();
    void saveDialog();
    void folderPickerStartsOnTopWithNothingChosen();
};

// trySetStyle() sets the sheet for the whole application, and the test for an unknown style
// expects to find none.
void TestStyleManager::cleanup()
{
    qApp->setStyleSheet(QString());
}

void TestStyleManager::storedStyleIsListedAndApplied()
{
    QVERIFY(fc::StyleManager::styleNames().contains(QStringLiteral("Windows10 SlateGray")));
    QStringList boxes;
    fc::StyleManager styles([&boxes](const QString& text) { boxes.append(text); });
    QVERIFY(styles.trySetStyle(QString::fromLatin1(fc::kDefaultStyleName)));
    QVERIFY(boxes.isEmpty());
    QCOMPARE(styles.activeStyle(), QStringLiteral("Windows10 SlateGray"));
    QVERIFY(qApp->styleSheet().contains(QLatin1String("QPushButton:disabled")));
    // The style changes the application's palette as well as its sheet, and the contrast checks in
    // readableColours() rely on that.
    QCOMPARE(QApplication::palette().color(QPalette::Link), fc::kLinkColor);
}

void TestStyleManager::unknownStyleShowsTheBoxAndKeepsTheLook()
{
    QStringList boxes;
    fc::StyleManager styles([&boxes](const QString& text) { boxes.append(text); });
    QVERIFY(!styles.trySetStyle(QStringLiteral("Carbon")));
    QCOMPARE(boxes, QStringList{"Style 'Carbon' not found"});
    QVERIFY(qApp->styleSheet().isEmpty());
    QVERIFY(styles.activeStyle().isEmpty());
    // Without a box to show, a failure is still only a false result.
    QVERIFY(!fc::StyleManager().trySetStyle(QStringLiteral("windows10 slategray")));
}

void TestStyleManager::readableColours()
{
    // The colours are read from the application's palette, so the style has to be applied before
    // it is fetched.
    fc::StyleManager().trySetStyle(QString::fromLatin1(fc::kDefaultStyleName));
    const QPalette palette = QApplication::palette();
    // WCAG AA for body text: 4.5:1.
    QVERIFY(contrast(palette.color(QPalette::WindowText), palette.color(QPalette::Window)) >= 4.5);
    QVERIFY(contrast(palette.color(QPalette::Text), palette.color(QPalette::Base)) >= 4.5);
    QVERIFY(contrast(palette.color(QPalette::HighlightedText), palette.color(QPalette::Highlight)) >= 4.5);
    // The link colour has to be readable on both backgrounds, Window and Base, so a change to any
    // of the three can break this.
    QVERIFY(contrast(fc::kLinkColor, palette.color(QPalette::Window)) >= 4.5);
    QVERIFY(contrast(fc::kLinkColor, palette.color(QPalette::Base)) >= 4.5);
}

void TestStyleManager::icons_data()
{
    QTest::addColumn<int>("size");
    // Each size is a picture of its own in the resources, not one picture scaled, so each needs a
    // row here.
    for (int size : {16, 32, 48, 64, 128, 256}) {
        QTest::addRow("%d", size) << size;
    }
}

void TestStyleManager::icons()
{
    QFETCH(int, size);
    const QImage icon(QStringLiteral(":/icons/framecleave-%1.png").arg(size));
    // A missing resource loads as a null image of size 0 x 0 and fails here, before any pixel is
    // read.
    QCOMPARE(icon.size(), QSize(size, size));
    QVERIFY(icon.hasAlphaChannel());
    // Opaque in the middle, see-through in the rounded corner.
    QCOMPARE(icon.pixelColor(size / 2, size / 2).alpha(), 255);
    QCOMPARE(icon.pixelColor(0, 0).alpha(), 0);
}

void TestStyleManager::dropDownPicture()
{
    const QImage picture = QImage(QStringLiteral(":/icons/imglist.png")).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(picture.size(), QSize(19, 19));
    QVERIFY(picture.hasAlphaChannel());
    // Accepts a range of yellows rather than one exact value, but the pixel must be fully opaque,
    // so half-transparent edge pixels don't count.
    const auto isYellow
        = [](const QColor& c) { return c.alpha() == 255 && c.red() > 200 && c.green() > 170 && c.blue() < 100; };
    // The square outline, the triangle's wide top and narrow point, and clear space between them.
    QVERIFY(isYellow(picture.pixelColor(1, 1)));
    QVERIFY(isYellow(picture.pixelColor(17, 17)));
    QVERIFY(isYellow(picture.pixelColor(9, 1)));
    // The triangle spans at least columns 6 to 12 in row 7 and still covers column 9 in row 11, so
    // it narrows downwards around the middle column.
    QVERIFY(isYellow(picture.pixelColor(6, 7)) && isYellow(picture.pixelColor(12, 7)));
    QVERIFY(isYellow(picture.pixelColor(9, 11)));
    // Column 5 in row 12 lies beside the point, row 4 lies between the outline and the triangle's
    // top, and the corner lies outside the outline. All three must be fully see-through.
    QCOMPARE(picture.pixelColor(5, 12).alpha(), 0);
    QCOMPARE(picture.pixelColor(9, 4).alpha(), 0);
    QCOMPARE(picture.pixelColor(0, 0).alpha(), 0);
}

void TestStyleManager::titleFromExecutable_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "framecleave"
                           << "Framecleave";
    // Only the first letter is a capital; the capital F inside the name is lowered as well.
    QTest::newRow("mixed case, extension") << "QuorvelFramecleave.exe"
                                           << "Quorvelframecleave";
    // Everything from the first dot on is dropped, not just the last extension: "frame.cleave.bin"
    // gives "Frame".
    QTest::newRow("first dot cuts") << "frame.cleave.bin"
                                    << "Frame";
    // An empty name has no first letter to raise and must come back empty.
    QTest::newRow("empty") << ""
                           << "";
}

void TestStyleManager::titleFromExecutable()
{
    QFETCH(QString, fileName);
    QFETCH(QString, title);
    QCOMPARE(fc::titleFromExecutable(fileName), title);
}

void TestStyleManager::messageBoxes()
{
    QMessageBox plain;
    fc::QtDialogs::setUpMessageBox(plain, QStringLiteral("please select item!"));
    // The title follows the name of the running program, here the test itself, by the rule tested
    // in titleFromExecutable(). Renaming the test program changes the expected text.
    QCOMPARE(plain.windowTitle(), QStringLiteral("Teststylemanager"));
    QCOMPARE(plain.icon(), QMessageBox::NoIcon);
    QCOMPARE(plain.standardButtons(), QMessageBox::Ok);
    QCOMPARE(plain.text(), QStringLiteral("please select item!"));

    QMessageBox question;
    fc::QtDialogs::setUpConfirmBox(question, QStringLiteral("Delete selected item?"));
    QCOMPARE(question.windowTitle(), QStringLiteral("Confirm"));
    QCOMPARE(question.standardButtons(), QMessageBox::Yes | QMessageBox::No);

    QMessageBox style;
    fc::QtDialogs::setUpCloseBox(style, QStringLiteral("Style 'X' not found"));
    QCOMPARE(style.windowTitle(), QStringLiteral("Teststylemanager"));
    // The style box offers Close where the plain message box offers OK.
    QCOMPARE(style.standardButtons(), QMessageBox::Close);

    // The longest summary a batch gives still fits the screen, OK button and all.
    fc::BatchResult failures;
    // Two hundred problems with long paths and reasons. Written out in full they would need far
    // more height than an ordinary screen has.
    for (int i = 0; i < 200; ++i) {
        failures.problems.push_back(
            {"/home/user/Pictures/recordings/2026/a-rather-long-folder-name/clip-" + std::to_string(i) + ".gif",
             "the image data of frame 12 is damaged or cut short (the rest of the frame is "
             "transparent)"});
    }
    QMessageBox summary;
    fc::QtDialogs::setUpMessageBox(summary, QString::fromStdString(fc::batchSummary(failures)));
    // The box must be shown before it is measured, since its final size and frame are only known
    // then.
    summary.show();
    const QRect screen = summary.screen()->availableGeometry();
    QVERIFY2(summary.frameGeometry().height() <= screen.height(),
             qPrintable(QStringLiteral("%1 > %2").arg(summary.frameGeometry().height()).arg(screen.height())));
    QVERIFY(summary.frameGeometry().width() <= screen.width());
    summary.hide();

    // A real box answers Yes only for Yes.
    fc::QtDialogs dialogs;
    // Armed before confirm(), which doesn't return until a button is clicked.
    whenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::No)->click(); });
    QVERIFY(!dialogs.confirm(nullptr, QStringLiteral("Delete selected item?")));
    whenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    QVERIFY(dialogs.confirm(nullptr, QStringLiteral("Delete selected item?")));
}

void TestStyleManager::openDialog()
{
    QFileDialog dialog;
    fc::QtDialogs::setUpOpenDialog(dialog);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Open"));
    // Qt builds its own widgets only for a non-native dialog. The tests that look up the list view
    // and the file model inside a dialog depend on this.
    QVERIFY(dialog.testOption(QFileDialog::DontUseNativeDialog));
    QCOMPARE(dialog.fileMode(), QFileDialog::ExistingFiles);
    QCOMPARE(dialog.nameFilters(),
             (QStringList{"GIF File (*.gif)", "Animated images (*.gif *.webp *.png *.avif *.jxl)"}));
    // The first filter in the list is the one preselected, so their order matters.
    QCOMPARE(dialog.selectedNameFilter(), QStringLiteral("GIF File (*.gif)"));
}

void TestStyleManager::openDialogListsGifsOfAnyCase()
{
    QTemporaryDir dir;
    // Mixes upper and lower case on purpose, and notes.txt belongs to neither filter. The files
    // can stay empty because filters look at names alone.
    for (const char* name :
         {"CAT.GIF", "dog.gif", "Eel.Gif", "fox.png", "owl.WEBP", "ant.avif", "Bee.JXL", "notes.txt"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QFileDialog dialog;
    fc::QtDialogs::setUpOpenDialog(dialog);
    auto* model = dialog.findChild<QFileSystemModel*>();
    QVERIFY(model);
    // Connected before the directory is set, as the model reads folders in the background and
    // could otherwise finish unnoticed.
    QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
    dialog.setDirectory(dir.path());
    dialog.show();
    // The second condition covers a folder that was already listed when the wait began.
    QVERIFY(loaded.wait(5000) || model->rowCount(model->index(dir.path())) > 0);
    auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
    QVERIFY(view);
    // Lists the names a user could pick. A file that fails the filter may be hidden or merely
    // greyed out, so both are left out.
    auto shown = [view]() {
        QStringList names;
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < view->model()->rowCount(root); ++row) {
            const QModelIndex index = view->model()->index(row, 0, root);
            if (!view->isRowHidden(row) && (view->model()->flags(index) & Qt::ItemIsEnabled)) {
                names.append(index.data().toString());
            }
        }
        // Plain string order puts capitals before small letters, hence "Eel.Gif" ahead of
        // "dog.gif" in the expected lists.
        names.sort();
        return names;
    };
    // The first filter keeps every GIF whatever the case of its name, and nothing else.
    QTRY_COMPARE(shown(), (QStringList{"CAT.GIF", "Eel.Gif", "dog.gif"}));
    // The second adds animated WebP, PNG, AVIF and JPEG XL names.
    dialog.selectNameFilter(QString::fromLatin1(fc::kOpenAnimatedFilter));
    QTRY_COMPARE(shown(), (QStringList{"Bee.JXL", "CAT.GIF", "Eel.Gif", "ant.avif", "dog.gif", "fox.png", "owl.WEBP"}));
    dialog.reject();
}

void TestStyleManager::saveDialog()
{
    QFileDialog dialog;
    fc::QtDialogs::setUpSaveDialog(dialog);
    QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptSave);
    // A name typed without an extension gets ".png" from Qt.
    QCOMPARE(dialog.defaultSuffix(), QStringLiteral("png"));
    QCOMPARE(dialog.nameFilters(), QStringList{"PNG (*.png)"});
    // With this option off, Qt itself asks before an existing file is overwritten.
    QVERIFY(!dialog.testOption(QFileDialog::DontConfirmOverwrite));
    QVERIFY(dialog.testOption(QFileDialog::DontUseNativeDialog));
}

void TestStyleManager::folderPickerStartsOnTopWithNothingChosen()
{
    QFileDialog dialog;
    fc::QtDialogs::setUpFolderDialog(dialog);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Select Directory"));
    QCOMPARE(dialog.fileMode(), QFileDialog::Directory);
    QVERIFY(dialog.testOption(QFileDialog::ShowDirsOnly));
    // Keeps the picker from creating, renaming or deleting folders.
    QVERIFY(dialog.testOption(QFileDialog::ReadOnly));
    QVERIFY(dialog.testOption(QFileDialog::DontUseNativeDialog));

    // The top view: the model's root (the machine itself), with nothing chosen.
    QVERIFY(dialog.directoryUrl().isEmpty() || dialog.directory().path() == QLatin1String("."));
    auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
    QVERIFY(view);
    // An invalid root index stands for the model's top level, above any folder.
    QVERIFY(!view->rootIndex().isValid());

    // Confirmed at once, on the top view, it names no folder.
    fc::QtDialogs dialogs;
    QString title;
    // Starts as a text the picker would not hold, so the later comparison with an empty string
    // fails if the name field was never found.
    QString typed = QStringLiteral("?");
    bool warned = false;
    bool stayedOpen = false;
    // Runs inside chooseFolder(), whose modal loop blocks this function until the picker is
    // rejected below.
    whenModal<QFileDialog>([&title, &typed, &warned, &stayedOpen](QFileDialog* picker) {
        title = picker->windowTitle();
        if (auto* name = picker->findChild<QLineEdit*>()) {
            typed = name->text();
        }
        // Qt says that no folder was given and keeps the picker open; the user can only choose or cancel.
        whenModal<QMessageBox>([&warned](QMessageBox* box) {
            warned = true;
            box->reject();
        });
        // accept() is protected in QFileDialog, so it is reached by name. In the same thread the
        // call is direct, and the next line runs after the warning has closed.
        QMetaObject::invokeMethod(picker, "accept");
        // Read before the reject() below, which would close the picker in any case.
        stayedOpen = picker->isVisible();
        picker->reject();
    });
    // The rejected picker yields an empty string, which callers take as cancelled.
    QCOMPARE(dialogs.chooseFolder(nullptr), QString());
    QCOMPARE(title, QStringLiteral("Select Directory"));
    QCOMPARE(typed, QString());
    QVERIFY(warned);
    QVERIFY(stayedOpen);
}

QTEST_MAIN(TestStyleManager)
#include "TestStyleManager.moc"
