// SPDX-License-Identifier: MIT
// The start-up sequence: font, style (a missing one is told and start-up goes on), Form1, then the hidden
// About window owned by it.
#include "about/TfrmAbout.h"
#include "app/Startup.h"
#include "app/StyleManager.h"
#include "app/TForm1.h"
#include "support/FakeDialogs.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

using fc::test::FakeDialogs;

// Runs fc::startWindows() as the program does and checks what it leaves behind: the globals Form1
// and frmAbout, the application's style sheet and the order of the traced steps. These outlive a
// single test, so cleanup() has to reset them.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void windowsInOrderWithTheStoredStyle();
    void missingStyleIsToldAndStartGoesOn();
    void closingTheMainWindowEndsTheProgram();

private:
    FakeDialogs m_dialogs;
};

void TestStartup::cleanup()
{
    // The About window is a child of Form1 and is deleted along with it. Its pointer is therefore
    // only cleared; deleting it as well would free it twice.
    delete Form1;
    Form1 = nullptr;
    frmAbout = nullptr;
    // The style sheet belongs to the application and would otherwise remain for the next test,
    // while the missing style case expects it to be empty.
    qApp->setStyleSheet(QString());
}

void TestStartup::windowsInOrderWithTheStoredStyle()
{
    QStringList steps;
    QStringList boxes;
    fc::StartupOptions options;
    options.styleName = QString::fromLatin1(fc::kDefaultStyleName);
    options.styleErrorBox = [&boxes](const QString& text) { boxes.append(text); };
    options.trace = [&steps](const QString& step) {
        // When the About window is made, the main window already exists.
        if (step == QLatin1String("frmAbout")) {
            QVERIFY(Form1 != nullptr);
        }
        steps.append(step);
    };
    TForm1* window = fc::startWindows(m_dialogs, options);
    QCOMPARE(steps, (QStringList{"font", "style", "Form1", "frmAbout"}));
    QVERIFY(boxes.isEmpty());
    QCOMPARE(window, Form1);
    QVERIFY(frmAbout);
    QCOMPARE(frmAbout->parentWidget(), Form1);
    QVERIFY(!frmAbout->isVisible());
    // Neither window is shown by startWindows(). That is left to the caller, as the other tests do
    // with show().
    QVERIFY(!Form1->isVisible());
    QVERIFY(!qApp->styleSheet().isEmpty());
    QCOMPARE(QApplication::font().pixelSize(), 11);
    QVERIFY(!QApplication::windowIcon().isNull());
}

void TestStartup::missingStyleIsToldAndStartGoesOn()
{
    QStringList steps;
    QStringList boxes;
    fc::StartupOptions options;
    options.styleName = QStringLiteral("Windows10 Missing");
    options.styleErrorBox = [&boxes, &steps](const QString& text) {
        boxes.append(text);
        steps.append(QStringLiteral("box"));
    };
    options.trace = [&steps](const QString& step) { steps.append(step); };
    fc::startWindows(m_dialogs, options);
    QCOMPARE(boxes, QStringList{"Style 'Windows10 Missing' not found"});
    // The box comes before "style" because the step is traced once the attempt is over, whether it
    // succeeded or not.
    QCOMPARE(steps, (QStringList{"font", "box", "style", "Form1", "frmAbout"}));
    QVERIFY(qApp->styleSheet().isEmpty());
    QVERIFY(Form1 && frmAbout);
    Form1->show();
    QCOMPARE(Form1->windowTitle(), QStringLiteral("Quorvel Framecleave"));
}

void TestStartup::closingTheMainWindowEndsTheProgram()
{
    fc::StartupOptions options;
    options.styleName = QString::fromLatin1(fc::kDefaultStyleName);
    fc::startWindows(m_dialogs, options);
    Form1->show();
    frmAbout->show();
    QVERIFY(QTest::qWaitForWindowExposed(frmAbout));
    // The event loop runs as in main(); closing Form1 must end it although the About window is open.
    bool timedOut = false;
    // Queued with a zero delay so that the window closes only after exec() has started; closing it
    // earlier would leave the loop nothing to react to.
    QTimer::singleShot(0, Form1, [] { Form1->close(); });
    // Turns a loop that never ends into a failed check after ten seconds instead of a hanging test
    // run.
    QTimer::singleShot(10000, qApp, [&timedOut] {
        timedOut = true;
        QCoreApplication::quit();
    });
    QApplication::exec();
    QVERIFY(!timedOut);
}

QTEST_MAIN(TestStartup)
#include "TestStartup.moc"
