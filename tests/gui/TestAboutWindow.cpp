// SPDX-License-Identifier: MIT
// The About window, the popup menu of web commands and the texts handed to the desktop's opener.
#include "BuildInfo.h"
#include "about/ShellOpen.h"
#include "about/TfrmAbout.h"
#include "app/StyleManager.h"
#include "app/TForm1.h"
#include "support/FakeDialogs.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

const QString site = QStringLiteral(FRAMECLEAVE_SITE_URL);
const QString email = QStringLiteral(FRAMECLEAVE_SUPPORT_EMAIL);

QPoint screenCentre()
{
    return QGuiApplication::primaryScreen()->availableGeometry().center();
}

} // namespace

class TestAboutWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void testLinkTexts_data();
    void testLinkTexts();
    void testLinksAreWellFormed();
    void testInertControls();
    void testShellOpenPassesOneArgumentWithoutShell();

    void testLabelsAfterShowing();
    void testWindowFrameAndLayout();
    void testSingleInstanceAndHiding();
    void testCentredOnMainWindow();

    void testMenuItems();
    void testPopupAtCursor();
    void testRightClickOpensSameMenu();

private:
    fc::test::FakeDialogs m_dialogs;
    std::unique_ptr<TForm1> m_form;
    QStringList m_opened;
    fc::ShellOpener m_previousOpener;
};

void TestAboutWindow::initTestCase()
{
    // The program's own look, so colours are checked against its style sheet.
    fc::StyleManager styles([](const QString& text) { QFAIL(qPrintable(text)); });
    QVERIFY(styles.trySetStyle(fc::kDefaultStyleName));
}

void TestAboutWindow::init()
{
    m_opened.clear();
    m_previousOpener = fc::setShellOpener([this](const QString& text) { m_opened.append(text); });
    m_form = std::make_unique<TForm1>(m_dialogs);
    if (!frmAbout) {
        // As at start-up: created hidden, owned by the main window.
        frmAbout = new TfrmAbout(m_form.get());
    }
}

void TestAboutWindow::cleanup()
{
    m_form.reset();
    QCOMPARE(frmAbout, nullptr); // destroyed with its owner, and the global forgets it
    fc::setShellOpener(m_previousOpener);
}

void TestAboutWindow::testLinkTexts_data()
{
    QTest::addColumn<std::function<void(TForm1&)>>("act");
    QTest::addColumn<QString>("expected");

    using Act = std::function<void(TForm1&)>;
    const auto clickLabel = [](QLabel* TfrmAbout::*label) {
        return Act([label](TForm1& form) {
            form.About1Click();
            QTest::mouseClick(frmAbout->*label, Qt::LeftButton);
        });
    };

    QTest::newRow("Online Help") << Act([](TForm1& form) { form.OnlineHelp1->trigger(); })
                                 << site + "/framecleave/tutorial.html";
    QTest::newRow("Check For Update") << Act([](TForm1& form) { form.CheckForUpdate1->trigger(); })
                                      << site + "/framecleave/";
    QTest::newRow("product name") << clickLabel(&TfrmAbout::lblProductName) << site + "/framecleave/";
    QTest::newRow("About: line") << clickLabel(&TfrmAbout::lblAbout) << site;
    QTest::newRow("Support: line") << clickLabel(&TfrmAbout::lblSupport) << site + "/support.html";
    QTest::newRow("mail address") << clickLabel(&TfrmAbout::lblEmail)
                                  << "mailto: " + email + "?subject=Quorvel Framecleave";
}

void TestAboutWindow::testLinkTexts()
{
    QFETCH(std::function<void(TForm1&)>, act);
    QFETCH(QString, expected);

    act(*m_form);
    QCOMPARE(m_opened, QStringList{expected});
}

void TestAboutWindow::testLinksAreWellFormed()
{
    // A site setting with a trailing slash would double every slash after the host.
    QVERIFY(!site.endsWith('/'));
    QVERIFY(site.contains("://"));

    m_form->OnlineHelp1Click();
    QCOMPARE(m_opened.size(), 1);
    QVERIFY(!m_opened[0].mid(site.indexOf("://") + 3).contains("//"));

    // One blank after the colon, the subject's blank left unencoded.
    frmAbout->lblEmailClick();
    QVERIFY(m_opened[1].startsWith("mailto: " + email));
    QVERIFY(!m_opened[1].startsWith("mailto:  "));
    QVERIFY(m_opened[1].endsWith("?subject=Quorvel Framecleave"));
    QVERIFY(!m_opened[1].contains('%'));
}

void TestAboutWindow::testInertControls()
{
    m_form->About1Click();
    for (QWidget* widget :
         std::initializer_list<QWidget*>{frmAbout->lblVersion, frmAbout->lblCopyright, frmAbout->Image1}) {
        QTest::mouseClick(widget, Qt::LeftButton);
    }
    // Only the left button follows a link.
    QTest::mouseClick(frmAbout->lblEmail, Qt::RightButton);
    QTest::mouseClick(frmAbout->lblAbout, Qt::MiddleButton);
    QCOMPARE(m_opened, QStringList());
}

void TestAboutWindow::testShellOpenPassesOneArgumentWithoutShell()
{
    // A stand-in xdg-open first in PATH records its arguments; shell syntax in the text must arrive as text.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString record = dir.filePath("args");
    QFile script(dir.filePath("xdg-open"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '%1.tmp' && mv '%1.tmp' '%1'\n")
                     .arg(record)
                     .toUtf8());
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(dir.path()) + ':' + oldPath);
    fc::setShellOpener({});

    const QString text
        = QStringLiteral("mailto: a@b.example?subject=Two words; $(touch %1/x) `id` > %1/y").arg(dir.path());
    UnitCommon::ShellOpen(text);

    QFile result(record);
    QTRY_VERIFY_WITH_TIMEOUT(result.exists(), 10000);
    QVERIFY(result.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(result.readAll()), "1\n" + text + "\n");
    QVERIFY(!QFile::exists(dir.filePath("x")));
    QVERIFY(!QFile::exists(dir.filePath("y")));

    qputenv("PATH", oldPath);
}

void TestAboutWindow::testLabelsAfterShowing()
{
    QCOMPARE(frmAbout->lblProductName->text(), QString()); // placeholders until the first showing
    m_form->About1Click();
    QVERIFY(frmAbout->isVisible());
    QVERIFY(!frmAbout->isModal());

    struct Expect
    {
        QLabel* label;
        QString text;
        int height;
        int pixels;
        bool isLink;
    };
    const Expect expected[] = {
        {frmAbout->lblProductName, "Quorvel Framecleave", 36, 13, false},
        {frmAbout->lblVersion, "Version: 1.3.1.4", 32, 13, false},
        {frmAbout->lblCopyright, QStringLiteral(FRAMECLEAVE_COPYRIGHT), 27, 11, false},
        {frmAbout->lblAbout, "About: " + site, 24, 11, true},
        {frmAbout->lblSupport, "Support: " + site + "/support.html", 27, 11, true},
        {frmAbout->lblEmail, email, 26, 11, true},
    };
    const QString family = fc::designFont(11).family();
    const QColor plainText = frmAbout->palette().color(QPalette::WindowText);
    for (const Expect& e : expected) {
        const QString name = e.label->objectName();
        QCOMPARE(e.label->text(), e.text);
        QCOMPARE(e.label->height(), e.height);
        QCOMPARE(e.label->width(), 351);
        QCOMPARE(e.label->font().pixelSize(), e.pixels);
        QCOMPARE(e.label->font().family(), family);
        QCOMPARE(e.label->font().underline(), e.isLink);
        QCOMPARE(e.label->alignment(), Qt::AlignCenter);
        QVERIFY2(!e.label->wordWrap(), qPrintable(name));
        QCOMPARE(e.label->cursor().shape(), Qt::ArrowCursor);
        const QColor colour = e.label->palette().color(QPalette::WindowText);
        QCOMPARE(colour == fc::kLinkColor, e.isLink);
        if (!e.isLink) {
            QCOMPARE(colour, plainText);
        }
    }
    QCOMPARE(frmAbout->font().pixelSize(), 11);
}

void TestAboutWindow::testWindowFrameAndLayout()
{
    m_form->About1Click();
    QCOMPARE(frmAbout->windowTitle(), QStringLiteral("About"));
    QCOMPARE(frmAbout->size(), QSize(351, 314));
    QCOMPARE(frmAbout->minimumSize(), QSize(351, 314));
    QCOMPARE(frmAbout->maximumSize(), QSize(351, 314));
    const Qt::WindowFlags flags = frmAbout->windowFlags();
    QVERIFY(flags & Qt::Dialog);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint)));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QCOMPARE(frmAbout->parentWidget(), m_form.get());

    // The icon fills what the labels leave at the top, drawn at its own size.
    QCOMPARE(frmAbout->Image1->geometry(), QRect(0, 0, 351, 142));
    QCOMPARE(frmAbout->Image1->pixmap().size(), QSize(128, 128));
    QVERIFY(frmAbout->Image1->pixmap().hasAlphaChannel());
    QVERIFY(!frmAbout->Image1->hasScaledContents());
    QCOMPARE(frmAbout->Image1->alignment(), Qt::AlignCenter);

    // Docked from the bottom edge upwards.
    int y = 142;
    for (QLabel* label : {frmAbout->lblProductName, frmAbout->lblVersion, frmAbout->lblCopyright, frmAbout->lblAbout,
                          frmAbout->lblSupport, frmAbout->lblEmail}) {
        QCOMPARE(label->geometry().topLeft(), QPoint(0, y));
        y += label->height();
    }
    QCOMPARE(y, 314);

    // A text wider than the window is clipped; the window keeps its size.
    frmAbout->lblCopyright->setText(QString(400, 'W'));
    QApplication::processEvents();
    QCOMPARE(frmAbout->size(), QSize(351, 314));
    QCOMPARE(frmAbout->lblCopyright->width(), 351);
}

void TestAboutWindow::testSingleInstanceAndHiding()
{
    TfrmAbout* const window = frmAbout;
    m_form->About1Click();
    QVERIFY(window->isVisible());

    // Already open: the same window comes to the front and FormShow does not run again.
    window->lblVersion->setText("changed");
    m_form->About1Click();
    QCOMPARE(frmAbout, window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->lblVersion->text(), QStringLiteral("changed"));
    QCOMPARE(m_form->findChildren<TfrmAbout*>().size(), 1);

    // Closing only hides it; the next About shows the same window with freshly written texts.
    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    QCOMPARE(frmAbout, window);
    m_form->About1Click();
    QCOMPARE(frmAbout, window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->lblVersion->text(), QStringLiteral("Version: 1.3.1.4"));

    // Escape closes a dialog: hidden as well, never destroyed.
    QTest::keyClick(window, Qt::Key_Escape);
    QVERIFY(!window->isVisible());
    QCOMPARE(frmAbout, window);

    // The main window stays usable while the About window is open.
    m_form->About1Click();
    QVERIFY(!window->isModal());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void TestAboutWindow::testCentredOnMainWindow()
{
    m_form->move(40, 30);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));

    m_form->About1Click();
    QVERIFY(QTest::qWaitForWindowExposed(frmAbout));
    const QPoint delta = frmAbout->frameGeometry().center() - m_form->frameGeometry().center();
    QVERIFY2(delta.manhattanLength() <= 2, qPrintable(QString("off by %1,%2").arg(delta.x()).arg(delta.y())));

    // Shown again after the main window moved: centred on its new place.
    frmAbout->close();
    m_form->move(200, 150);
    QApplication::processEvents();
    m_form->About1Click();
    QVERIFY(QTest::qWaitForWindowExposed(frmAbout));
    const QPoint again = frmAbout->frameGeometry().center() - m_form->frameGeometry().center();
    QVERIFY2(again.manhattanLength() <= 2, qPrintable(QString("off by %1,%2").arg(again.x()).arg(again.y())));
}

void TestAboutWindow::testMenuItems()
{
    QVERIFY(m_form->PopupMenu1);
    const QList<QAction*> actions = m_form->PopupMenu1->actions();
    QCOMPARE(actions.size(), 3);
    QCOMPARE(actions[0], m_form->OnlineHelp1);
    QCOMPARE(actions[1], m_form->CheckForUpdate1);
    QCOMPARE(actions[2], m_form->About1);
    QCOMPARE(actions[0]->text(), QStringLiteral("Online Help"));
    QCOMPARE(actions[1]->text(), QStringLiteral("Check For Update"));
    QCOMPARE(actions[2]->text(), QStringLiteral("About"));

    // The About item goes through the same handler as a direct call.
    m_form->About1->trigger();
    QVERIFY(frmAbout->isVisible());
    QCOMPARE(m_opened, QStringList());
}

void TestAboutWindow::testPopupAtCursor()
{
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // A left click on the picture: the menu's top-left corner at the pointer.
    const QPoint local(5, 6);
    const QPoint cursor = m_form->ImgList->mapToGlobal(local);
    QCursor::setPos(cursor);
    QCOMPARE(QCursor::pos(), cursor);
    QTest::mouseClick(m_form->ImgList, Qt::LeftButton, {}, local);
    QTRY_VERIFY(m_form->PopupMenu1->isVisible());
    QCOMPARE(m_form->PopupMenu1->pos(), cursor);
    m_form->PopupMenu1->hide();

    // The handler itself reads the pointer, wherever the click was delivered.
    const QPoint elsewhere = screenCentre() - QPoint(100, 80);
    QCursor::setPos(elsewhere);
    m_form->ImgListClick();
    QTRY_VERIFY(m_form->PopupMenu1->isVisible());
    QCOMPARE(m_form->PopupMenu1->pos(), elsewhere);
    m_form->PopupMenu1->hide();
    QCOMPARE(m_opened, QStringList());
}

void TestAboutWindow::testRightClickOpensSameMenu()
{
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    const QPoint local(3, 4);
    const QPoint global = m_form->ImgList->mapToGlobal(local);
    QCursor::setPos(global);
    // Through the window, so the platform's own right-click handling makes the context-menu request.
    QTest::mouseClick(m_form->windowHandle(), Qt::RightButton, {}, m_form->ImgList->mapTo(m_form.get(), local));
    QTRY_VERIFY(m_form->PopupMenu1->isVisible());
    QCOMPARE(m_form->PopupMenu1->pos(), global);
    m_form->PopupMenu1->hide();
}

QTEST_MAIN(TestAboutWindow)
#include "TestAboutWindow.moc"
